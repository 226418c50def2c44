#include "engine/media/rill_screen_capture_impl.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "base/rill_log.h"
#include "base/rill_time.h"
#include "engine/media/rill_color_convert.h"
#include "engine/media/rill_desktop_source.h"

RillScreenCaptureImpl::RillScreenCaptureImpl(RillContext* context) : context_(context) {}

RillScreenCaptureImpl::~RillScreenCaptureImpl() {
    stopAndWait();
}

namespace {

// The longest a capture waits for a busy encoder beyond its own interval: the preview keeps
// moving even behind an encoder that stalls.
constexpr int64_t kLongestPacingUs = 500000;

// A black w × h picture in the rings' format: I420 (limited range) or BGRA.
std::vector<uint8_t> blackPicture(int w, int h, int format) {
    if (format != RILL_PIX_I420) return std::vector<uint8_t>(static_cast<size_t>(w) * h * 4, 0);
    std::vector<uint8_t> black(rill_i420_size(w, h), 128);
    std::fill(black.begin(), black.begin() + static_cast<size_t>(w) * h, 16);  // Y of black
    return black;
}

}  // namespace

int RillScreenCaptureImpl::prepareBuffers() {
    const int bytesPerSample = context_ && context_->config.video.bitDepth != 8 ? 2 : 1;
    if (!encoderRing_) {
        encoderRing_ = std::make_unique<RillVideoBuffer>(bytesPerSample);
        encoderRing_->makeFreshestSlot();
    }
    if (!previewRing_) previewRing_ = std::make_unique<RillVideoBuffer>(bytesPerSample);
    return 0;
}

int64_t RillScreenCaptureImpl::nextGrabUs(int64_t lastAttemptUs, int64_t captureCostUs, bool output) const {
    const int interval = frameInterval_.load();
    const int64_t due = lastAttemptUs + 1000 * static_cast<int64_t>(interval > 1 ? interval : 1);
    if (!output) return due;
    // A picture grabbed while the encoder is still busy would wait for it, growing older; one
    // grabbed so that it is ready when the encoder wants its next picture is the freshest the
    // encoder can show.
    int64_t freeAt = encoderRing_->consumerFreeAtUs();
    if (freeAt == 0) return due;
    // A picture still waiting is the encoder's next one: the encoder wants another only once it
    // has encoded that one too.
    if (encoderRing_->frameCount() > 0)
        freeAt = std::max(freeAt, rill_monotonic_us()) + encoderRing_->consumerCostUs();
    const int64_t paced = freeAt - captureCostUs;
    return paced > due ? std::min(paced, due + kLongestPacingUs) : due;
}

void RillScreenCaptureImpl::sleepUntil(int64_t dueUs) const {
    // In short steps, so that a stop is seen soon.
    for (int64_t now = rill_monotonic_us(); now < dueUs && loop_.load() == 1; now = rill_monotonic_us())
        std::this_thread::sleep_for(std::chrono::microseconds(std::min<int64_t>(dueUs - now, 20000)));
}

void RillScreenCaptureImpl::idleWithBlackPicture() {
    // A browser plays a stream's sound only once its video track has a picture: one black
    // picture of the configured size each time output is switched on (the encoder repeats
    // it on key-frame requests), nothing else until stopped.
    const int w = (context_ ? context_->config.video.width : 1280) & ~1;
    const int h = (context_ ? context_->config.video.height : 720) & ~1;
    const int format = context_ ? context_->config.video.videoEncoderFormat : RILL_PIX_I420;
    prepareBuffers();
    encoderRing_->initVideo(w, h, format);
    previewRing_->initVideo(w, h, format);
    std::vector<uint8_t> black = blackPicture(w, h, format);
    RillMediaFrame frame;
    frame.payload = black.data();
    frame.length = static_cast<int32_t>(black.size());
    previewRing_->putFrame(&frame);
    width_.store(w);
    height_.store(h);
    const int64_t timeBase = rill_monotonic_us();
    int32_t lastOutput = 0;
    while (loop_.load() == 1) {
        const int32_t output = output_.load();
        if (output == 1 && lastOutput == 0) {
            frame.pts = rill_monotonic_us() - timeBase;
            encoderRing_->putFrame(&frame);
        }
        lastOutput = output;
        sleepUntil(rill_monotonic_us() + 1000 * std::max(frameInterval_.load(), 20));
    }
    width_.store(0);
    height_.store(0);
}

