// The encoder side of the publish pipeline: the audio and video encoder threads, their output
// rings and the parameter-set record.
#pragma once

#include <memory>

#include "engine/media/rill_audio_encoder_handle.h"
#include "engine/media/rill_video_encoder_handle.h"

class RillPushEncoder {
  public:
    explicit RillPushEncoder(RillContext* context);
    // Stops both threads and joins them, then frees the rings and record.
    ~RillPushEncoder();

    // 0 on success; -1 when the audio codec cannot be used (no audio encoder is kept).
    int initAudioEncoder();
    // Builds the parameter-set record (createMeta) and the video encoder thread. A codec that
    // cannot be opened ends the process.
    void initVideoEncoder();
    void setVideoInfo(const RillVideoConfig* video) { videoInfo_ = video; }
    void setAudioInput(RillAudioBuffer* ring);
    void setVideoInput(RillVideoBuffer* ring);
    void startAudioEncoder();
    void startVideoEncoder();
    void stopEncoders();
    void requestKeyFrame(int32_t kind);

    RillAudioEncoderBuffer* encodedAudioRing() { return audioRing_.get(); }
    RillVideoEncoderBuffer* encodedVideoRing() { return videoRing_.get(); }
    RillVideoMeta* videoMeta() { return meta_.get(); }

  private:
    // Passed by argument
    RillContext* context_;
    const RillVideoConfig* videoInfo_;
    // Allocated by this
    std::unique_ptr<RillAudioEncoderBuffer> audioRing_;
    std::unique_ptr<RillVideoEncoderBuffer> videoRing_;
    std::unique_ptr<RillVideoMeta> meta_;
    std::unique_ptr<RillAudioEncoderHandle> audioEncoder_;
    std::unique_ptr<RillVideoEncoderHandle> videoEncoder_;
};
