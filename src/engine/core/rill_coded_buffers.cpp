/*
 * Builds each coded-frame ring with its class's fixed slot size, setting the capacity before the
 * slots are made.
 */
#include "engine/core/rill_coded_buffers.h"

namespace {

// Clamps a negative capacity before the unsigned cast, so -1 gives zero slots instead of
// 4294967295; a ring with zero slots rejects every put.
uint32_t slotCount(int32_t capacity) {
    return capacity > 0 ? static_cast<uint32_t>(capacity) : 0;
}

}  // namespace

RillAudioEncoderBuffer::RillAudioEncoderBuffer(int32_t capacity) {
    setCapacity(slotCount(capacity));
    initSlots(slotCount(capacity), kSlotBytes);
}

RillVideoEncoderBuffer::RillVideoEncoderBuffer(int32_t capacity) {
    setCapacity(slotCount(capacity));
    initSlots(slotCount(capacity), kSlotBytes);
}

RillVideoDecoderBuffer::RillVideoDecoderBuffer(int32_t capacity) {
    setCapacity(slotCount(capacity));
    initSlots(slotCount(capacity), kSlotBytes);
}
