// Ring of raw pictures: 30 slots of one full picture each.
#pragma once

#include <cstdint>

#include "engine/media/shim/rill_media_buffer.h"

// Pixel format codes of raw pictures.
enum RillPixelFormat : int32_t {
    RILL_PIX_PACKED_422 = 0,  // 2 bytes per pixel
    RILL_PIX_I420 = 1,        // the program's 4:2:0 planar format
    RILL_PIX_RGB24 = 5,       // 3 bytes per pixel
    RILL_PIX_RGB32 = 6,       // 4 bytes per pixel
    RILL_PIX_BGR32 = 7,       // 4 bytes per pixel
};

class RillVideoBuffer : public RillMediaBuffer {
  public:
    static constexpr uint32_t kSlots = 30;

    // bytesPerSample: 1 when the configured bitDepth is 8, otherwise 2.
    explicit RillVideoBuffer(int32_t bytesPerSample);

    // Empties the ring and sizes its 30 slots for width x height pictures of the format.
    // Slots are made once: a later call with a larger picture keeps the old slots, and frames
    // that no longer fit are dropped. -1 (ring left without new slots) when the size is not
    // positive or does not fit 32 bits.
    int initVideo(int32_t width, int32_t height, int32_t pixelFormat);

    // Bytes of one picture of width x height in the format, or -1 when out of range.
    static int64_t frameBytesFor(int32_t width, int32_t height, int32_t pixelFormat, int32_t bytesPerSample);

    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    int32_t frameBytes() const { return frameBytes_; }
    int32_t frameRate() const { return frameRate_; }
    int32_t bytesPerSample() const { return bytesPerSample_; }

  private:
    int32_t width_ = 0;
    int32_t height_ = 0;
    int32_t frameBytes_ = 0;
    int32_t frameRate_ = 0;
    int32_t bytesPerSample_;
};
