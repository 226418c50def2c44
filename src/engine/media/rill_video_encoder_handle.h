// The video encoder thread: pictures from the screen capture's encoder ring → the ladder of
// encoders → their encoded-video rings. It sleeps on the ring's doorbell, so a picture is taken the
// moment it arrives, and reports its pace to the ring for the capture to follow. Pictures whose
// pts is not newer than the last encoded one are dropped.
//
// Rung 0 is the configured encoding; further rungs (addRung) encode the same picture at their
// own size, rate ceiling and frame rate, each once for every viewer on it. A rung is encoded only
// while watched (setWatchedRungs); rung 0 also while nothing is watched, as the single encoding
// always was. A rung that starts again begins with a key frame: its old pictures are gone for
// every decoder. Rungs of one size share the scaled picture.
//
// Key-frame requests (word 0) go through each rung's throttle: at most one forced key frame per
// second and rung, a request within that second served when it ends. When a request is due and
// no new picture arrives (a still screen), the last picture is encoded again for that rung, so a
// viewer that asks for a key frame gets one at once. An empty parameter-set record given to a
// rung is filled on the thread before the first picture.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "base/rill_thread.h"
#include "engine/core/rill_coded_buffers.h"
#include "engine/core/rill_video_buffer.h"
#include "engine/media/rill_key_frame_throttle.h"
#include "engine/media/rill_video_encoder.h"

class RillVideoEncoderHandle : public RillThread {
  public:
    RillVideoEncoderHandle(RillContext* context, const RillVideoConfig* video);
    ~RillVideoEncoderHandle() override;

    void setInputBuffer(RillVideoBuffer* ring) { input_ = ring; }
    // Rung 0's output ring and parameter-set record.
    void setOutputBuffer(RillVideoEncoderBuffer* ring) { rungs_[0]->output = ring; }
    void setVideoMetaRecord(RillVideoMeta* meta) { rungs_[0]->meta = meta; }
    // An encoder given before the thread starts is used for rung 0 instead of the configured one
    // (a test slows one down this way); it is initialised on the thread like the configured one.
    void setEncoder(std::unique_ptr<RillVideoEncoder> encoder) { givenEncoder_ = std::move(encoder); }
    // Adds a rung before the thread starts: `video` gives its coded size (outWidth, outHeight,
    // even) and ceiling (maxRate), `fps` its frame rate at most (0: every picture). Its index.
    size_t addRung(const RillVideoConfig& video, int32_t fps, RillVideoEncoderBuffer* output, RillVideoMeta* meta);
    size_t rungCount() const { return rungs_.size(); }
    // Bit r set: rung r has viewers. Any thread.
    void setWatchedRungs(uint32_t mask);
    // A key frame of rung 0, or of `rung` (ignored when there is no such rung).
    void requestKeyFrame(int32_t word) { requestKeyFrame(0, word); }
    void requestKeyFrame(size_t rung, int32_t word);
    // Empties the input and output rings. Called before the thread starts: emptied from the
    // thread itself, a picture that capture handed on meanwhile would be lost, and on a still
    // desktop no other would follow.
    void resetRings();

    // Rings the input ring's doorbell, so that a thread waiting for a picture leaves at once.
    void stop() override;
    void run() override;

  private:
    struct Rung : RillEncoderCallback {
        RillVideoConfig video;
        int64_t minIntervalUs = 0;  // between two pictures of this rung; 0: every picture
        RillVideoEncoderBuffer* output = nullptr;
        RillVideoMeta* meta = nullptr;
        std::unique_ptr<RillVideoEncoder> encoder;
        std::atomic<int32_t> keyRequest{0};  // requests of other words than 0, not throttled
        std::atomic<int32_t> keyRequestWord{0};
        RillKeyFrameThrottle throttle;
        bool running = false;  // encoded the picture before; otherwise the next one is a key frame
        bool encodedBefore = false;
        int64_t lastPts = 0;   // of the last picture encoded for this rung
        void onEncodedFrame(RillMediaFrame* frame) override;
    };
    // A picture at one coded size, made once per captured picture for all rungs of that size.
    struct Scaled {
        int width = 0, height = 0;
        uint64_t serial = 0;  // of the captured picture it was made from; 0: none yet
        std::vector<uint8_t> bytes;
    };

    bool watched(size_t rung) const;
    // Whether rung r takes the picture of pts: watched, and its frame interval has passed or a key
    // frame is due.
    bool takes(size_t r, int64_t pts, int64_t nowUs) const;
    // Opens the rung's encoder (and fills its record) on the thread; ends the process on failure.
    void openRung(Rung& rung, std::unique_ptr<RillVideoEncoder> given);
    // The picture `last_` (input size, captured as `serial`) at the rung's coded size.
    uint8_t* pictureFor(const Rung& rung, uint64_t serial);
    void encodeRung(Rung& rung, int64_t pts, uint64_t serial, int64_t nowUs);

    // Passed by argument
    RillContext* context_;
    RillVideoConfig video_;
    RillVideoBuffer* input_ = nullptr;
    // Allocated by this
    int32_t uid_ = 0;
    std::vector<std::unique_ptr<Rung>> rungs_;
    std::atomic<uint32_t> watched_{0};
    std::vector<Scaled> scaled_;
    std::vector<uint8_t> last_;  // the last captured picture, input size
    std::unique_ptr<RillVideoEncoder> givenEncoder_;
};
