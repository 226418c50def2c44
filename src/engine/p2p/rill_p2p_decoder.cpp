/*
 * Runs the receive side: one thread decodes the video frames of an input ring and another decodes
 * the audio frames, each keeping a decoder and a decoded ring per remote uid and attaching that
 * ring to the stream manager. Frames are copied out of the input ring into a scratch area, and
 * handleFrame creates decoders lazily: for video on the first parameter-set or key frame, for
 * audio on any frame. Drops asked for from other threads are queued under a mutex and applied by
 * the decoder thread itself at the top of each pass, so users_ is touched only by that thread.
 * RillP2pDecoder creates the two handle objects on demand, gives them their inputs, and stops them
 * before destroying them.
 */
#include "engine/p2p/rill_p2p_decoder.h"

#include <chrono>
#include <utility>

#include "base/rill_log.h"
#include "engine/core/rill_codec.h"
#include "engine/core/rill_context.h"
#include "engine/media/rill_h264_sps.h"
#include "engine/p2p/rill_stream_manager.h"

namespace {

// Logged (throttled like every error code) when a uid's pictures are refused for their size.
constexpr int kReceivedPictureTooLarge = 4010;

// How long a decoder thread sleeps on its doorbell at most. Frames, drops and stop ring it; the
// limit is only a backstop.
constexpr auto kLongestSleep = std::chrono::milliseconds(100);

// Swaps the queue out under the lock, so the caller works through the uids without holding the
// mutex and new drops land in an empty vector.
std::vector<int32_t> takeDrops(std::mutex& mutex, std::vector<int32_t>& drops) {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<int32_t> taken;
    taken.swap(drops);
    return taken;
}

}  // namespace

// ---- video ----

RillVideoDecoderHandles::RillVideoDecoderHandles(RillContext* context, RillStreamManager* streams,
                                                 std::function<std::unique_ptr<RillVideoDecoderI>()> create,
                                                 Listener* listener)
    : context_(context), streams_(streams), create_(std::move(create)), listener_(listener) {}

// The thread is joined first, so no pass can attach a ring while the rings are detached here; each
// ring leaves the stream manager before users_, and with it the ring, is destroyed.
RillVideoDecoderHandles::~RillVideoDecoderHandles() {
    stopAndWait();
    for (auto& entry : users_) streams_->setSynVideoRing(entry.first, nullptr);
}

// loop_ is cleared before the ring, so a thread woken by it sees 0 when it checks its loop
// condition.
void RillVideoDecoderHandles::stop() {
    loop_ = 0;
    bell()->ring();
}

// Returned as a shared_ptr, so the thread keeps the bell it waits on alive for the whole wait.
std::shared_ptr<RillWakeup> RillVideoDecoderHandles::bell() {
    return input_ ? input_->wakeup() : idle_;
}

// Queued rather than erased here because users_ belongs to the decoder thread; the ring wakes a
// sleeping thread so the drop is applied without waiting for the 100 ms limit.
void RillVideoDecoderHandles::dropUser(int32_t uid) {
    {
        std::lock_guard<std::mutex> lock(dropMutex_);
        drops_.push_back(uid);
    }
    bell()->ring();
}

// The key-frame timer and any refusal are forgotten even for a uid that has no decoder, so a uid
// that returns starts fresh; the ring is detached from the stream manager before erase destroys
// it.
void RillVideoDecoderHandles::dropQueued() {
    for (int32_t uid : takeDrops(dropMutex_, drops_)) {
        lastKeyFrameAsk_.erase(uid);
        refused_.erase(uid);
        auto it = users_.find(uid);
        if (it == users_.end()) continue;
        streams_->setSynVideoRing(uid, nullptr);
        users_.erase(it);
        rill_log_text(RILL_LOG_TRACE, "\nvideo decoder dropped,uid==%d\n", uid);
    }
    // Mirrors users_.size() for readers on other threads.
    userCount_ = static_cast<int32_t>(users_.size());
}

int RillVideoDecoderHandles::configuredCodec() const {
    return context_->config.video.videoDecoderType == RILL_VIDEO_H265 ? RILL_VIDEO_H265 : RILL_VIDEO_H264;
}

// Falls back to a discarding decoder when no factory is set or it returns null, so every stored
// user has a decoder. An init failure is only logged: the user is still stored and later frames
// still go to it. operator[] replaces any entry the uid already had.
RillVideoDecoderHandles::User* RillVideoDecoderHandles::createUser(int32_t uid, int codec) {
    User user;
    user.decoder = create_ ? create_() : std::make_unique<RillDiscardVideoDecoder>();
    if (!user.decoder) user.decoder = std::make_unique<RillDiscardVideoDecoder>();
    user.codec = codec;
    const int r = user.decoder->init(codec, context_->config.video.videoDecHwType);
    if (r != 0) rill_log_line(RILL_LOG_ERROR, "decode video init fail(%d)..uid===%d", r, uid);
    User& stored = users_[uid] = std::move(user);
    userCount_ = static_cast<int32_t>(users_.size());
    return &stored;
}

