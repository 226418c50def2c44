// Screen capture from the X root window (RillX11Desktop) or a Wayland screen cast
// (RillWaylandDesktop), chosen by rill_choose_capture_layer. The picture size W × H is the desktop size when
// the loop starts, rounded down to even numbers (4:2:0 pictures and the encoder need even sizes), and stays
// for the whole run. A picture is produced when the screen or the pointer changed, and also at the first
// attempt after output was switched on, so that the encoder gets the current desktop even when nothing moves;
// a source with no picture of the desktop yet (a Wayland cast of a screen unchanged since it began) gets a
// black one of the desktop's size handed on then instead, which the desktop's first picture replaces.
// The encoder's ring holds only the freshest picture, and the capture times its grabs to the encoder's pace
// (see nextGrabUs).
#pragma once

#include <atomic>
#include <memory>

#include "engine/core/rill_context.h"
#include "engine/media/rill_screen_capture.h"

class RillScreenCaptureImpl : public RillScreenCapture {
  public:
    explicit RillScreenCaptureImpl(RillContext* context);
    ~RillScreenCaptureImpl() override;

    void setCursorDrawing(bool draw) override { cursorDrawing_.store(draw); }
    bool isCursorDrawing() override { return cursorDrawing_.load(); }
    void setFrameInterval(int ms) override { frameInterval_.store(ms); }
    int prepareBuffers() override;
    void enableOutput() override { output_.store(1); }
    // Paused: the encoder is handed one black picture of the desktop's size instead of the
    // desktop, and nothing more until resumed; then the current desktop at once.
    void setPaused(bool paused) { paused_.store(paused); }
    bool isPaused() const { return paused_.load(); }
    void disableOutput() override { output_.store(0); }
    RillVideoBuffer* encoderBuffer() override { return encoderRing_.get(); }
    RillVideoBuffer* previewBuffer() override { return previewRing_.get(); }
    bool isOutputEnabled() override { return output_.load() == 1; }
    void captureLoop() override;
    void stopCapture() override { loop_.store(0); }

    // Picture size of the running loop (0 until the desktop was opened).
    int captureWidth() const { return width_.load(); }
    int captureHeight() const { return height_.load(); }
    // True once the desktop refused to be captured (the loop then idles until stopped,
    // handing on a black picture when output is switched on).
    bool isRefused() const { return refused_.load(); }

  private:
    // When the next grab is due: one frame interval after the last attempt, later while the
    // encoder is busy, so that the picture is ready just when the encoder can take it.
    int64_t nextGrabUs(int64_t lastAttemptUs, int64_t captureCostUs, bool output) const;
    void sleepUntil(int64_t dueUs) const;
    // After the desktop refused to be captured: until stopped, hands a black picture on
    // whenever output is switched on.
    void idleWithBlackPicture();

    // Passed by argument
    RillContext* context_;
    // Allocated by this
    std::unique_ptr<RillVideoBuffer> encoderRing_;
    std::unique_ptr<RillVideoBuffer> previewRing_;
    std::atomic<int32_t> output_{0};
    std::atomic<int32_t> frameInterval_{40};
    std::atomic<bool> cursorDrawing_{true};
    std::atomic<int> width_{0}, height_{0};
    std::atomic<bool> refused_{false};
    std::atomic<bool> paused_{false};
};
