// FFmpeg hardware video encoder and its header builder. Pictures (I420) are converted to NV12,
// uploaded to the device and encoded; the output keeps the picture's slice units without
// start codes, like the software encoder.
#pragma once

#include <atomic>

#include "engine/media/rill_ffmpeg_hw.h"
#include "engine/media/rill_video_encoder.h"

class RillVideoEncoderFfmpeg : public RillVideoEncoder {
  public:
    ~RillVideoEncoderFfmpeg() override;
    int init(RillContext* context, const RillVideoConfig* video) override;
    void encode(RillMediaFrame* frame, RillEncoderCallback* callback) override;
    void requestKeyFrame(int32_t word) override;

  private:
    RillFfmpegHwEncoder hw_;
    AVFrame* software_ = nullptr;  // NV12
    AVPacket* packet_ = nullptr;
    int64_t nextPts_ = 0;
    std::atomic<int32_t> keyRequest_{0};
};

class RillFfmpegEncoderMeta : public RillVideoEncoderMeta {
  public:
    int buildVideoMeta(RillVideoMeta* meta, const RillVideoConfig* video, const RillEncConfig* enc) override;
};
