// FFmpeg hardware video encoder and its header builder. Pictures (I420) are converted to NV12,
// uploaded to the device and encoded; each packet is handed on without its leading 4-byte
// start code, whatever units it holds.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/media/rill_ffmpeg_hw.h"
#include "engine/media/rill_video_encoder.h"

// The encoded frame of one Annex B packet: the packet without its first 4 bytes (the start code)
// in out; *frameType 1 when its first unit is a sequence parameter set (0x67, H.264, codec 0) or
// a video parameter set (0x40, H.265, codec 1), as a key frame of these encoders begins, else 0.
// Returns the bytes written: 0 for a packet of 4 bytes or less or one larger than outSize.
int rill_hw_packet_to_frame(const uint8_t* packet, int size, int codec, uint8_t* out, int outSize,
                            int32_t* frameType);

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
