// Rings of raw audio frames, sized by the first frame they receive.
#pragma once

#include <cstdint>

#include "engine/core/rill_media_buffer.h"

class RillAudioBuffer : public RillMediaBuffer {
  public:
    explicit RillAudioBuffer(int32_t capacity);

    // The first frame with a positive length fixes the slot size for the ring's whole life;
    // frames before it (null or empty) are dropped. Then putFrame. True when stored.
    bool putAudio(const RillMediaFrame* frame);
    // 1 when empty; otherwise takeFrameCopy into frame->payload (payloadCapacity bytes) and 0,
    // or -1 when the frame was longer than payloadCapacity (it is dropped).
    int getAudio(RillMediaFrame* frame, int32_t payloadCapacity);

    int32_t frameBytes() const { return frameBytes_; }

  private:
    int32_t frameBytes_ = 0;  // written by the producer only
};

// Ring of decoded audio for playback: 50 slots, sized like RillAudioBuffer.
class RillAudioPlayBuffer : public RillAudioBuffer {
  public:
    static constexpr int32_t kSlots = 50;
    RillAudioPlayBuffer() : RillAudioBuffer(kSlots) {}
};
