/*
 * FIFO rings of media frames whose payloads live in one block of equal slots: putFrame copies a
 * frame in at putIndex_, and takeFrame and takeFrameCopy return the oldest frame at getIndex_, all
 * under mutex_.
 */
#include "engine/media/shim/rill_media_buffer.h"

#include <cstring>

void RillMediaBuffer::initSlots(uint32_t count, uint32_t unitSize) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Slots are made only once, and later calls keep the first size.
    if (!slots_.empty()) return;
    unitSize_ = unitSize;
    storage_.assign(static_cast<size_t>(count) * unitSize, 0);
    slots_.resize(count);
    for (uint32_t i = 0; i < count; ++i) slots_[i].payload = storage_.data() + static_cast<size_t>(i) * unitSize;
}

void RillMediaBuffer::putFrame(const RillMediaFrame* frame) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A full ring, or one with fewer slots than capacity_, drops the frame.
    if (!frame || size_ >= capacity_ || slots_.size() < capacity_) return;
    if (frame->length < 0 || static_cast<uint32_t>(frame->length) > unitSize_) return;
    RillMediaFrame& slot = slots_[putIndex_];
    uint8_t* storage = slot.payload;
    // The struct copy would bring in the caller's payload pointer, so the slot's own storage
    // pointer is put back.
    slot = *frame;
    slot.payload = storage;
    if (frame->length > 0) std::memcpy(storage, frame->payload, frame->length);
    putIndex_ = (putIndex_ + 1) % capacity_;
    ++size_;
}

uint8_t* RillMediaBuffer::takeFrame(RillMediaFrame* frame) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!frame || size_ == 0) return nullptr;
    const RillMediaFrame& slot = slots_[getIndex_];
    // The caller's payload pointer is kept, and the returned slot bytes hold only until putFrame
    // reuses the slot.
    uint8_t* payload = frame->payload;
    *frame = slot;
    frame->payload = payload;
    getIndex_ = (getIndex_ + 1) % capacity_;
    --size_;
    return slot.payload;
}

uint8_t* RillMediaBuffer::takeFrameCopy(RillMediaFrame* frame) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!frame || size_ == 0) return nullptr;
    const RillMediaFrame& slot = slots_[getIndex_];
    uint8_t* payload = frame->payload;
    *frame = slot;
    frame->payload = payload;
    if (payload && slot.length > 0) std::memcpy(payload, slot.payload, slot.length);
    getIndex_ = (getIndex_ + 1) % capacity_;
    --size_;
    return slot.payload;
}

int64_t RillMediaBuffer::peekPts() {
    if (size_ == 0) return 0;
    return slots_[getIndex_ >= capacity_ ? 0 : getIndex_].pts;
}

void RillVideoBuffer::initVideo(int32_t width, int32_t height, int32_t pixelFormat) {
    reset();
    width_ = width;
    height_ = height;
    // For example, 1280x720 with one byte per sample in the default case gives 921600 * 3 / 2 =
    // 1382400 bytes.
    int32_t p = width * bytesPerSample_ * height;
    switch (pixelFormat) {
        case 0: frameBytes_ = p * 2; break;
        case 5: frameBytes_ = p * 3; break;
        case 6:
        case 7: frameBytes_ = p * 4; break;
        default: frameBytes_ = p * 3 / 2; break;
    }
    capacity_ = 30;
    // Once slots exist, initSlots keeps them, so frames larger than the first slot size are
    // refused by putFrame.
    initSlots(30, frameBytes_);
}

void RillAudioBuffer::putAudio(const RillMediaFrame* frame) {
    if (!frame) return;
    if (slots_.empty()) initSlots(capacity_, frame->length);
    putFrame(frame);
}

int RillAudioBuffer::getAudio(RillMediaFrame* frame) {
    // Returns 1 when empty, otherwise 0 after copying the oldest frame into the caller's payload.
    if (size_ == 0) return 1;
    takeFrameCopy(frame);
    return 0;
}
