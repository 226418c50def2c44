// Opus encoder: VOIP application, constant bit rate, 20 ms frames of 16-bit PCM.
#pragma once

#include <opus/opus.h>

#include <vector>

#include "engine/media/rill_audio_encoder.h"

class RillAudioEncoderOpus : public RillAudioEncoder {
  public:
    // The largest packet opus_encode may write; it is passed as the output limit.
    static constexpr int kOutputAreaBytes = 3828;

    ~RillAudioEncoderOpus() override;
    int init(const RillAudioConfig* audio) override;
    void encode(RillMediaFrame* frame, RillEncoderCallback* callback) override;
    // This is 0 until init succeeds.
    int samplesPerChannel() const { return samplesPerChannel_; }

  private:
    OpusEncoder* encoder_ = nullptr;
    int samplesPerChannel_ = 0;
    int samplesPerFrame_ = 0;
    // Holds one 20 ms frame of interleaved samples, which encode pads or cuts to size.
    std::vector<opus_int16> samples_;
    std::vector<uint8_t> output_ = std::vector<uint8_t>(kOutputAreaBytes);
};
