// H.264 software encoder: libx264 loaded at run time, zero-latency sliced threads, one picture
// in, its access unit out in the same call. The output holds the picture's slice units without
// start codes; SPS, PPS and units with nal_ref_idc 0 (SEI) are left out when the parameter sets
// travel out of band (createMeta).
#pragma once

#include <atomic>

#include "engine/media/rill_video_encoder.h"
#include "engine/media/rill_x264_api.h"

class RillH264EncoderSoft : public RillVideoEncoder {
  public:
    ~RillH264EncoderSoft() override;
    int init(RillContext* context, const RillVideoConfig* video) override;
    void encode(RillMediaFrame* frame, RillEncoderCallback* callback) override;
    void requestKeyFrame(int32_t word) override;

  private:
    RillX264Api api_;
    x264_t* encoder_ = nullptr;
    x264_picture_t picture_{};
    int planeOffset_[3] = {};
    int pictureBytes_ = 0;
    int64_t nextPts_ = 0;
    std::atomic<int32_t> keyRequest_{0};
};
