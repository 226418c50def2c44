// The capture owner of this program: the X11 screen capture and the PulseAudio loopback.
#pragma once

#include <memory>

#include "engine/media/rill_audio_capture.h"
#include "engine/media/rill_screen_capture_impl.h"
#include "engine/p2p/rill_p2p_capture.h"

class RillP2pCaputreScreen : public RillP2pCapture {
  public:
    explicit RillP2pCaputreScreen(RillContext* context);
    // Stops both threads, waits for them (1 ms polling) and destroys them.
    ~RillP2pCaputreScreen() override;

    int startCamera() override { return 0; }
    void stopCamera() override {}
    int startScreen() override;
    void stopScreen() override;
    int reconfigureCamera(int, int, int) override { return 0; }
    int cameraHook(int64_t) override { return 0; }
    void enableScreenOutput() override;
    void disableScreenOutput() override;
    void setScreenPaused(bool paused) override;
    int initCamera() override { return 0; }
    int initScreen() override;
    int startCameraThread() override { return 0; }
    int startScreenThread() override;
    RillVideoBuffer* screenEncoderRing() override { return encoderRing_; }
    RillVideoBuffer* screenPreviewRing() override { return previewRing_; }
    void setScreenInterval(int ms) override;
    void setScreenOption(int32_t option) override;
    int initAudio(int32_t playback) override;
    int initAudioPlain(int32_t playback) override { return initAudio(playback); }
    int startAudioThread() override;
    RillAudioBuffer* audioRing() override { return audioRing_.get(); }
    void disableAudioOutput() override;
    void enableAudioOutput() override;
    int audioHook(int64_t) override { return 0; }
    void stopAll() override;

    // The screen capture, for its picture size (null before initScreen).
    RillScreenCaptureImpl* screenCapture() { return screen_.get(); }

  private:
    // Passed by argument
    RillContext* context_;
    RillVideoBuffer* encoderRing_ = nullptr;  // owned by the screen capture
    RillVideoBuffer* previewRing_ = nullptr;  // owned by the screen capture
    bool paused_ = false;                     // handed to a screen capture made later too
    // Allocated by this
    std::unique_ptr<RillAudioBuffer> audioRing_;
    std::unique_ptr<RillAudioCapture> audio_;
    std::unique_ptr<RillScreenCaptureImpl> screen_;
};
