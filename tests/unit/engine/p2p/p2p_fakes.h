// Fake transport sessions, packager, publisher and decoders for the session manager and the
// P2P handle, and a message recorder standing in for the host.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/rill_context.h"
#include "engine/p2p/rill_decoder_i.h"
#include "engine/p2p/rill_p2p_message_handle.h"
#include "engine/p2p/rill_p2p_publisher_i.h"
#include "engine/p2p/rill_p2p_rtc.h"
#include "engine/p2p/rill_rtc_session.h"
#include "engine/signal/rill_answer.h"

namespace p2ptest {

// Calls done, and if it is false checks the deadline and sleeps 1 ms before trying again. It
// returns false once more than ms milliseconds (3000 by default) have passed without done
// returning true, so callers wrap it in ASSERT_TRUE. A condition that is already true returns at
// once without sleeping.
template <typename F>
bool eventually(F&& done, int ms = 3000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// One packaged item as a session sent it.
struct Item {
    int32_t kind;  // 9 parameter sets, else the frame type
    std::vector<uint8_t> bytes;
    int64_t pts;
    // Compares all three fields, so a test can compare whole vectors of items with EXPECT_EQ.
    bool operator==(const Item& o) const { return kind == o.kind && bytes == o.bytes && pts == o.pts; }
};

// Logs each call except packAudio as a line of text in calls_, under its mutex, so a test can
// check the order of calls. It also keeps the last packed audio and video item, which FakeSession
// copies out when publishing. packVideoHeaders replaces the whole video item with kind 0 and pts
// 0, and setItemKind and setHeaderTime then patch that same item. The headers must therefore come
// before the kind and the time, or the patches are overwritten.
class FakePackager : public RillMediaPackagerI {
  public:
    void init(int32_t transType, int32_t sample, int32_t channel, int32_t audioEncoderType) override {
        log("init " + std::to_string(transType) + " " + std::to_string(sample) + " " +
            std::to_string(channel) + " " + std::to_string(audioEncoderType));
    }
    void setOutputMode(int32_t transType) override { log("mode " + std::to_string(transType)); }
    void packAudio(const RillMediaFrame& f) override {
        audio = Item{f.frameType, std::vector<uint8_t>(f.payload, f.payload + f.length), f.pts};
    }
    void packVideoHeaders(const uint8_t* bytes, int32_t length, int32_t codec) override {
        log("headers " + std::to_string(codec));
        video = Item{0, std::vector<uint8_t>(bytes, bytes + length), 0};
    }
    void setItemKind(int32_t kind) override {
        log("kind " + std::to_string(kind));
        video.kind = kind;
    }
    void setHeaderTime(int64_t pts) override {
        log("time " + std::to_string(pts));
        video.pts = pts;
    }
    void packVideo(const RillMediaFrame& f, int32_t codec) override {
        log("video " + std::to_string(codec));
        video = Item{f.frameType, std::vector<uint8_t>(f.payload, f.payload + f.length), f.pts};
    }
    // Returns a copy taken under the lock, so the test thread can read it while the send loop
    // keeps logging.
    std::vector<std::string> calls() {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }

    Item audio{}, video{};  // send loop only

  private:
    void log(const std::string& s) {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(s);
    }
    std::mutex mutex_;
    std::vector<std::string> calls_;
};

// What the test sees of one session; outlives the session object.
struct SessionState {
    // Copied from the factory's argument when the session is made; close and receive call its
    // listener, so that must be set.
    RillSessionInfo info;
    // Set by the test to end the handshake. isConnected and handshakeExpired read it, and
    // disconnect clears it.
    std::atomic<bool> connected{false};
    std::atomic<int64_t> lastReceivedUs{0};
    std::atomic<bool> disconnected{false};
    // Only has an effect while connected is false; see FakeSession::handshakeExpired.
    std::atomic<bool> handshakeExpired{false};
    std::atomic<bool> destroyed{false};
    std::atomic<int> keyFrameRequests{0};
    std::atomic<int64_t> estimateBps{0};  // what the session says its link carries
    // Runs inside each key-frame request, before it is counted; set before any can come.
    std::function<void()> duringKeyFrameRequest;
    // Read from config.rtc.sessionTimeout when the session is made, so later changes to the config
    // do not reach sessions that already exist.
    int64_t sessionTimeoutUs = 0;
    std::mutex mutex;
    // Guarded by mutex, because the send loop appends while the test reads through the copying
    // getters.
    std::vector<Item> video, audio;
    // For each video item, its place among all the video items every session was given.
    std::vector<int> videoTurns;
    std::shared_ptr<std::atomic<int>> videoTurn;  // shared by the sessions of one factory
    std::vector<int32_t> configUids;
    std::vector<std::string> notices;     // what its page was told, in order
    std::atomic<bool> noticeHeard{true};  // whether the page acknowledges the latest notice

    std::vector<std::string> noticesSoFar() {
        std::lock_guard<std::mutex> lock(mutex);
        return notices;
    }
    std::string lastNotice() {
        std::lock_guard<std::mutex> lock(mutex);
        return notices.empty() ? std::string() : notices.back();
    }

    std::vector<Item> videoItems() {
        std::lock_guard<std::mutex> lock(mutex);
        return video;
    }
    std::vector<int> videoTurnsSoFar() {
        std::lock_guard<std::mutex> lock(mutex);
        return videoTurns;
    }
    std::vector<Item> audioItems() {
        std::lock_guard<std::mutex> lock(mutex);
        return audio;
    }
    // Reports an alert to the listener, as a transport closing the session would.
    void close(const char* type, const char* description) {
        info.listener->onSessionAlert(info.uid, type, description);
    }
    // The frame points into the local bytes vector, so its payload is valid only during the
    // listener call.
    void receive(bool isVideo, int32_t frameType, std::vector<uint8_t> bytes) {
        RillMediaFrame f;
        f.uid = info.uid;
        f.frameType = frameType;
        f.payload = bytes.data();
        f.length = static_cast<int32_t>(bytes.size());
        if (isVideo)
            info.listener->onReceivedVideo(f);
        else
            info.listener->onReceivedAudio(f);
    }
};

// Direction from the offer's attribute lines (the last one wins); "BROKEN" fails as a bad SDP.
class FakeSession : public RillRtcSession {
  public:
    explicit FakeSession(std::shared_ptr<SessionState> state) : s_(std::move(state)) {}
    // destroyed lives in the shared state, so a test can see that the session object was freed
    // after the object itself is gone.
    ~FakeSession() override { s_->destroyed = true; }
    int32_t init() override { return 0; }
    // Puts the session's local port into the answer, so a reply shows which port the session got.
    // The port has at most five digits, so it fits the 64-byte buffer.
    int32_t makeAnswer(char* reply, size_t replySize) override {
        char sdp[64];
        std::snprintf(sdp, sizeof sdp, "v=0\\r\\nport=%d\\r\\n", s_->info.localPort);
        rill::makeAnswerResponse(sdp, reply, replySize);
        return 0;
    }
    int32_t setRemote(const char* offer, size_t) override {
        std::string o(offer);
        // Any offer containing BROKEN fails with 5012, and the direction is left unchanged.
        if (o.find("BROKEN") != std::string::npos) return 5012;
        // rfind gives each attribute's last place, and the attribute found furthest into the text
        // wins. For example, "a=recvonly ... a=sendonly" gives 0. If none of the three appears,
        // direction_ keeps its earlier value, 2 at first. The >= lets a match at offset 0 count.
        size_t best = 0;
        for (auto [text, dir] :
             {std::pair<const char*, int>{"a=sendonly", 0}, {"a=recvonly", 1}, {"a=sendrecv", 2}}) {
            size_t at = o.rfind(text);
            if (at != std::string::npos && at >= best) {
                best = at;
                direction_ = dir;
            }
        }
        // Mirrored into the shared state so the test can read the direction the offer chose.
        s_->info.direction = direction_;
        return 0;
    }
    int32_t direction() const override { return direction_; }
    void stop() override {}
    int32_t connectServer() override { return 0; }
    void disconnect() override {
        s_->disconnected = true;
        s_->connected = false;
    }
    bool isConnected() override { return s_->connected; }
    // Alive while nowUs is before lastReceivedUs + sessionTimeoutUs. With both at 0, any nowUs of
    // 0 or more counts as dead.
    bool isAlive(int64_t nowUs) override { return nowUs < s_->lastReceivedUs + s_->sessionTimeoutUs; }
    // Ignores the time. It is true only while the test has set the flag and the session is not
    // connected.
    bool handshakeExpired(int64_t) override { return !s_->connected && s_->handshakeExpired; }
    // The cast requires the packager to be a FakePackager, as the factory's createPackager makes.
    // The shared videoTurn counter numbers the video items across all sessions of one factory. For
    // example, two sessions served alternately record turns 0, 2, … and 1, 3, ….
    int32_t publishVideo(const RillMediaPackagerI& p) override {
        std::lock_guard<std::mutex> lock(s_->mutex);
        s_->video.push_back(static_cast<const FakePackager&>(p).video);
        s_->videoTurns.push_back((*s_->videoTurn)++);
        return 0;
    }
    int32_t publishAudio(const RillMediaPackagerI& p) override {
        std::lock_guard<std::mutex> lock(s_->mutex);
        s_->audio.push_back(static_cast<const FakePackager&>(p).audio);
        return 0;
    }
    int32_t notifyMediaConfig(RillMediaConfigRecord* r) override {
        std::lock_guard<std::mutex> lock(s_->mutex);
        s_->configUids.push_back(r->uid);
        return 0;
    }
    int64_t estimatedBitrateBps() const override { return s_->estimateBps; }
    void setNotice(const std::string& text) override {
        std::lock_guard<std::mutex> lock(s_->mutex);
        s_->notices.push_back(text);
    }
    bool noticeDelivered() const override { return s_->noticeHeard; }
    // Only kind 0, a key-frame request, is counted. The hook runs before the increment, so inside
    // it keyFrameRequests still shows the earlier count.
    int32_t sendRequest(int32_t kind) override {
        if (kind != 0) return 0;
        if (s_->duringKeyFrameRequest) s_->duringKeyFrameRequest();
        ++s_->keyFrameRequests;
        return 0;
    }

  private:
    std::shared_ptr<SessionState> s_;
    // Starts at 2, matching a=sendrecv, until setRemote finds an attribute.
    int32_t direction_ = 2;
};

class FakeSessionFactory : public RillRtcSessionFactory {
  public:
    // Each session gets a new shared state, added in order of creation, so session(i) is the i-th
    // session made. The state outlives the session because the factory keeps its own shared_ptr.
    std::unique_ptr<RillRtcSession> createSession(RillContext* context,
                                                  const RillSessionInfo& info) override {
        auto state = std::make_shared<SessionState>();
        state->info = info;
        state->videoTurn = videoTurn_;
        state->sessionTimeoutUs = context->config.rtc.sessionTimeout;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            states_.push_back(state);
        }
        return std::make_unique<FakeSession>(state);
    }
    // packager is a non-owning pointer to the most recently made packager; the returned unique_ptr
    // owns it.
    std::unique_ptr<RillMediaPackagerI> createPackager() override {
        auto p = std::make_unique<FakePackager>();
        packager = p.get();
        return p;
    }
    std::vector<std::shared_ptr<SessionState>> sessions() {
        std::lock_guard<std::mutex> lock(mutex_);
        return states_;
    }
    // at throws std::out_of_range when fewer than i + 1 sessions exist.
    std::shared_ptr<SessionState> session(size_t i) { return sessions().at(i); }

    std::atomic<FakePackager*> packager{nullptr};

  private:
    std::mutex mutex_;
    std::vector<std::shared_ptr<SessionState>> states_;
    // One counter per factory, copied into every state it makes; see publishVideo.
    std::shared_ptr<std::atomic<int>> videoTurn_ = std::make_shared<std::atomic<int>>(0);
};

// Counts every call; owns the encoded rings and the parameter-set record it attaches.
class FakePublisher : public RillP2pPublisherI {
  public:
    // The top rung's record, handed over by attachToSessions with setsLength as its length.
    static constexpr uint8_t kSets[6] = {0x17, 0, 0, 0, 0, 0x01};

