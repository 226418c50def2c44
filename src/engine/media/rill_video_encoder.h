// Video encoders behind one interface, and the builders of their parameter-set records.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/core/rill_context.h"
#include "engine/media/rill_encoder_callback.h"
#include "engine/media/rill_video_meta.h"

class RillVideoEncoder {
  public:
    static constexpr int kOutputAreaBytes = 1048576;

    RillVideoEncoder() : output_(kOutputAreaBytes) {}
    virtual ~RillVideoEncoder() = default;
    // 0 on success; a non-zero result means the codec cannot be used.
    virtual int init(RillContext* context, const RillVideoConfig* video) = 0;
    // Encodes one picture of `frame->length` bytes and hands the result to `callback`.
    virtual void encode(RillMediaFrame* frame, RillEncoderCallback* callback) = 0;
    virtual void setVideoMeta(RillVideoMeta* /*meta*/) {}
    // Request word 0 makes the next picture a key frame; other words do nothing.
    virtual void requestKeyFrame(int32_t word) = 0;

  protected:
    int32_t initialised_ = 0;
    RillVideoConfig video_;
    RillEncConfig enc_;
    std::vector<uint8_t> output_;
};

class RillVideoEncoderMeta {
  public:
    virtual ~RillVideoEncoderMeta() = default;
    // Fills `meta` once (does nothing when it is ready); 0 on success.
    virtual int buildVideoMeta(RillVideoMeta* meta, const RillVideoConfig* video,
                               const RillEncConfig* enc) = 0;
};
