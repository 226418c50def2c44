// Temporary stand-in for the engine's frame rings until engine/rillutil provides them.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

// One frame whose fields are copied into ring slots; payload points to length bytes, and in a ring
// slot it points at the ring's own storage.
struct RillMediaFrame {
    int32_t reserved = 0;
    int32_t uid = 0;
    int32_t frameType = 0;
    int32_t length = 0;
    int64_t pts = 0;
    int64_t dts = 0;
    uint8_t* payload = nullptr;
};

// A fixed-capacity ring: putFrame accepts frames only once initSlots has made at least capacity_
// slots.
class RillMediaBuffer {
public:
    virtual ~RillMediaBuffer() = default;
    void initSlots(uint32_t count, uint32_t unitSize);
    void putFrame(const RillMediaFrame* frame);
    uint8_t* takeFrame(RillMediaFrame* frame);
    uint8_t* takeFrameCopy(RillMediaFrame* frame);
    int64_t peekPts();
    uint32_t frameCount() const { return size_; }
    // Empties the ring without freeing its slots or storage.
    void reset() { putIndex_ = getIndex_ = size_ = 0; }
    uint32_t slotSize() const { return unitSize_; }

protected:
    // Defaults to 5; each subclass sets its own value before slots are made.
    uint32_t capacity_ = 5;
    // putIndex_ and getIndex_ wrap modulo capacity_, and size_ counts the frames held, from 0 to
    // capacity_.
    uint32_t putIndex_ = 0, getIndex_ = 0, size_ = 0;
    uint32_t unitSize_ = 0;
    std::vector<RillMediaFrame> slots_;
    std::vector<uint8_t> storage_;
    std::mutex mutex_;
};

class RillVideoBuffer : public RillMediaBuffer {
public:
    // Multiplies the picture size in initVideo, at 1 or 2 bytes per sample.
    explicit RillVideoBuffer(int32_t bytesPerSample) : bytesPerSample_(bytesPerSample) {}
    void initVideo(int32_t width, int32_t height, int32_t pixelFormat);
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    int32_t frameBytes() const { return frameBytes_; }

private:
    int32_t bytesPerSample_;
    int32_t width_ = 0, height_ = 0, frameBytes_ = 0;
};

class RillAudioBuffer : public RillMediaBuffer {
public:
    explicit RillAudioBuffer(uint32_t capacity) { capacity_ = capacity; }
    void putAudio(const RillMediaFrame* frame);
    int getAudio(RillMediaFrame* frame);
};

class RillAudioEncoderBuffer : public RillMediaBuffer {
public:
    explicit RillAudioEncoderBuffer(uint32_t capacity) {
        capacity_ = capacity;
        // Slots are 1024 bytes each, and longer frames are dropped.
        initSlots(capacity, 1024);
    }
};

class RillVideoEncoderBuffer : public RillMediaBuffer {
public:
    explicit RillVideoEncoderBuffer(uint32_t capacity) {
        capacity_ = capacity;
        // Slots are 1048576 bytes each, one encoded frame per slot.
        initSlots(capacity, 1048576);
    }
};

class RillVideoDecoderBuffer : public RillMediaBuffer {
public:
    explicit RillVideoDecoderBuffer(uint32_t capacity) {
        capacity_ = capacity;
        initSlots(capacity, 1048576);
    }
};

class RillAudioPlayBuffer : public RillAudioBuffer {
public:
    // Has 50 slots, sized by the first audio frame put in.
    RillAudioPlayBuffer() : RillAudioBuffer(50) {}
};
