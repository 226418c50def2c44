// Rings of encoded frames: fixed worst-case slot sizes, slots made at construction.
#pragma once

#include <cstdint>

#include "engine/core/rill_media_buffer.h"

// Encoded (or received) audio: 1024 bytes per slot.
class RillAudioEncoderBuffer : public RillMediaBuffer {
  public:
    static constexpr uint32_t kSlotBytes = 1024;
    explicit RillAudioEncoderBuffer(int32_t capacity);
};

// Encoded video: 1 MiB per slot.
class RillVideoEncoderBuffer : public RillMediaBuffer {
  public:
    static constexpr uint32_t kSlotBytes = 1048576;
    explicit RillVideoEncoderBuffer(int32_t capacity);
};

// Received video for the decoder: 1 MiB per slot.
class RillVideoDecoderBuffer : public RillMediaBuffer {
  public:
    static constexpr uint32_t kSlotBytes = 1048576;
    explicit RillVideoDecoderBuffer(int32_t capacity);
};
