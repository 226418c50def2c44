/*
 * Implements the slot ring. store copies a frame into a unit from the buffer manager and advances
 * putIndex_, while takeLocked moves the oldest slot's unit into taken_ and advances getIndex_.
 * Indexes, slots and units change only under mutex_. size_ is atomic so that frameCount can read
 * it without the lock. The rings in rill_coded_buffers call setCapacity and then initSlots from
 * their constructors.
 */
#include "engine/core/rill_media_buffer.h"

#include <algorithm>
#include <cstring>

void RillMediaBuffer::initSlots(uint32_t count, uint32_t unitSize) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Later calls neither replace the manager nor resize the slots, so the first count and
    // unitSize stay.
    if (!manager_) manager_ = std::make_unique<RillBufferManager>(count, unitSize);
    if (!slots_.empty()) return;
    slots_.resize(count);
    slotUnits_.resize(count);
}

void RillMediaBuffer::setCapacity(uint32_t capacity) {
    std::lock_guard<std::mutex> lock(mutex_);
    capacity_ = capacity;
}

uint32_t RillMediaBuffer::usableSlots() const {
    // Example: capacity 5 with 10 slots uses 5, and capacity 0 makes every put fail before the
    // manager is touched.
    return std::min<uint32_t>(capacity_, static_cast<uint32_t>(slots_.size()));
}

void RillMediaBuffer::setKeepNewest(bool keepNewest) {
    std::lock_guard<std::mutex> lock(mutex_);
    keepNewest_ = keepNewest;
}

void RillMediaBuffer::setWakeup(std::shared_ptr<RillWakeup> wakeup) {
    // A null wakeup is ignored, so wakeup() never returns null and putFrame can ring it without a
    // check.
    if (!wakeup) return;
    std::lock_guard<std::mutex> lock(mutex_);
    wakeup_ = std::move(wakeup);
}

std::shared_ptr<RillWakeup> RillMediaBuffer::wakeup() {
    std::lock_guard<std::mutex> lock(mutex_);
    return wakeup_;
}

bool RillMediaBuffer::putFrame(const RillMediaFrame* frame) {
    if (!store(frame)) return false;
    wakeup()->ring();
    return true;
}

bool RillMediaBuffer::store(const RillMediaFrame* frame) {
    if (frame == nullptr) return false;
    if (frame->length < 0 || (frame->payload == nullptr && frame->length != 0)) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    const uint32_t slots = usableSlots();
    if (slots == 0) return false;
    if (static_cast<uint32_t>(frame->length) > manager_->unitSize()) return false;
    if (size_.load() >= slots) {
        if (!keepNewest_) return false;
        // The oldest frame gives its slot up; its storage goes back before the new one is taken.
        if (getIndex_ >= slots) getIndex_ = 0;
        manager_->release(std::move(slotUnits_[getIndex_]));
        // Example: with 3 slots, getIndex_ 2 wraps to 0.
        getIndex_ = getIndex_ + 1 >= slots ? 0 : getIndex_ + 1;
        size_.fetch_sub(1);
        replaced_.fetch_add(1, std::memory_order_relaxed);
    }

    if (putIndex_ >= slots) putIndex_ = 0;
    RillBufferManager::Unit& unit = slotUnits_[putIndex_];  // an empty slot holds no unit
    unit = manager_->acquire();
    // A failed allocation drops the new frame with indexes and size unchanged, but an oldest frame
    // replaced above is already gone.
    if (!unit) return false;
    RillMediaFrame& slot = slots_[putIndex_];
    slot.payload = unit.get();
    slot.reserved = frame->reserved;
    slot.uid = frame->uid;
    slot.frameType = frame->frameType;
    slot.length = frame->length;
    slot.pts = frame->pts;
    slot.dts = frame->dts;
    // A zero length copies nothing, which is why a null payload is accepted for it.
    if (frame->length > 0) std::memcpy(slot.payload, frame->payload, static_cast<size_t>(frame->length));
    putIndex_ = putIndex_ + 1 >= slots ? 0 : putIndex_ + 1;
    size_.fetch_add(1);
    return true;
}

// Copies the header of the oldest slot into *frame, hands the previously taken storage back,
// keeps the slot's storage as the taken one and advances; the caller holds the mutex and has
// checked that the ring is not empty.
RillMediaFrame* RillMediaBuffer::takeLocked(RillMediaFrame* frame) {
    const uint32_t slots = usableSlots();
    if (getIndex_ >= slots) getIndex_ = 0;
    // The previous take's unit is freed only now, which keeps the payload returned by takeFrame
    // valid until the next take.
    manager_->release(std::move(taken_));
    taken_ = std::move(slotUnits_[getIndex_]);
    RillMediaFrame* slot = &slots_[getIndex_];
    frame->reserved = slot->reserved;
    frame->uid = slot->uid;
    frame->frameType = slot->frameType;
    frame->length = slot->length;
    frame->pts = slot->pts;
    frame->dts = slot->dts;
    getIndex_ = getIndex_ + 1 >= slots ? 0 : getIndex_ + 1;
    size_.fetch_sub(1);
    // The slot's payload still points into the unit now held in taken_.
    return slot;
}

uint8_t* RillMediaBuffer::takeFrame(RillMediaFrame* frame) {
    if (frame == nullptr) return nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    if (size_.load() == 0) return nullptr;
    return takeLocked(frame)->payload;
}

int RillMediaBuffer::takeFrameCopy(RillMediaFrame* frame, int32_t payloadCapacity) {
    if (frame == nullptr) return 1;
    std::lock_guard<std::mutex> lock(mutex_);
    if (size_.load() == 0) return 1;
    const RillMediaFrame* slot = takeLocked(frame);
    int result = -1;
    // Copies only when the frame fits and the destination exists. A 1500-byte frame with capacity
    // 1024 returns -1 and is lost.
    if (slot->length <= payloadCapacity && (frame->payload != nullptr || slot->length == 0)) {
        if (slot->length > 0) std::memcpy(frame->payload, slot->payload, static_cast<size_t>(slot->length));
        result = 0;
    }
    manager_->release(std::move(taken_));  // copied out: nothing refers to it
    return result;
}

int64_t RillMediaBuffer::peekPts() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (size_.load() == 0) return 0;
    // A stale getIndex_ beyond a smaller capacity reads slot 0, which is the slot the next take
    // would wrap to.
    peekIndex_ = getIndex_ >= usableSlots() ? 0 : getIndex_;
    return slots_[peekIndex_].pts;
}

void RillMediaBuffer::reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (RillBufferManager::Unit& unit : slotUnits_)
        if (unit) manager_->release(std::move(unit));
    putIndex_ = getIndex_ = peekIndex_ = 0;
    // Slot headers keep stale values, but with size_ at 0 no take reads them.
    size_.store(0);
}
