// The video encoder thread: pictures from the screen capture's encoder ring → encoder →
// encoded-video ring. It sleeps on the ring's doorbell, so a picture is taken the moment it
// arrives, and reports its pace to the ring for the capture to follow. Pictures whose pts is not newer than
// the last encoded one are dropped; a key-frame request is handed to the encoder before the next picture.
// Key-frame requests (word 0) go through the throttle: at most one forced key frame per second, a request
// within that second served when it ends. When a request is due and no new picture arrives (a still
// screen), the last picture is encoded again, so a viewer that asks for a key frame gets one at once.
// An empty parameter-set record given to it is filled on the thread before the first picture.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "base/rill_thread.h"
#include "engine/core/rill_coded_buffers.h"
#include "engine/core/rill_video_buffer.h"
#include "engine/media/rill_key_frame_throttle.h"
#include "engine/media/rill_video_encoder.h"

class RillVideoEncoderHandle : public RillThread, public RillEncoderCallback {
  public:
    RillVideoEncoderHandle(RillContext* context, const RillVideoConfig* video);
    ~RillVideoEncoderHandle() override;

    void setInputBuffer(RillVideoBuffer* ring) { input_ = ring; }
    void setOutputBuffer(RillVideoEncoderBuffer* ring) { output_ = ring; }
    void setVideoMetaRecord(RillVideoMeta* meta) { meta_ = meta; }
    // An encoder given before the thread starts is used instead of the configured one (a test
    // slows one down this way); it is initialised on the thread like the configured one.
    void setEncoder(std::unique_ptr<RillVideoEncoder> encoder) { givenEncoder_ = std::move(encoder); }
    void requestKeyFrame(int32_t word);
    // Empties the input and output rings. Called before the thread starts: emptied from the
    // thread itself, a picture that capture handed on meanwhile would be lost, and on a still
    // desktop no other would follow.
    void resetRings();

    // Rings the input ring's doorbell, so that a thread waiting for a picture leaves at once.
    void stop() override;
    void run() override;
    void onEncodedFrame(RillMediaFrame* frame) override;

  private:
    // Encodes `picture` (input size) after scaling it to the coded size when they differ;
    // `last_` itself (a picture encoded again) is already of the coded size.
    void encodePicture(RillVideoEncoder& encoder, RillMediaFrame& frame, uint8_t* picture);

    // Passed by argument
    RillContext* context_;
    RillVideoConfig video_;
    RillVideoBuffer* input_ = nullptr;
    RillVideoEncoderBuffer* output_ = nullptr;
    RillVideoMeta* meta_ = nullptr;
    // Allocated by this
    int32_t uid_ = 0;
    std::atomic<int32_t> keyRequest_{0};  // requests of other words than 0, not throttled
    std::atomic<int32_t> keyRequestWord_{0};
    RillKeyFrameThrottle keyThrottle_;
    std::vector<uint8_t> scaled_;
    std::vector<uint8_t> last_;  // the last picture handed to the encoder, coded size
    std::unique_ptr<RillVideoEncoder> givenEncoder_;
};