void RillScreenCaptureImpl::captureLoop() {
    const RillCaptureLayer layer = rill_choose_capture_layer(
        rill_capture_layer_from_text(context_ ? context_->config.video.captureLayer : nullptr),
        getenv("XDG_SESSION_TYPE"), getenv("WAYLAND_DISPLAY"));
    rill_log_line(RILL_LOG_INFO, "screen capture through %s", rill_capture_layer_name(layer));
    std::unique_ptr<RillDesktopSource> source = rill_make_desktop_source(layer);
    RillDesktopSource& desktop = *source;
    // Wait for a display: each failed attempt is retried at the next tick, logged once. A
    // refusal is final: asking again would put the same question to the person again.
    bool failureLogged = false;
    RillDesktopSource::Open opened = RillDesktopSource::Open::Retry;
    while (loop_.load() == 1 && (opened = desktop.open(!failureLogged, [this] {
                                    return loop_.load() == 1;
                                })) == RillDesktopSource::Open::Retry) {
        failureLogged = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    if (opened == RillDesktopSource::Open::Refused) {
        rill_log_line(RILL_LOG_ERROR, "screen capture is off: viewers get sound with a black picture");
        refused_.store(true);
        if (context_ && context_->captureListener)
            context_->captureListener->onScreenCaptureOff(desktop.refusalKind(), desktop.failureText());
        idleWithBlackPicture();
        return;
    }
    if (loop_.load() != 1) return;

    const int w = desktop.width() & ~1, h = desktop.height() & ~1;
    const int format = context_ ? context_->config.video.videoEncoderFormat : RILL_PIX_I420;
    prepareBuffers();
    encoderRing_->initVideo(w, h, format);
    previewRing_->initVideo(w, h, format);
    width_.store(w);
    height_.store(h);
    rill_log_line(RILL_LOG_TRACE, "dwWidth=%d dwHeight=%d\n", w, h);

    std::vector<uint8_t> bgra(static_cast<size_t>(w) * h * 4);
    std::vector<uint8_t> i420(rill_i420_size(w, h));
    int64_t timeBase = -1;
    bool desktopSeen = false;  // a picture of the desktop itself went into the rings
    std::vector<uint8_t> placeholder;
    std::vector<uint8_t> pausedPicture;
    bool wasPaused = false;
    int32_t lastOutput = 0;
    int64_t lastAttemptUs = rill_monotonic_us();
    int64_t captureCostUs = 0;  // smoothed time from grab to a picture in the rings
    failureLogged = false;
    while (loop_.load() == 1) {
        sleepUntil(nextGrabUs(lastAttemptUs, captureCostUs, output_.load() == 1));
        if (loop_.load() != 1) break;
        lastAttemptUs = rill_monotonic_us();

        // Switching output on hands the current picture on even if nothing changed; so does a
        // resume.
        const int32_t output = output_.load();
        const bool paused = paused_.load();
        const bool resumed = wasPaused && !paused;
        const bool switchedOn = output == 1 && lastOutput == 0;
        const bool force = timeBase < 0 || switchedOn || resumed;
        lastOutput = output;
        if (paused && (!wasPaused || switchedOn)) {
            // The encoder repeats its last picture for key frames: the black one stands in for the
            // desktop until the resume.
            if (pausedPicture.empty()) pausedPicture = blackPicture(w, h, format);
            const int64_t now = rill_monotonic_us();
            if (timeBase < 0) timeBase = now;
            RillMediaFrame frame;
            frame.pts = now - timeBase;
            frame.payload = pausedPicture.data();
            frame.length = static_cast<int32_t>(pausedPicture.size());
            encoderRing_->putFrame(&frame);
            if (!wasPaused)
                rill_log_line(RILL_LOG_INFO, "sharing paused: viewers get a black picture and no sound");
        }
        if (resumed) rill_log_line(RILL_LOG_INFO, "sharing resumed");
        wasPaused = paused;
        const uint8_t* picture = nullptr;
        int stride = 0;
        const RillDesktopSource::Grab result =
            desktop.grab(bgra.data(), w, h, cursorDrawing_.load(), force, &picture, &stride);
        if (result == RillDesktopSource::Grab::Unchanged) {
            // A Wayland compositor sends no picture of a screen that has not changed since the cast
            // began (wlroots: a cast after the backend's first one gets only changes), and a
            // browser plays a stream's sound only once its video has a picture. So until the
            // desktop's first picture, switching output on hands a black one of the desktop's
            // size on: the viewer plays, sound included, and the first change replaces it.
            if (force && output == 1 && !desktopSeen && !paused) {
                if (placeholder.empty()) {
                    rill_log_line(
                        RILL_LOG_INFO,
                        "no picture of the desktop yet (nothing changed on it since the cast began): "
                        "viewers get a black picture until it changes");
                    placeholder = blackPicture(w, h, format);
                }
                const int64_t now = rill_monotonic_us();
                if (timeBase < 0) timeBase = now;
                RillMediaFrame frame;
                frame.pts = now - timeBase;
                frame.payload = placeholder.data();
                frame.length = static_cast<int32_t>(placeholder.size());
                encoderRing_->putFrame(&frame);
            }
            continue;
        }
        if (result == RillDesktopSource::Grab::Failed) {
            if (!failureLogged) rill_log_line(RILL_LOG_ERROR, "%s\n", desktop.failureText().c_str());
            failureLogged = true;
            continue;
        }
        failureLogged = false;
        desktopSeen = true;
        const int64_t now = rill_monotonic_us();
        if (timeBase < 0) timeBase = now;

        RillMediaFrame frame;
        frame.pts = now - timeBase;
        if (format == RILL_PIX_I420) {
            rill_bgra_to_i420(picture, stride, w, h, i420.data());
            frame.payload = i420.data();
            frame.length = static_cast<int32_t>(i420.size());
        } else {
            if (picture != bgra.data())
                for (int row = 0; row < h; ++row)
                    std::memcpy(bgra.data() + static_cast<size_t>(row) * w * 4,
                                picture + static_cast<size_t>(row) * stride, static_cast<size_t>(w) * 4);
            frame.payload = bgra.data();
            frame.length = static_cast<int32_t>(bgra.size());
        }
        previewRing_->putFrame(&frame);
        if (output == 1 && !paused) encoderRing_->putFrame(&frame);
        desktop.releasePicture();
        const int64_t cost = rill_monotonic_us() - lastAttemptUs;
        captureCostUs = captureCostUs == 0 ? cost : captureCostUs + (cost - captureCostUs) / 4;
    }
    width_.store(0);
    height_.store(0);
}
