// Video decoder of the receiving direction: FFmpeg's software H.264/H.265 decoder (or the
// named hardware decoder of videoDecHwType 1–3). Each decoded picture is copied plane by plane
// into one I420 picture and put into the output ring.
#pragma once

#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "engine/core/rill_media_frame.h"
#include "engine/core/rill_video_buffer.h"

class RillVideoDecoderFfmpeg {
  public:
    RillVideoDecoderFfmpeg() = default;
    ~RillVideoDecoderFfmpeg();
    RillVideoDecoderFfmpeg(const RillVideoDecoderFfmpeg&) = delete;
    RillVideoDecoderFfmpeg& operator=(const RillVideoDecoderFfmpeg&) = delete;

    // codec 0 H.264, 1 H.265; 0 on success.
    int init(int codec, int hwType);
    void setOutputBuffer(RillVideoBuffer* ring) { output_ = ring; }
    // One received frame: Annex B bytes, or one NAL unit without start code. 0 when taken,
    // 2 when the decoder refused it (the caller then asks the sender for a key frame).
    int decode(const RillMediaFrame* frame);
    int width() const { return width_; }
    int height() const { return height_; }

  private:
    void handOn(const AVFrame* picture, const RillMediaFrame* source);

    AVCodecContext* codec_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* picture_ = nullptr;
    RillVideoBuffer* output_ = nullptr;
    static constexpr size_t kMaxPendingBytes = 4096;
    AVCodecID codecId_ = AV_CODEC_ID_H264;
    std::vector<uint8_t> input_;
    std::vector<uint8_t> pending_;  // parameter sets waiting for the next picture
    std::vector<uint8_t> i420_;
    int width_ = 0, height_ = 0;
};
