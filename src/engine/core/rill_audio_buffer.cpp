/*
 * Audio ring over RillMediaBuffer: slot storage is set up from the first non-empty frame's length,
 * and a read reports an empty ring as 1 before any copy.
 */
#include "engine/core/rill_audio_buffer.h"

RillAudioBuffer::RillAudioBuffer(int32_t capacity) {
    setCapacity(capacity > 0 ? static_cast<uint32_t>(capacity) : 0);
}

bool RillAudioBuffer::putAudio(const RillMediaFrame* frame) {
    if (frame == nullptr) return false;
    if (frameBytes_ == 0) {
        if (frame->length <= 0) return false;
        frameBytes_ = frame->length;
        initSlots(capacity(), static_cast<uint32_t>(frameBytes_));
    }
    return putFrame(frame);
}

int RillAudioBuffer::getAudio(RillMediaFrame* frame, int32_t payloadCapacity) {
    if (frameCount() == 0) return 1;
    return takeFrameCopy(frame, payloadCapacity);
}
