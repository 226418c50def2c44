/*
 * Hands out equal units of one block in turn, wrapping from the last unit back to the first, whose
 * contents are then reused.
 */
#include "engine/media/shim/rill_buffer_manager.h"

RillBufferManager::RillBufferManager(uint32_t unitCount, uint32_t unitSize)
    : storage_(static_cast<size_t>(unitCount) * unitSize), unitSize_(unitSize), unitCount_(unitCount) {}

uint8_t* RillBufferManager::nextUnit() {
    if (unitCount_ == 0) return nullptr;
    if (next_ >= unitCount_) next_ = 0;
    return storage_.data() + static_cast<size_t>(next_++) * unitSize_;
}
