/*
 * Hands out fixed-size payload units: acquire reuses the most recently released spare before
 * allocating a new one, and release keeps at most kSpareUnits non-null units and frees the rest.
 */
#include "engine/core/rill_buffer_manager.h"

#include <new>

RillBufferManager::RillBufferManager(uint32_t unitCount, uint32_t unitSize)
    : unitSize_(unitSize), unitCount_(unitCount) {
    spare_.reserve(kSpareUnits);
}

RillBufferManager::Unit RillBufferManager::acquire() {
    if (!spare_.empty()) {
        Unit unit = std::move(spare_.back());
        spare_.pop_back();
        return unit;
    }
    // Default-initialised: the pages are not touched until a frame is written.
    return Unit(new (std::nothrow) uint8_t[unitSize_ == 0 ? 1 : unitSize_]);
}

void RillBufferManager::release(Unit unit) {
    if (unit && spare_.size() < kSpareUnits) spare_.push_back(std::move(unit));
}