void RillVideoDecoderHandles::handleFrame(const RillMediaFrame& frame) {
    const int32_t uid = frame.uid;
    auto it = users_.find(uid);
    User* user = it == users_.end() ? nullptr : &it->second;

    if (frame.frameType == RILL_FRAME_PARAMETER_SETS) {
        // The sequence header's first byte tells the codec: 23 (0x17) is H.264.
        if (user == nullptr && refused_.count(uid) == 0)
            createUser(uid, frame.length > 0 && frame.payload[0] == 23 ? RILL_VIDEO_H264 : RILL_VIDEO_H265);
        return;
    }
    // Checked before the null-user branch, so a refused uid's key frame never creates a decoder.
    if (!pictureSizeAccepted(uid, user, frame)) return;
    // Pictures that cannot be decoded before a key frame: the peer's first key frame may have
    // come before this path existed (an outgoing session receives at once), and nothing else
    // would ever send another one.
    if (user == nullptr) {
        // A peer whose parameter sets only travel inside its key frames: its first key frame
        // sets up the decoder of the configured codec.
        if (frame.frameType != RILL_FRAME_KEY) return askForKeyFrame(uid);
        // For example, with videoDecoderType set to H.265 the first key frame creates an H.265
        // decoder; with any other value, H.264.
        user = createUser(uid, configuredCodec());
    }
    // A user created from parameter sets still waits here: each frame before its first key frame
    // is skipped and asks, throttled, for one.
    if (!user->sawKeyFrame) {
        if (frame.frameType != RILL_FRAME_KEY) return askForKeyFrame(uid);
        user->sawKeyFrame = true;
    }

    const int r = user->decoder->decode(&frame);
    // A result of 2 asks the listener directly, outside the 500 ms throttle of askForKeyFrame; -1
    // is not logged as a failure.
    if (r == 2 && listener_ != nullptr) listener_->onKeyFrameWanted(uid);
    if (r != 0 && r != -1) rill_log_line(RILL_LOG_ERROR, "decode video fail(%d)..uid===%d", r, uid);

    // The ring is made once, when the decoder first reports a positive size. If initVideo fails,
    // the ring is discarded and the next frame tries again; a size that does not fit drops the
    // decoder instead.
    if (!user->ring && user->decoder->width() > 0 && user->decoder->height() > 0) {
        if (!rill_received_picture_fits(user->decoder->width(), user->decoder->height()))
            return refuse(uid, user->decoder->width(), user->decoder->height());
        const RillVideoConfig& v = context_->config.video;
        // The constructor gets 1 for a bit depth of 8 and 2 for any other depth.
        auto ring = std::make_unique<RillVideoBuffer>(v.bitDepth == 8 ? 1 : 2);
        if (ring->initVideo(user->decoder->width(), user->decoder->height(), v.videoDecoderFormat) == 0) {
            rill_log_text(RILL_LOG_TRACE, "\nwidth==%d,height==%d,fps==%d\n", user->decoder->width(),
                          user->decoder->height(), v.frame);
            // The decoder and the stream manager get the ring before it moves into user; moving
            // the unique_ptr keeps the same object, so their pointers stay valid.
            user->decoder->setOutputBuffer(ring.get());
            streams_->setSynVideoRing(uid, ring.get());
            user->ring = std::move(ring);
        }
    }
}

// Only H.264 frames are inspected. For H.265, or an H.264 frame with no SPS (None), the answer is
// just whether the uid is refused now. A Fits verdict is the only way out of a refusal.
bool RillVideoDecoderHandles::pictureSizeAccepted(int32_t uid, const User* user,
                                                  const RillMediaFrame& frame) {
    const int codec = user != nullptr ? user->codec : configuredCodec();
    if (codec == RILL_VIDEO_H264) {
        RillSpsPicture picture;
        switch (rill_h264_frame_sps(frame.payload, frame.length, &picture)) {
            case RillSpsVerdict::TooLarge:
                refuse(uid, picture.width(), picture.height());
                return false;
            case RillSpsVerdict::Unreadable:
                refuse(uid, -1, -1);
                return false;
            case RillSpsVerdict::Fits:
                // erase returns 1 only when the uid had been refused, so the warning is logged
                // once per recovery.
                if (refused_.erase(uid) != 0)
                    rill_log_line(RILL_LOG_WARNING,
                                  "uid %d now sends %lldx%lld pictures: its video is taken again", uid,
                                  static_cast<long long>(picture.width()),
                                  static_cast<long long>(picture.height()));
                return true;
            case RillSpsVerdict::None:
                break;
        }
    }
    return refused_.count(uid) == 0;
}

