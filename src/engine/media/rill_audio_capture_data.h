// Capture accumulator: 16-bit PCM in the device's rate and channel count in, 20 ms blocks of
// the output format (48 kHz stereo: 3,840 bytes) out. Mono is doubled to stereo (more than two
// channels keep the first two), then the speexdsp resampler (quality 10) converts the rate
// when it differs.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

struct SpeexResamplerState_;

class RillAudioCaptureData {
  public:
    using BlockSink = std::function<void(const uint8_t* block, int length)>;

    RillAudioCaptureData(int outRate = 48000, int outChannels = 2);
    ~RillAudioCaptureData();
    RillAudioCaptureData(const RillAudioCaptureData&) = delete;
    RillAudioCaptureData& operator=(const RillAudioCaptureData&) = delete;

    // 0 on success; -1 when the input format cannot be converted.
    int setInputFormat(int rate, int channels);
    int blockBytes() const { return blockBytes_; }
    // Appends interleaved samples and hands every complete block to `sink`, in order.
    void push(const int16_t* samples, int frames, const BlockSink& sink);

  private:
    int outRate_, outChannels_;
    int inRate_ = 0, inChannels_ = 0;
    int blockBytes_;
    SpeexResamplerState_* resampler_ = nullptr;
    std::vector<int16_t> channelled_;
    std::vector<int16_t> resampled_;
    std::vector<uint8_t> queue_;  // bytes waiting for a complete block
};