    // The ring sizes are read from the context here, so the config (configureForTest gives 8 and
    // 10) must be set before the publisher is made.
    explicit FakePublisher(RillContext* context)
        : audioRing(context->config.audio.audioCacheNum), videoRing(context->config.video.evideoCacheNum) {}
    void setCaptureKind(int32_t kind) override { captureKind = kind; }
    void initScreenCapture() override { ++initScreen; }
    int32_t initAudioCapture() override {
        ++initAudioCaptureCalls;
        return audioCaptureResult;
    }
    void initAudioEncoder() override { ++initAudioEncoderCalls; }
    void initVideoEncoder() override { ++initVideoEncoderCalls; }
    // Resets the rings on each attach, so a second attach starts empty. It hands over pointers to
    // its own members, so the publisher must outlive the sessions that use them. With ladder set,
    // the rungs go in the order top then low, so rung index 0 is videoRing and 1 is lowRing,
    // matching pushVideo and requestRungKeyFrame.
    void attachToSessions(RillP2pRtc& sessions) override {
        ++attachCalls;
        audioRing.reset();
        videoRing.reset();
        sessions.setEncodedAudioRing(&audioRing);
        sessions.setEncodedVideoRing(&videoRing);
        if (withRecord) sessions.setParameterSetRecord(kSets, &setsLength);
        if (ladder) {
            lowRing.reset();
            RillVideoRungOutput top, low;
            top.ring = &videoRing;
            top.parameterSets = kSets;
            top.parameterSetsLength = &setsLength;
            top.kbps = 8000;
            low.ring = &lowRing;
            low.parameterSets = kLowSets;
            low.parameterSetsLength = &lowSetsLength;
            low.kbps = 400;
            low.fps = 10;
            sessions.setVideoRungs({top, low});
        }
    }
    void startAudioEncoder() override { ++startAudioEncoderCalls; }
    void startVideoEncoder() override { ++startVideoEncoderCalls; }
    void enableAudioOutput() override { ++enableAudioCalls; }
    void enableVideoOutput() override { ++enableVideoCalls; }
    // Shares keyFrameRequests with rung 0, so a plain request and a top-rung request count the
    // same way.
    void requestKeyFrame(int32_t kind) override {
        if (kind == 0) ++keyFrameRequests;
    }
    void requestRungKeyFrame(size_t rung) override {
        if (rung == 0) ++keyFrameRequests;
        if (rung == 1) ++lowKeyFrameRequests;
    }
    void setWatchedRungs(uint32_t mask) override { watchedRungs = mask; }
    void setPaused(bool p) override { paused = p; }
    void stop() override { ++stopCalls; }

