/*
 * Sizes a ring of picture slots and tracks how fast the ring's consumer works. initVideo computes
 * one picture's bytes with frameBytesFor and sizes the slots. makeFreshestSlot turns the ring into
 * a one-slot hand-off where the newest picture wins, and initVideo keeps that choice.
 */
#include "engine/core/rill_video_buffer.h"

#include <cstdint>
#include <limits>

RillVideoBuffer::RillVideoBuffer(int32_t bytesPerSample) : bytesPerSample_(bytesPerSample) {}

int64_t RillVideoBuffer::frameBytesFor(int32_t width, int32_t height, int32_t pixelFormat,
                                       int32_t bytesPerSample) {
    if (width <= 0 || height <= 0 || bytesPerSample <= 0) return -1;
    // Samples in one full plane. For 1280 x 720 at 8 bits that is 921,600. The default case, which
    // covers I420 and every code not named, adds half of that for chroma, giving 1,382,400 bytes.
    const int64_t p = static_cast<int64_t>(width) * bytesPerSample * height;
    int64_t bytes;
    switch (pixelFormat) {
        case RILL_PIX_PACKED_422:
            bytes = p * 2;
            break;
        case RILL_PIX_RGB24:
            bytes = p * 3;
            break;
        case RILL_PIX_RGB32:
        case RILL_PIX_BGR32:
            bytes = p * 4;
            break;
        default:
            bytes = p * 3 / 2;
            break;
    }
    return bytes > std::numeric_limits<int32_t>::max() ? -1 : bytes;
}

int RillVideoBuffer::initVideo(int32_t width, int32_t height, int32_t pixelFormat) {
    reset();
    width_ = width;
    height_ = height;
    frameRate_ = 0;
    const int64_t bytes = frameBytesFor(width, height, pixelFormat, bytesPerSample_);
    if (bytes < 0) {
        frameBytes_ = 0;
        return -1;
    }
    frameBytes_ = static_cast<int32_t>(bytes);
    // Capacity stays 1 once makeFreshestSlot has run, but all 30 slots are still made.
    setCapacity(freshest_ ? 1 : kSlots);
    initSlots(kSlots, static_cast<uint32_t>(frameBytes_));
    return 0;
}

void RillVideoBuffer::makeFreshestSlot() {
    freshest_ = true;
    setCapacity(1);
    setKeepNewest(true);
}

void RillVideoBuffer::noteConsumerCost(int64_t costUs) {
    if (costUs < 0) return;
    // A quarter of each new cost: follows a change of scene within a few pictures, and one slow
    // picture does not stall the producer.
    const int64_t old = consumerCostUs_.load(std::memory_order_relaxed);
    // For example, an old cost of 20,000 µs and a new one of 40,000 µs give 25,000 µs. The first
    // report is taken as it stands.
    consumerCostUs_.store(old == 0 ? costUs : old + (costUs - old) / 4, std::memory_order_relaxed);
}

int64_t RillVideoBuffer::consumerFreeAtUs() const {
    const int64_t start = consumerStartUs_.load(std::memory_order_relaxed);
    return start == 0 ? 0 : start + consumerCostUs_.load(std::memory_order_relaxed);
}