// Erasing the user destroys the decoder before the ring it writes to. Unreadable passes -1 for
// both sides, which selects the first message.
void RillVideoDecoderHandles::refuse(int32_t uid, int64_t width, int64_t height) {
    auto it = users_.find(uid);
    if (it != users_.end()) {
        streams_->setSynVideoRing(uid, nullptr);
        users_.erase(it);
        userCount_ = static_cast<int32_t>(users_.size());
    }
    if (!refused_.insert(uid).second) return;  // one line when a stream turns refused
    if (width < 0)
        rill_log_error_code(kReceivedPictureTooLarge, "uid %d: picture size unreadable; its video is ignored",
                            uid);
    else
        rill_log_error_code(
            kReceivedPictureTooLarge,
            "uid %d: pictures of %lldx%lld exceed %d macroblocks or %d pixels a side; its video "
            "is ignored",
            uid, static_cast<long long>(width), static_cast<long long>(height),
            static_cast<int>(kRillMaxReceivedMacroblocks), static_cast<int>(kRillMaxReceivedSide));
}

// E.g. an ask at t=0 ms silences frames at 200 ms and 499 ms; at 500 ms the difference is no
// longer below the limit and it asks again. The time is recorded even without a listener.
void RillVideoDecoderHandles::askForKeyFrame(int32_t uid) {
    const auto now = std::chrono::steady_clock::now();
    auto it = lastKeyFrameAsk_.find(uid);
    if (it != lastKeyFrameAsk_.end() && now - it->second < std::chrono::milliseconds(500)) return;
    lastKeyFrameAsk_[uid] = now;
    if (listener_ != nullptr) listener_->onKeyFrameWanted(uid);
}

// One scratch area of kSlotBytes is reused for every frame. A failed take starts the pass over, so
// drops and the ring are checked again before the next frame.
void RillVideoDecoderHandles::run() {
    std::vector<uint8_t> area(RillVideoDecoderBuffer::kSlotBytes);
    while (loop_ == 1) {
        // Read before looking: a frame or drop that comes in between rings after it.
        const std::shared_ptr<RillWakeup> doorbell = bell();
        const uint64_t rings = doorbell->rings();
        dropQueued();
        if (input_ == nullptr || input_->frameCount() == 0) {
            doorbell->waitAfter(rings, kLongestSleep);
            continue;
        }
        RillMediaFrame frame;
        frame.payload = area.data();
        if (input_->takeFrameCopy(&frame, static_cast<int32_t>(area.size())) != 0) continue;
        handleFrame(frame);
    }
}

// ---- audio ----

RillAudioDecoderHandles::RillAudioDecoderHandles(
    RillContext* context, RillStreamManager* streams,
    std::function<std::unique_ptr<RillAudioDecoderI>(int32_t)> create)
    : context_(context), streams_(streams), create_(std::move(create)) {}

// Same order as the video side: join the thread, then detach each uid's buffer from the stream
// manager.
RillAudioDecoderHandles::~RillAudioDecoderHandles() {
    stopAndWait();
    for (auto& entry : users_) streams_->eraseSynBuffer(entry.first);
}

void RillAudioDecoderHandles::stop() {
    loop_ = 0;
    bell()->ring();
}

std::shared_ptr<RillWakeup> RillAudioDecoderHandles::bell() {
    return input_ ? input_->wakeup() : idle_;
}

// Queued for the decoder thread, which alone touches users_; the ring wakes it at once.
void RillAudioDecoderHandles::dropUser(int32_t uid) {
    {
        std::lock_guard<std::mutex> lock(dropMutex_);
        drops_.push_back(uid);
    }
    bell()->ring();
}

// eraseSynBuffer runs for every queued uid, even one that never had a decoder; the trace line only
// when one existed.
void RillAudioDecoderHandles::dropQueued() {
    for (int32_t uid : takeDrops(dropMutex_, drops_)) {
        streams_->eraseSynBuffer(uid);
        if (users_.erase(uid) != 0) rill_log_text(RILL_LOG_TRACE, "\naudio decoder dropped,uid==%d\n", uid);
    }
    userCount_ = static_cast<int32_t>(users_.size());
}

