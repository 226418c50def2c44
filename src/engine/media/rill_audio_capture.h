// An audio capture device: a thread that delivers 20 ms PCM frames of the context's format
// into the captured-audio ring while output is enabled.
#pragma once

#include <cstdint>

#include "base/rill_thread.h"
#include "engine/core/rill_audio_buffer.h"

// No audio device (the publish pipeline then goes on with video only).
constexpr int kRillNoAudioDevice = 110;

class RillAudioCapture : public RillThread {
  public:
    // 0 on success; kRillNoAudioDevice when there is nothing to capture from.
    virtual int init() = 0;
    virtual void enableOutput() = 0;
    virtual void disableOutput() = 0;
    virtual void setOutputRing(RillAudioBuffer* ring) = 0;
    virtual void setCaptureOption(int64_t option) = 0;
    virtual void reserved() {}
    virtual void setPlaybackRing(RillAudioBuffer* ring) = 0;
    virtual void startLoop() = 0;
    virtual void stopLoop() = 0;
};
