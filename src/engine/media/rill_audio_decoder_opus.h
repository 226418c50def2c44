// Opus decoder of the receiving direction: one packet in, 16-bit PCM out (at most 4,096 bytes).
#pragma once

#include <opus/opus.h>

#include <cstdint>
#include <vector>

#include "engine/core/rill_audio_buffer.h"
#include "engine/core/rill_media_config.h"
#include "engine/core/rill_media_frame.h"

class RillAudioDecoderOpus {
  public:
    static constexpr int kPcmAreaBytes = 4096;

    RillAudioDecoderOpus() = default;
    ~RillAudioDecoderOpus();
    RillAudioDecoderOpus(const RillAudioDecoderOpus&) = delete;
    RillAudioDecoderOpus& operator=(const RillAudioDecoderOpus&) = delete;

    int init(const RillAudioConfig* audio);
    void setOutputBuffer(RillAudioBuffer* ring) { output_ = ring; }
    // Decodes one packet; the PCM goes into the output ring. Returns the PCM bytes, or a
    // negative libopus error.
    int decode(const RillMediaFrame* frame);
    const uint8_t* pcm() const { return pcm_.data(); }

  private:
    OpusDecoder* decoder_ = nullptr;
    int channels_ = 2;
    RillAudioBuffer* output_ = nullptr;
    std::vector<uint8_t> pcm_ = std::vector<uint8_t>(kPcmAreaBytes);
};