// A user is created on a uid's first frame of any kind. When init fails the decoder is reset to
// null but the user is still stored with its ring attached, so its later frames return without
// decoding and it is not retried.
void RillAudioDecoderHandles::handleFrame(const RillMediaFrame& frame) {
    const int32_t uid = frame.uid;
    auto it = users_.find(uid);
    if (it == users_.end()) {
        const RillAudioConfig& a = context_->config.audio;
        // The decoder follows the codec the peer's offer named for its audio; the configured
        // type only when the stream's codec is unknown.
        const int32_t codec = streams_->remoteAudioCodec(uid);
        // E.g. a negative remoteAudioCodec result, an unknown codec, falls back to the configured
        // audioDecoderType.
        const int32_t type = codec >= 0 ? codec : a.audioDecoderType;
        User user;
        user.decoder = create_ ? create_(type) : std::make_unique<RillDiscardAudioDecoder>();
        if (user.decoder && user.decoder->init(&a) != 0) {
            rill_log_line(RILL_LOG_ERROR, "decode audio init fail,uid=%d", uid);
            user.decoder.reset();
        }
        // The ring is made and attached even without a decoder, so each stored uid has a ring at
        // the stream manager.
        user.ring = std::make_unique<RillAudioPlayBuffer>();
        if (user.decoder) user.decoder->setOutputBuffer(user.ring.get());
        streams_->setSynAudioRing(uid, user.ring.get());
        it = users_.emplace(uid, std::move(user)).first;
        userCount_ = static_cast<int32_t>(users_.size());
    }
    if (!it->second.decoder) return;
    const int r = it->second.decoder->decode(&frame);
    // Only negative results count as failures.
    if (r < 0) rill_log_line(RILL_LOG_ERROR, "decode audio fail(%d),uid=%d,size=%d", r, uid, frame.length);
}

// The scratch area lives on this thread's stack, sized to one slot of the input ring.
void RillAudioDecoderHandles::run() {
    uint8_t area[RillAudioEncoderBuffer::kSlotBytes];
    while (loop_ == 1) {
        // Read before looking: a frame or drop that comes in between rings after it.
        const std::shared_ptr<RillWakeup> doorbell = bell();
        const uint64_t rings = doorbell->rings();
        dropQueued();
        if (input_ == nullptr || input_->frameCount() == 0) {
            doorbell->waitAfter(rings, kLongestSleep);
            continue;
        }
        RillMediaFrame frame;
        frame.payload = area;
        if (input_->takeFrameCopy(&frame, sizeof area) != 0) continue;
        handleFrame(frame);
        // Decoding fell behind: what is left is too old to be worth decoding.
        if (static_cast<int32_t>(input_->frameCount()) > context_->config.audio.audioPlayCacheNum)
            input_->reset();
    }
}

// ---- owner ----

RillP2pDecoder::RillP2pDecoder(RillContext* context, RillStreamManager* streams, RillDecoderFactory factory,
                               Listener* listener)
    : context_(context), streams_(streams), factory_(std::move(factory)), listener_(listener) {}

// stop() signals both threads first so they wind down together; each reset then waits for its own
// thread in the destructor.
RillP2pDecoder::~RillP2pDecoder() {
    stop();
    video_.reset();  // each waits for its thread
    audio_.reset();
}

// Calling it again keeps the existing object; the same holds for video.
void RillP2pDecoder::initAudioDecoding() {
    if (!audio_) audio_ = std::make_unique<RillAudioDecoderHandles>(context_, streams_, factory_.createAudio);
}

void RillP2pDecoder::initVideoDecoding() {
    if (!video_)
        video_ =
            std::make_unique<RillVideoDecoderHandles>(context_, streams_, factory_.createVideo, listener_);
}

// Reaches only the handles already created, so it must follow the init calls and precede the
// starts.
void RillP2pDecoder::setInputs(RillAudioEncoderBuffer* audio, RillVideoDecoderBuffer* video) {
    if (audio_) audio_->setInput(audio);
    if (video_) video_->setInput(video);
}

// -1 when audio decoding was never set up; otherwise the thread start's result.
int RillP2pDecoder::startAudio() {
    return audio_ ? audio_->start() : -1;
}

int RillP2pDecoder::startVideo() {
    return video_ ? video_->start() : -1;
}

// Both threads are told to stop; neither is waited for.
void RillP2pDecoder::stop() {
    if (audio_) audio_->stop();
    if (video_) video_->stop();
}

// Both threads queue the drop and apply it on their next pass.
void RillP2pDecoder::removeUser(int32_t uid) {
    if (video_) video_->dropUser(uid);
    if (audio_) audio_->dropUser(uid);
}