    // Rung 0 goes to videoRing and any other number goes to lowRing.
    void pushVideo(int32_t frameType, std::vector<uint8_t> bytes, int64_t pts, size_t rung = 0) {
        RillMediaFrame f;
        f.frameType = frameType;
        f.payload = bytes.data();
        f.length = static_cast<int32_t>(bytes.size());
        f.pts = pts;
        (rung == 0 ? videoRing : lowRing).putFrame(&f);
    }
    void pushAudio(std::vector<uint8_t> bytes, int64_t pts) {
        RillMediaFrame f;
        f.payload = bytes.data();
        f.length = static_cast<int32_t>(bytes.size());
        f.pts = pts;
        audioRing.putFrame(&f);
    }

    RillAudioEncoderBuffer audioRing;
    RillVideoEncoderBuffer videoRing;
    // ladder: a second, lower rung (400 kbit/s under the top rung's 8,000) with its own ring and
    // parameter sets.
    static constexpr uint8_t kLowSets[6] = {0x17, 0, 0, 0, 0, 0x02};
    bool ladder = false;
    // A fixed size of 10, not taken from the config.
    RillVideoEncoderBuffer lowRing{10};
    int32_t lowSetsLength = sizeof kLowSets;
    std::atomic<int> lowKeyFrameRequests{0};
    std::atomic<uint32_t> watchedRungs{0};
    std::atomic<bool> paused{false};
    // When false, attachToSessions gives the sessions no parameter-set record.
    bool withRecord = true;
    int32_t setsLength = sizeof kSets;
    // Returned by initAudioCapture; set it to a nonzero value before the call to make capture
    // fail.
    int32_t audioCaptureResult = 0;
    std::atomic<int> captureKind{0}, initScreen{0}, initAudioCaptureCalls{0}, initAudioEncoderCalls{0},
        initVideoEncoderCalls{0}, attachCalls{0}, startAudioEncoderCalls{0}, startVideoEncoderCalls{0},
        enableAudioCalls{0}, enableVideoCalls{0}, keyFrameRequests{0}, stopCalls{0};
};

// Shared by a test and the decoders it hands out.
struct DecoderLog {
    std::mutex mutex;
    std::vector<int> initCodecs;
    std::vector<int32_t> decodedUids;
    std::atomic<int> result{0};  // what decode returns
    // Returned by the width() and height() of every decoder that shares this log.
    std::atomic<int> width{0}, height{0};
    std::atomic<int> audioDecodes{0};

