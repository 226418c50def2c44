// The encoder side of the publish pipeline: the audio and video encoder threads, their output
// rings and the parameter-set records, one ring and record per rung of the video ladder.
#pragma once

#include <memory>
#include <vector>

#include "engine/media/rill_audio_encoder_handle.h"
#include "engine/media/rill_video_encoder_handle.h"

class RillPushEncoder {
  public:
    explicit RillPushEncoder(RillContext* context);
    // Stops both threads and joins them, then frees the rings and record.
    ~RillPushEncoder();

    // 0 on success; -1 when the audio codec cannot be used (no audio encoder is kept).
    int initAudioEncoder();
    // Builds the parameter-set records (createMeta) and the video encoder thread with the rungs of
    // the context's ladder below the video info's encoding. A codec that cannot be opened ends the
    // process.
    void initVideoEncoder();
    void setVideoInfo(const RillVideoConfig* video) { videoInfo_ = video; }
    void setAudioInput(RillAudioBuffer* ring);
    void setVideoInput(RillVideoBuffer* ring);
    void startAudioEncoder();
    void startVideoEncoder();
    void stopEncoders();
    void requestKeyFrame(int32_t kind) { requestKeyFrame(0, kind); }
    void requestKeyFrame(size_t rung, int32_t kind);
    void setWatchedRungs(uint32_t mask);

    RillAudioEncoderBuffer* encodedAudioRing() { return audioRing_.get(); }
    RillVideoEncoderBuffer* encodedVideoRing(size_t rung = 0);
    RillVideoMeta* videoMeta(size_t rung = 0);
    // The rungs' encodings (rung 0 first); one until initVideoEncoder.
    const std::vector<RillVideoConfig>& videoRungs() const { return rungVideo_; }

  private:
    // Passed by argument
    RillContext* context_;
    const RillVideoConfig* videoInfo_;
    // Allocated by this
    std::unique_ptr<RillAudioEncoderBuffer> audioRing_;
    std::vector<std::unique_ptr<RillVideoEncoderBuffer>> videoRings_;  // per rung
    std::vector<std::unique_ptr<RillVideoMeta>> metas_;                 // per rung, createMeta only
    std::vector<RillVideoConfig> rungVideo_;
    std::unique_ptr<RillAudioEncoderHandle> audioEncoder_;
    std::unique_ptr<RillVideoEncoderHandle> videoEncoder_;
};
