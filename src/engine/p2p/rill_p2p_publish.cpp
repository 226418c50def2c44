/*
 * Builds the publish pipeline lazily: the capture owner and the push encoder are created on first
 * use, and each init step sets its own flag so that a repeat call returns at once.
 * initVideoEncoder waits for the screen capture to learn the desktop size and then gives the
 * encoder its video section. attachToSessions empties the encoded rings and gives the session
 * manager one output per rung. It also keeps that manager, so a viewer's key-frame request reaches
 * the rung that viewer watches. stop only asks threads to stop; the destructor does the same, then
 * destroys the encoder before the capture.
 */
#include "engine/p2p/rill_p2p_publish.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include "base/rill_ini_impl.h"
#include "base/rill_log.h"
#include "engine/p2p/rill_p2p_caputre_screen.h"
#include "engine/p2p/rill_p2p_factory.h"
#include "engine/p2p/rill_p2p_rtc.h"

namespace {

// Whether "rill_config.ini" in the working directory sets `key` in its video section.
bool configSetsVideoKey(const char* key) {
    // Any filesystem error, or a missing file, counts as the key not being set.
    std::error_code error;
    const std::filesystem::path path = std::filesystem::current_path(error) / "rill_config.ini";
    if (error || !std::filesystem::exists(path, error)) return false;
    char value[32];
    // The key counts as set only when readSectionValue returns exactly 1; the value read into the
    // scratch buffer is not used.
    return RillIniImpl(path.c_str()).readSectionValue("video", key, value, sizeof(value)) == 1;
}

}  // namespace

// videoInfo_ starts as the context's video section; initVideoEncoder reloads it from the context
// before adjusting it.
RillP2pPublish::RillP2pPublish(RillContext* context) : context_(context), videoInfo_(context->config.video) {}

RillP2pPublish::~RillP2pPublish() {
    if (capture_) capture_->stopAll();
    if (pushEncoder_) pushEncoder_->stopEncoders();
    pushEncoder_.reset();
    capture_.reset();
}

// Creates the capture owner if none exists yet, so a pause asked before any capture still reaches
// a capture object.
void RillP2pPublish::setPaused(bool paused) {
    ensureCapture();
    capture_->setScreenPaused(paused);
}

void RillP2pPublish::ensureCapture() {
    if (!capture_) capture_ = RillP2pFactory::createCapture(context_);
}

void RillP2pPublish::ensurePushEncoder() {
    if (!pushEncoder_) pushEncoder_ = std::make_unique<RillPushEncoder>(context_);
}

// screenCaptured_ is set even when initScreen fails, so a later call does not try again.
void RillP2pPublish::initScreenCapture() {
    if (screenCaptured_) return;
    ensureCapture();
    capture_->initScreen();  // a failure is logged there; the thread is started anyway
    capture_->startScreenThread();
    screenCaptured_ = 1;
}

// On failure audioCaptured_ stays 0 and no audio thread starts, so a later call tries the device
// again.
int32_t RillP2pPublish::initAudioCapture() {
    if (audioCaptured_) return 0;
    ensureCapture();
    const int32_t result = capture_->initAudio(0);
    // Written whatever the threshold: on a PC without a sound server this line explains the
    // missing sound.
    if (result != 0) return rill_log_error_code(result, "init audioCapture fail");
    capture_->startAudioThread();
    audioCaptured_ = 1;
    return 0;
}

// If the encoder cannot be opened, audioEncoderReady_ stays 0: encodedAudioRing then returns null
// and a later call retries. Without a capture owner the encoder gets no input ring.
void RillP2pPublish::initAudioEncoder() {
    if (audioEncoderReady_) return;
    ensurePushEncoder();
    if (pushEncoder_->initAudioEncoder() != 0) {
        rill_log_line(RILL_LOG_ERROR, "audio encoder cannot be opened");
        return;
    }
    if (capture_) pushEncoder_->setAudioInput(capture_->audioRing());
    audioEncoderReady_ = 1;
}

void RillP2pPublish::initVideoEncoder() {
    if (videoEncoderReady_) return;
    ensurePushEncoder();
    // The desktop size is known once the capture thread has opened the display.
    auto* screen = dynamic_cast<RillP2pCaputreScreen*>(capture_.get());
    RillScreenCaptureImpl* capture = screen ? screen->screenCapture() : nullptr;
    // Polls every 10 ms for at most 3 s. If the width is still 0 after that, the configured sizes
    // stay as they are.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (capture && capture->captureWidth() == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    videoInfo_ = context_->config.video;
    if (capture && capture->captureWidth() > 0) {
        videoInfo_.width = capture->captureWidth();
        videoInfo_.height = capture->captureHeight();
        // The desktop size replaces the coded size unless the config file sets both outWidth and
        // outHeight; one key alone is not enough. For example, a 1366x768 desktop with neither key
        // set is encoded at 1366x768.
        if (!configSetsVideoKey("outWidth") || !configSetsVideoKey("outHeight")) {
            videoInfo_.outWidth = videoInfo_.width;
            videoInfo_.outHeight = videoInfo_.height;
        }
    }
    // 4:2:0 pictures need even sizes
    videoInfo_.outWidth &= ~1;
    videoInfo_.outHeight &= ~1;
    // The top rung has no ceiling: x264 meets one by encoding rows again, which on a busy desktop
    // cost the shared encoding about 60 % more CPU (bench_ladder_cost), and a viewer whose link
    // cannot carry the top rung moves down instead. topRate stays what the top rung is taken to
    // need until its own rate is known.
    videoInfo_.maxRate = 0;
    rill_log_line(RILL_LOG_INFO, "video %dx%d encoded as %dx%d", videoInfo_.width, videoInfo_.height,
                  videoInfo_.outWidth, videoInfo_.outHeight);
    pushEncoder_->setVideoInfo(&videoInfo_);
    pushEncoder_->initVideoEncoder();
    if (capture_) pushEncoder_->setVideoInput(capture_->screenEncoderRing());
    videoEncoderReady_ = 1;
}