    std::vector<int> codecs() {
        std::lock_guard<std::mutex> lock(mutex);
        return initCodecs;
    }
    size_t decodes() {
        std::lock_guard<std::mutex> lock(mutex);
        return decodedUids.size();
    }
};

class FakeVideoDecoder : public RillVideoDecoderI {
  public:
    explicit FakeVideoDecoder(std::shared_ptr<DecoderLog> log) : log_(std::move(log)) {}
    int init(int codec, int) override {
        std::lock_guard<std::mutex> lock(log_->mutex);
        log_->initCodecs.push_back(codec);
        return 0;
    }
    void setOutputBuffer(RillVideoBuffer* ring) override { output_ = ring; }
    // Records the frame's uid and returns the log's result; it never writes a picture to output_.
    int decode(const RillMediaFrame* frame) override {
        std::lock_guard<std::mutex> lock(log_->mutex);
        log_->decodedUids.push_back(frame->uid);
        return log_->result;
    }
    int width() const override { return log_->width; }
    int height() const override { return log_->height; }

  private:
    std::shared_ptr<DecoderLog> log_;
    RillVideoBuffer* output_ = nullptr;
};

class FakeAudioDecoder : public RillAudioDecoderI {
  public:
    explicit FakeAudioDecoder(std::shared_ptr<DecoderLog> log) : log_(std::move(log)) {}
    int init(const RillAudioConfig*) override { return 0; }
    void setOutputBuffer(RillAudioBuffer*) override {}
    int decode(const RillMediaFrame*) override {
        ++log_->audioDecodes;
        return 0;
    }

