// Base of every frame ring: a fixed number of slots whose payload storage is taken on demand.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "base/rill_wakeup.h"
#include "engine/core/rill_buffer_manager.h"
#include "engine/core/rill_media_frame.h"

// One producer thread puts, one consumer thread takes. A full ring drops the new frame (what
// is stored is never overwritten), unless it keeps the newest: then the oldest stored frame
// makes room and is counted as replaced. A frame that does not fit its slot is dropped. Payload bytes
// are copied into a storage unit the slot holds while it holds the frame; units come back when
// frames are taken, so a ring holds memory for its frames only, and a ring whose reader keeps
// up allocates nothing in steady state.
class RillMediaBuffer {
  public:
    RillMediaBuffer() = default;
    RillMediaBuffer(const RillMediaBuffer&) = delete;
    RillMediaBuffer& operator=(const RillMediaBuffer&) = delete;
    virtual ~RillMediaBuffer() = default;

    // Creates `count` slots of `unitSize` payload bytes. Once slots exist, later calls keep them.
    void initSlots(uint32_t count, uint32_t unitSize);

    // Stores a copy of the frame. Dropped when the frame is null, the ring is full or has no
    // slots, or the frame does not fit: negative length, length above the slot's payload
    // size, or a null payload with a non-zero length. Returns true when stored.
    bool putFrame(const RillMediaFrame* frame);
    // Copies the oldest frame's header fields (all but payload) into *frame and returns its
    // payload, which stays valid (and untouched by the producer) until the next take or the
    // ring's destruction; null when empty.
    uint8_t* takeFrame(RillMediaFrame* frame);
    // Like takeFrame, but copies the payload bytes into frame->payload, which holds
    // payloadCapacity bytes. 0 when a frame was copied; 1 when the ring is empty; -1 when the
    // oldest frame is longer than payloadCapacity (it is taken and dropped, nothing copied).
    int takeFrameCopy(RillMediaFrame* frame, int32_t payloadCapacity);
    // pts of the frame the next take returns; 0 when empty.
    int64_t peekPts();
    // Frames held; read without the mutex, a hint for polling.
    uint32_t frameCount() const { return size_.load(std::memory_order_relaxed); }
    // Forgets every stored frame (the payload of the last takeFrame stays valid).
    void reset();

    // A full ring replaces its oldest frame with a new one instead of dropping the new one: for
    // live pictures, where a waiting picture is worth less than a newer one.
    void setKeepNewest(bool keepNewest);
    // Frames that left the ring unread because a newer one took their place.
    uint64_t replacedCount() const { return replaced_.load(std::memory_order_relaxed); }
    // The doorbell rung by every stored frame (and by anyone who wants the consumer awake).
    // Rings can share one: the consumer of several then waits on one doorbell.
    std::shared_ptr<RillWakeup> wakeup();
    void setWakeup(std::shared_ptr<RillWakeup> wakeup);

    uint32_t capacity() const { return capacity_; }
    uint32_t slotSize() const { return manager_ ? manager_->unitSize() : 0; }
    int32_t uid() const { return uid_; }
    void setUid(int32_t uid) { uid_ = uid; }

  protected:
    void setCapacity(uint32_t capacity);

  private:
    // Slots in use: the capacity, bounded by the slots that exist.
    uint32_t usableSlots() const;
    RillMediaFrame* takeLocked(RillMediaFrame* frame);
    // Stores the frame under the mutex; the caller rings the doorbell after it is released.
    bool store(const RillMediaFrame* frame);

    int32_t uid_ = -1;
    uint32_t putIndex_ = 0;
    uint32_t getIndex_ = 0;
    uint32_t capacity_ = 5;
    bool keepNewest_ = false;
    std::atomic<uint32_t> size_{0};
    std::atomic<uint64_t> replaced_{0};
    std::shared_ptr<RillWakeup> wakeup_ = std::make_shared<RillWakeup>();
    uint32_t peekIndex_ = 0;
    std::vector<RillMediaFrame> slots_;  // a stored frame's payload points at its slot's unit
    std::vector<RillBufferManager::Unit> slotUnits_;
    RillBufferManager::Unit taken_;  // the storage of the last frame taken, until the next take
    std::unique_ptr<RillBufferManager> manager_;
    std::mutex mutex_;
};
