// The capture owner's interface: the screen capture and the audio capture device. The camera
// operations exist for the interface's sake; this program has no camera.
#pragma once

#include <cstdint>

#include "engine/core/rill_audio_buffer.h"
#include "engine/core/rill_video_buffer.h"

class RillP2pCapture {
  public:
    virtual ~RillP2pCapture() = default;
    virtual int startCamera() = 0;
    virtual void stopCamera() = 0;
    virtual int startScreen() = 0;
    virtual void stopScreen() = 0;
    virtual int reconfigureCamera(int width, int height, int frameRate) = 0;
    virtual int cameraHook(int64_t value) = 0;
    virtual void enableScreenOutput() = 0;
    virtual void disableScreenOutput() = 0;
    // Paused: the screen's encoder gets a still black picture instead of the desktop.
    virtual void setScreenPaused(bool /*paused*/) {}
    virtual int initCamera() = 0;
    virtual int initScreen() = 0;
    virtual int startCameraThread() = 0;
    virtual int startScreenThread() = 0;
    virtual RillVideoBuffer* screenEncoderRing() = 0;
    virtual RillVideoBuffer* screenPreviewRing() = 0;
    virtual void setScreenInterval(int ms) = 0;
    virtual void setScreenOption(int32_t option) = 0;
    virtual int initAudio(int32_t playback) = 0;
    virtual int initAudioPlain(int32_t playback) = 0;
    virtual int startAudioThread() = 0;
    virtual RillAudioBuffer* audioRing() = 0;
    virtual void disableAudioOutput() = 0;
    virtual void enableAudioOutput() = 0;
    virtual int audioHook(int64_t value) = 0;
    virtual int reserved() { return 0; }
    virtual void stopAll() = 0;
};
