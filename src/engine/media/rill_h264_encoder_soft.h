// H.264 software encoder: libx264 loaded at run time, zero-latency sliced threads, one picture
// in, its access unit out in the same call. The output holds the picture's slice units without
// start codes; SPS, PPS and units with nal_ref_idc 0 (SEI) are left out when the parameter sets
// travel out of band (createMeta). While its pictures take longer than the time between two
// captured pictures, it steps to a faster preset (RillEncoderSpeed), changing only what x264
// changes between frames: the parameter sets stay as they were sent. Each picture is compared with
// the one before (RillStillBlocks): x264 is told which blocks stand still, and an encoding under
// a rate ceiling codes them finer and, while the moving part costs more than the ceiling carries,
// codes only part of it in each picture (RillMotionBudget).
#pragma once

#include <atomic>
#include <memory>

#include "engine/media/rill_encoder_speed.h"
#include "engine/media/rill_motion_budget.h"
#include "engine/media/rill_still_blocks.h"
#include "engine/media/rill_video_encoder.h"
#include "engine/media/rill_x264_api.h"

class RillH264EncoderSoft : public RillVideoEncoder {
  public:
    ~RillH264EncoderSoft() override;
    int init(RillContext* context, const RillVideoConfig* video) override;
    void encode(RillMediaFrame* frame, RillEncoderCallback* callback) override;
    void requestKeyFrame(int32_t word) override;
    // The preset index the pictures are encoded with now.
    int presetInUse() const { return presetInUse_; }

  private:
    // Steps to `preset` for the following pictures; on failure keeps the current one for good.
    void changePreset(int preset);

    RillX264Api api_;
    x264_t* encoder_ = nullptr;
    x264_picture_t picture_{};
    int planeOffset_[3] = {};
    int pictureBytes_ = 0;
    int64_t nextPts_ = 0;
    std::atomic<int32_t> keyRequest_{0};
    int presetInUse_ = 0;
    std::unique_ptr<RillEncoderSpeed> speed_;   // null: the preset never changes
    std::unique_ptr<RillStillBlocks> still_;    // null for pictures of more than 8 bits
    std::unique_ptr<RillMotionBudget> motion_;  // under a ceiling only; null: no offsets, nothing waits
    int keyInterval_ = 0;                       // x264 makes a key frame after this many pictures without one
    int sinceKey_ = 0;                          // pictures since the last key frame
};
