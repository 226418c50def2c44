/*
 * Owns the screen capture, the PulseAudio device and their rings for the P2P side. initScreen
 * makes the screen object, startScreenThread starts it and stopScreen destroys it, and the rings
 * it hands out are cached here and cleared along with it. The pause flag is kept here so that a
 * screen object made later starts with it.
 */
#include "engine/p2p/rill_p2p_caputre_screen.h"

#include "base/rill_log.h"
#include "engine/media/rill_pulse_audio_device.h"

RillP2pCaputreScreen::RillP2pCaputreScreen(RillContext* context) : context_(context) {}

RillP2pCaputreScreen::~RillP2pCaputreScreen() {
    // Each thread object stops its thread and polls it down in its own destructor.
    audio_.reset();
    screen_.reset();
}

int RillP2pCaputreScreen::initScreen() {
    if (!screen_) screen_ = std::make_unique<RillScreenCaptureImpl>(context_);
    screen_->setPaused(paused_);
    const int result = screen_->prepareBuffers();
    if (result != 0) return rill_log_error_code(result, "screen capture fail....");
    // These rings belong to the screen object and hold only while it lives.
    encoderRing_ = screen_->encoderBuffer();
    previewRing_ = screen_->previewBuffer();
    return 0;
}

int RillP2pCaputreScreen::startScreenThread() {
    // Returns 0 when there is no screen or it is already running, so repeated calls start one
    // thread.
    if (!screen_ || screen_->isStarted()) return 0;
    return screen_->start();
}

int RillP2pCaputreScreen::startScreen() {
    const int result = initScreen();
    if (result != 0) return result;
    return startScreenThread();
}

void RillP2pCaputreScreen::stopScreen() {
    screen_.reset();  // stops and waits
    encoderRing_ = previewRing_ = nullptr;
}

void RillP2pCaputreScreen::enableScreenOutput() {
    if (screen_) screen_->enableOutput();
}

void RillP2pCaputreScreen::setScreenPaused(bool paused) {
    paused_ = paused;
    if (screen_) screen_->setPaused(paused);
}

void RillP2pCaputreScreen::disableScreenOutput() {
    if (screen_) screen_->disableOutput();
}

void RillP2pCaputreScreen::setScreenInterval(int ms) {
    if (screen_) screen_->setFrameInterval(ms);
}

void RillP2pCaputreScreen::setScreenOption(int32_t option) {
    // The one option of the screen capture: whether the pointer is drawn.
    if (screen_) screen_->setCursorDrawing(option != 0);
}

int RillP2pCaputreScreen::initAudio(int32_t playback) {
    // The ring, sized by audioCacheNum, is made once and outlives a failed or repeated init.
    if (!audioRing_) audioRing_ = std::make_unique<RillAudioBuffer>(context_->config.audio.audioCacheNum);
    if (!audio_) audio_ = std::make_unique<RillPulseAudioDevice>(context_);
    const int result = audio_->init();
    // On these codes the device object is dropped, so a later initAudio makes a new one.
    if (result == 110 || result == 112) {
        rill_log_line(RILL_LOG_ERROR, "ERROR_SYS_NoAudioDevice");
        audio_.reset();
        return result;
    }
    // With playback on, the one ring serves as both the playback ring and the output ring.
    audio_->setPlaybackRing(playback ? audioRing_.get() : nullptr);
    audio_->setOutputRing(audioRing_.get());
    // Output stays off until enableAudioOutput.
    audio_->disableOutput();
    return 0;
}

int RillP2pCaputreScreen::startAudioThread() {
    if (!audio_ || audio_->isStarted()) return 0;
    return audio_->start();
}

void RillP2pCaputreScreen::enableAudioOutput() {
    if (audio_) audio_->enableOutput();
}

void RillP2pCaputreScreen::disableAudioOutput() {
    if (audio_) audio_->disableOutput();
}

void RillP2pCaputreScreen::stopAll() {
    // Stops the running threads but keeps the objects, unlike stopScreen.
    if (audio_ && audio_->isStarted()) audio_->stop();
    if (screen_ && screen_->isStarted()) screen_->stop();
}