  private:
    std::shared_ptr<DecoderLog> log_;
};

// Every decoder made shares the one log; the audio creator ignores its argument.
inline RillDecoderFactory fakeDecoders(const std::shared_ptr<DecoderLog>& log) {
    RillDecoderFactory f;
    f.createVideo = [log] { return std::make_unique<FakeVideoDecoder>(log); };
    f.createAudio = [log](int32_t) { return std::make_unique<FakeAudioDecoder>(log); };
    return f;
}

// A context with the program's media values and no network port of its own.
inline void configureForTest(RillContext& c) {
    // rtcLocalPort 20000 is the first session port, so the offer-caps test expects 20000, 20001
    // and so on unless it overwrites the value afterwards.
    c.config.sys.transType = 2;
    c.config.sys.httpPort = 0;  // the signalling server takes any free port
    c.config.sys.rtcLocalPort = 20000;
    c.config.audio.sample = 48000;
    c.config.audio.channel = 2;
    c.config.audio.audioEncoderType = 3;
    c.config.audio.audioCacheNum = 8;
    c.config.video.evideoCacheNum = 10;
    c.config.enc.createMeta = true;
}

// Records messages 6 and 7 as the host would see them.
class MessageRecorder : public RillSysMessageHandleI {
  public:
    void onMessageHandled(const RillSysMessageRecord& m, int32_t result) override {
        std::lock_guard<std::mutex> lock(mutex_);
        seen_.push_back({m.type, m.uid, result});
    }
    struct Seen {
        int32_t type, uid, result;
    };
    std::vector<Seen> seen() {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }
    // Counts over a copy, so the lock is not held while counting.
    int count(int32_t type) {
        int n = 0;
        for (auto& s : seen())
            if (s.type == type) ++n;
        return n;
    }

  private:
    std::mutex mutex_;
    std::vector<Seen> seen_;
};

// A running message queue that reports to a recorder: the current handle of the process.
struct MessageQueue {
    MessageRecorder recorder;
    // recorder is declared first, so it is built before handle and destroyed after it, and the
    // handle never points at a recorder that is gone.
    RillP2pMessageHandle handle{nullptr, nullptr, &recorder};
    // Starts the loop and polls, for up to 3000 ms, until the handle reports that it is looping.
    MessageQueue() {
        handle.start();
        eventually([&] { return handle.isLooping(); });
    }
};

}  // namespace p2ptest