// Empties the audio ring and each rung's ring; a rung without a ring is skipped.
void RillP2pPublish::resetEncodedRings() {
    if (!pushEncoder_) return;
    if (pushEncoder_->encodedAudioRing()) pushEncoder_->encodedAudioRing()->reset();
    for (size_t r = 0; r < pushEncoder_->videoRungs().size(); ++r)
        if (RillVideoEncoderBuffer* ring = pushEncoder_->encodedVideoRing(r)) ring->reset();
}

RillAudioEncoderBuffer* RillP2pPublish::encodedAudioRing() {
    // The audio ring is offered only once the audio encoder has opened, so after a failed open the
    // session manager gets no audio.
    return pushEncoder_ && audioEncoderReady_ ? pushEncoder_->encodedAudioRing() : nullptr;
}

RillVideoEncoderBuffer* RillP2pPublish::encodedVideoRing() {
    return pushEncoder_ ? pushEncoder_->encodedVideoRing() : nullptr;
}

RillVideoMeta* RillP2pPublish::videoMeta() {
    return pushEncoder_ ? pushEncoder_->videoMeta() : nullptr;
}

// Rung 0 gets fps 0 (which the session manager logs as every picture) and takes its rate from the
// ladder config's first rung, because its own maxRate was set to 0. Lower rungs report their frame
// rate and maxRate. parameterSets point into the rung's meta record, so the length is read when a
// key frame goes out, not here.
void RillP2pPublish::attachToSessions(RillP2pRtc& sessions) {
    resetEncodedRings();
    sessions.setEncodedAudioRing(encodedAudioRing());
    std::vector<RillVideoRungOutput> rungs;
    const size_t count = pushEncoder_ ? pushEncoder_->videoRungs().size() : 0;
    for (size_t r = 0; r < count; ++r) {
        const RillVideoConfig& v = pushEncoder_->videoRungs()[r];
        RillVideoRungOutput out;
        out.ring = pushEncoder_->encodedVideoRing(r);
        if (RillVideoMeta* meta = pushEncoder_->videoMeta(r)) {
            out.parameterSets = meta->sequenceHeader;
            out.parameterSetsLength = &meta->sequenceHeaderLength;
        }
        out.width = v.outWidth;
        out.height = v.outHeight;
        out.fps = r == 0 ? 0 : v.frame;
        out.kbps = r == 0 ? context_->config.ladder.rung[0].kbps : v.maxRate;
        rungs.push_back(out);
    }
    sessions.setVideoRungs(rungs);
    // Until this is set, onSendRequest aims every viewer's request at rung 0.
    sessions_ = &sessions;
}

// Kinds 3 and above are ignored and the value argument is unused. Looking up the rung scans the
// session list under its lock.
void RillP2pPublish::onSendRequest(int32_t uid, int32_t /*value*/, int32_t kind) {
    if (kind >= 3 || !pushEncoder_) return;
    // A viewer's request is for the rung it watches.
    pushEncoder_->requestKeyFrame(sessions_ ? sessions_->videoRungOf(uid) : 0, kind);
}

// Asks for a key frame of kind 0 on the given rung.
void RillP2pPublish::requestRungKeyFrame(size_t rung) {
    if (pushEncoder_) pushEncoder_->requestKeyFrame(rung, 0);
}

void RillP2pPublish::setWatchedRungs(uint32_t mask) {
    if (pushEncoder_) pushEncoder_->setWatchedRungs(mask);
}

void RillP2pPublish::requestKeyFrame(int32_t kind) {
    if (pushEncoder_) pushEncoder_->requestKeyFrame(kind);
}

void RillP2pPublish::enableAudioOutput() {
    if (capture_) capture_->enableAudioOutput();
}

void RillP2pPublish::enableVideoOutput() {
    if (capture_) capture_->enableScreenOutput();
}

void RillP2pPublish::startAudioEncoder() {
    if (pushEncoder_) pushEncoder_->startAudioEncoder();
}

void RillP2pPublish::startVideoEncoder() {
    if (pushEncoder_) pushEncoder_->startVideoEncoder();
}

// The capture owner and encoder objects stay alive, so the destructor later repeats these calls
// and then destroys them.
void RillP2pPublish::stop() {
    if (capture_) capture_->stopAll();
    if (pushEncoder_) pushEncoder_->stopEncoders();
}
