// Ring of raw pictures: 30 slots of one full picture each, or, between a live capture and its
// encoder, one slot that always holds the freshest picture.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/core/rill_media_buffer.h"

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

    // At most one picture waits, and a newer one replaces it (counted by replacedCount): the
    // encoder always starts on the freshest picture instead of working through a queue of old
    // ones. Kept through initVideo.
    void makeFreshestSlot();
    bool isFreshestSlot() const { return freshest_; }

    // The consumer's pace, for a producer that times its pictures to it: the consumer reports
    // when it started on a picture and, when done, what that picture cost.
    void noteConsumerStart(int64_t nowUs) { consumerStartUs_.store(nowUs, std::memory_order_relaxed); }
    void noteConsumerCost(int64_t costUs);
    // When the consumer is expected to want its next picture: the start of its current one plus
    // its smoothed cost per picture. 0 before the first report.
    int64_t consumerFreeAtUs() const;
    // The consumer's smoothed cost per picture; 0 before the first report.
    int64_t consumerCostUs() const { return consumerCostUs_.load(std::memory_order_relaxed); }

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
    bool freshest_ = false;
    std::atomic<int64_t> consumerStartUs_{0};
    std::atomic<int64_t> consumerCostUs_{0};
};
