// The screen capture: a thread that grabs the desktop at a fixed pause, only when something
// changed, and puts I420 pictures into its preview ring and, while output is enabled, its
// encoder ring.
#pragma once

#include "base/rill_thread.h"
#include "engine/core/rill_video_buffer.h"

class RillScreenCapture : public RillThread {
  public:
    void stop() override { stopCapture(); }
    void run() override { captureLoop(); }

    virtual void setCursorDrawing(bool draw) = 0;
    virtual bool isCursorDrawing() = 0;
    virtual void setFrameInterval(int ms) = 0;
    // 0 when both rings exist.
    virtual int prepareBuffers() = 0;
    virtual void enableOutput() = 0;
    virtual void disableOutput() = 0;
    virtual RillVideoBuffer* encoderBuffer() = 0;
    virtual RillVideoBuffer* previewBuffer() = 0;
    virtual bool isOutputEnabled() = 0;
    virtual void captureLoop() = 0;
    virtual void stopCapture() = 0;
};
