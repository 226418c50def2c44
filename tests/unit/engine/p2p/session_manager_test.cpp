// The session manager and the P2P handle together, with fake sessions, packager and publisher.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/p2p/rill_p2p_handle_impl.h"
#include "p2p_fakes.h"

namespace {

using namespace p2ptest;

const char* const kRecvOnly =
    "v=0\nm=audio 9 UDP/TLS/RTP/SAVPF 111\na=recvonly\nm=video 9 UDP/TLS/RTP/SAVPF 96\na=recvonly\n";
const char* const kSendRecv =
    "v=0\nm=audio 9 UDP/TLS/RTP/SAVPF 111\na=sendrecv\nm=video 9 UDP/TLS/RTP/SAVPF 96\na=sendrecv\n";

const std::vector<uint8_t> kKey = {0, 0, 0, 1, 0x65, 0x88};
const std::vector<uint8_t> kDelta1 = {0, 0, 0, 1, 0x41, 0x01};
const std::vector<uint8_t> kDelta2 = {0, 0, 0, 1, 0x41, 0x02};

class P2pHandleTest : public ::testing::Test {
  protected:
    P2pHandleTest() { configureForTest(context); }

    void makeHandle(bool hasAudio = true) {
        RillP2pParts parts;
        parts.createPublisher = [this](RillContext* c) {
            auto p = std::make_unique<FakePublisher>(c);
            p->withRecord = withRecord;
            p->audioCaptureResult = audioCaptureResult;
            publisher = p.get();
            return p;
        };
        parts.sessions = factory;
        parts.decoders = fakeDecoders(decoderLog);
        parts.rtcOptions = options;
        handle = std::make_unique<RillP2pHandleImpl>(hasAudio, &context, nullptr, parts);
        handle->setMessagePoster(&messages.handle);
    }

    int32_t offer(const char* sdp, std::string* replyOut = nullptr) {
        std::vector<char> reply(rill::kHttpReplySize, 0);
        int32_t r = handle->acceptOffer("10.213.0.2", sdp, reply.data(), reply.size());
        if (replyOut) *replyOut = reply.data();
        return r;
    }

    RillP2pRtc& rtc() { return *handle->sessionManager(); }

    // Waits until every listed session has at least n video items.
    bool videoArrived(const std::vector<std::shared_ptr<SessionState>>& sessions, size_t n) {
        return eventually([&] {
            for (auto& s : sessions)
                if (s->videoItems().size() < n) return false;
            return true;
        });
    }

    RillContext context;
    std::shared_ptr<FakeSessionFactory> factory = std::make_shared<FakeSessionFactory>();
    std::shared_ptr<DecoderLog> decoderLog = std::make_shared<DecoderLog>();
    RillP2pRtcOptions options;
    bool withRecord = true;
    int32_t audioCaptureResult = 0;
    std::atomic<int64_t> now{1000};  // the injected clock; outlives the handle's timer
    MessageQueue messages;
    FakePublisher* publisher = nullptr;
    std::unique_ptr<RillP2pHandleImpl> handle;  // last: goes first
};

TEST_F(P2pHandleTest, ThreeRecvonlyViewersGetTheSameFramesAndNoReceiveMessages) {
    makeHandle();
    for (int i = 0; i < 3; ++i) ASSERT_EQ(0, offer(kRecvOnly));
    auto sessions = factory->sessions();
    ASSERT_EQ(3u, sessions.size());
    for (auto& s : sessions) {
        EXPECT_EQ(RILL_DIR_PEER_RECEIVES, s->info.direction);
        s->connected = true;
    }

    publisher->pushVideo(RILL_FRAME_KEY, kKey, 100);
    publisher->pushAudio({7, 7, 7}, 100);
    publisher->pushVideo(RILL_FRAME_ORDINARY, kDelta1, 200);
    publisher->pushVideo(RILL_FRAME_ORDINARY, kDelta2, 300);
    ASSERT_TRUE(videoArrived(sessions, 4));
    ASSERT_TRUE(eventually([&] { return sessions[2]->audioItems().size() == 1; }));

    const std::vector<Item> expected = {
        {RILL_FRAME_PARAMETER_SETS, std::vector<uint8_t>(FakePublisher::kSets, FakePublisher::kSets + 6),
         100},
        {RILL_FRAME_KEY, kKey, 100},
        {RILL_FRAME_ORDINARY, kDelta1, 200},
        {RILL_FRAME_ORDINARY, kDelta2, 300}};
    for (auto& s : sessions) {
        EXPECT_EQ(expected, s->videoItems());
        ASSERT_EQ(1u, s->audioItems().size());
        EXPECT_EQ((std::vector<uint8_t>{7, 7, 7}), s->audioItems()[0].bytes);
    }
    // One encoder set-up, one key frame per viewer, no receive path.
    EXPECT_EQ(1, publisher->initVideoEncoderCalls);
    EXPECT_EQ(1, publisher->enableVideoCalls);
    EXPECT_EQ(3, publisher->keyFrameRequests);
    EXPECT_EQ(nullptr, handle->decoder());
    EXPECT_EQ(0, rtc().receivingCount());
    EXPECT_EQ(3u, handle->streams().receivingPeers().size());
    EXPECT_TRUE(handle->streams().sendingPeers().empty());

    sessions[1]->close("warning", "CN");
    // The list shrinks before the removed session's teardown has finished: wait for both.
    ASSERT_TRUE(eventually([&] { return rtc().sessionCount() == 2 && sessions[1]->destroyed; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(0, messages.recorder.count(RILL_MSG_RECV_PEER_ADDED));
    EXPECT_EQ(0, messages.recorder.count(RILL_MSG_RECV_PEER_REMOVED));
}

// Each video frame's fan-out begins one session further on, so that no viewer always gets every
// picture after all the others; a key frame's parameter sets go out in the same order as it.
TEST_F(P2pHandleTest, EachVideoFrameGoesFirstToTheNextViewerInTurn) {
    makeHandle();
    for (int i = 0; i < 3; ++i) ASSERT_EQ(0, offer(kRecvOnly));
    auto sessions = factory->sessions();
    for (auto& s : sessions) s->connected = true;
    publisher->pushVideo(RILL_FRAME_KEY, kKey, 100);
    publisher->pushVideo(RILL_FRAME_ORDINARY, kDelta1, 200);
    publisher->pushVideo(RILL_FRAME_ORDINARY, kDelta2, 300);
    publisher->pushVideo(RILL_FRAME_ORDINARY, kDelta1, 400);
    ASSERT_TRUE(videoArrived(sessions, 5));

    // Items 0 and 1 are the key frame's parameter sets and the key frame; one frame per item after.
    std::vector<std::vector<size_t>> orderOfItem(5);
    for (size_t item = 0; item < 5; ++item) {
        std::vector<std::pair<int, size_t>> turns;
        for (size_t s = 0; s < sessions.size(); ++s)
            turns.push_back({sessions[s]->videoTurnsSoFar().at(item), s});
        std::sort(turns.begin(), turns.end());
        for (auto& t : turns) orderOfItem[item].push_back(t.second);
    }
    const std::vector<std::vector<size_t>> expected = {{0, 1, 2}, {0, 1, 2}, {1, 2, 0}, {2, 0, 1}, {0, 1, 2}};
    EXPECT_EQ(expected, orderOfItem);
}

TEST_F(P2pHandleTest, SendrecvViewerSetsUpTheReceivePathAndItsRemovalDropsTheDecoders) {
    makeHandle();
    ASSERT_EQ(0, offer(kSendRecv));
    auto s = factory->session(0);
    const int32_t uid = s->info.uid;
    ASSERT_TRUE(eventually([&] { return messages.recorder.count(RILL_MSG_RECV_PEER_ADDED) == 1; }));
    EXPECT_EQ(1, rtc().receivingCount());
    RillP2pDecoder* decoder = handle->decoder();
    ASSERT_NE(nullptr, decoder);

    // A decoder that refuses a frame makes the engine ask that peer for a key frame.
    s->connected = true;
    decoderLog->result = 2;
    s->receive(true, RILL_FRAME_ORDINARY, {0, 0, 0, 1, 0x41});  // no key frame yet: asks for one
    s->receive(true, RILL_FRAME_KEY, {0, 0, 0, 1, 0x65});       // refused by the decoder: asks again
    s->receive(false, 0, {1, 2, 3});
    ASSERT_TRUE(
        eventually([&] { return decoder->video()->userCount() == 1 && decoder->audio()->userCount() == 1; }));
    ASSERT_TRUE(eventually([&] { return s->keyFrameRequests.load() == 2; }));
    EXPECT_EQ(1u, decoderLog->decodes());
    EXPECT_EQ(std::vector<int>{0}, decoderLog->codecs());
    EXPECT_GE(handle->streams().findSynBuffer(uid), 0);

    // A second sending peer reuses the receive path.
    ASSERT_EQ(0, offer(kSendRecv));
    EXPECT_EQ(decoder, handle->decoder());
    ASSERT_TRUE(eventually([&] { return messages.recorder.count(RILL_MSG_RECV_PEER_ADDED) == 2; }));

    s->close("warning", "CN");
    ASSERT_TRUE(
        eventually([&] { return decoder->video()->userCount() == 0 && decoder->audio()->userCount() == 0; }));
    EXPECT_EQ(-1, handle->streams().findSynBuffer(uid));
    EXPECT_TRUE(s->destroyed);
    EXPECT_EQ(1, rtc().receivingCount());
    EXPECT_EQ(0, messages.recorder.count(RILL_MSG_RECV_PEER_REMOVED));  // one sending peer is left

    factory->session(1)->close("warning", "CN");
    ASSERT_TRUE(eventually([&] { return messages.recorder.count(RILL_MSG_RECV_PEER_REMOVED) == 1; }));
    EXPECT_EQ(0, rtc().receivingCount());
    EXPECT_TRUE(handle->streams().sendingPeers().empty());
}

// A key-frame request goes out while the session list is locked: that lock keeps the session
// from being destroyed under it. Nothing a session may call back needs the lock, so a session
// that answers the request with every upcall of its information block still lets it finish.
TEST_F(P2pHandleTest, ASessionMayCallBackFromInsideAKeyFrameRequest) {
    makeHandle();
    ASSERT_EQ(0, offer(kSendRecv));
    auto s = factory->session(0);
    s->connected = true;
    std::atomic<bool> calledBack{false};
    std::atomic<int> codecSeen{-1};
    s->duringKeyFrameRequest = [&] {
        if (calledBack.exchange(true)) return;
        RillRemoteAudioParams audio;
        audio.codec = RILL_AUDIO_OPUS;
        audio.sampleRate = 48000;
        audio.channels = 2;
        s->info.streams->onMediaParams(s->info.uid, &audio, nullptr);
        // Read here: once the close below is carried out, the session's parameters are gone.
        codecSeen = handle->streams().remoteAudioCodec(s->info.uid);
        s->info.streams->onSendRequest(s->info.uid, 0, 0);  // the viewer's own PLI
        s->receive(true, RILL_FRAME_ORDINARY, {0, 0, 0, 1, 0x41});
        s->receive(false, 0, {1, 2, 3});
        s->close("warning", "CN");
    };
    decoderLog->result = 2;  // the decoder refuses the key frame: the engine asks the peer again
    s->receive(true, RILL_FRAME_KEY, {0, 0, 0, 1, 0x65});
    ASSERT_TRUE(eventually([&] { return s->keyFrameRequests.load() >= 1; }, 10000))
        << "the key-frame request did not return: a callback waits for the session list";
    EXPECT_TRUE(calledBack);
    EXPECT_EQ(3, codecSeen.load());
    // The close notify from inside the request is carried out like any other.
    EXPECT_TRUE(eventually([&] { return rtc().sessionCount() == 0 && s->destroyed; }));
}

TEST_F(P2pHandleTest, OnlyAWarningCloseNotifyRemovesASession) {
    makeHandle();
    struct Case {
        const char* type;
        const char* description;
        bool removed;
    } cases[] = {{"fatal", "CN", false}, {"warning", "UM", false}, {"warning", "CN", true}};
    for (size_t i = 0; i < 3; ++i) ASSERT_EQ(0, offer(kRecvOnly));
    auto sessions = factory->sessions();
    for (auto& s : sessions) s->connected = true;

    for (size_t i = 0; i < 3; ++i) sessions[i]->close(cases[i].type, cases[i].description);
    // The close notify goes at the next pass even while no frame arrives.
    ASSERT_TRUE(eventually([&] { return rtc().sessionCount() == 2; }));
    // Frames still reach the others, so the loop has passed over them since.
    publisher->pushVideo(RILL_FRAME_ORDINARY, kDelta1, 1);
    ASSERT_TRUE(videoArrived({sessions[0], sessions[1]}, 1));
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(std::string(cases[i].type) + "/" + cases[i].description);
        EXPECT_EQ(cases[i].removed, sessions[i]->destroyed.load());
    }
}

TEST_F(P2pHandleTest, AConnectedSilentSessionIsRemovedAfterTheTimeout) {
    options.timeoutIntervalMs = 5;
    options.clock = [this] { return now.load(); };
    makeHandle();
    for (int i = 0; i < 3; ++i) ASSERT_EQ(0, offer(kRecvOnly));
    auto silent = factory->session(0), neverConnected = factory->session(1), talking = factory->session(2);
    silent->connected = true;
    talking->connected = true;
    silent->lastReceivedUs = 1000;
    talking->lastReceivedUs = 1000;

    const int64_t timeout = context.config.rtc.sessionTimeout;
    now = 1000 + timeout - 1;  // still alive
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    EXPECT_EQ(3u, rtc().sessionCount());

    talking->lastReceivedUs = 1000 + timeout;
    now = 1000 + timeout;
    ASSERT_TRUE(eventually([&] { return rtc().sessionCount() == 2 && silent->destroyed; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    EXPECT_FALSE(neverConnected->destroyed);
    EXPECT_FALSE(talking->destroyed);
}

TEST_F(P2pHandleTest, TheFirstViewerAfterAllLeftStartsWithEmptyRingsAndAKeyFrame) {
    makeHandle();
    ASSERT_EQ(0, offer(kRecvOnly));
    auto first = factory->session(0);
    first->close("warning", "CN");
    ASSERT_TRUE(eventually([&] { return rtc().sessionCount() == 0; }));

    // Nobody watches: frames pile up.
    publisher->pushVideo(RILL_FRAME_ORDINARY, kDelta1, 10);
    publisher->pushAudio({1}, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(1u, publisher->videoRing.frameCount());

    ASSERT_EQ(0, offer(kRecvOnly));
    EXPECT_EQ(0u, publisher->videoRing.frameCount());
    EXPECT_EQ(0u, publisher->audioRing.frameCount());
    // A key frame is asked for once a viewer can receive it: the first one never connected.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(0, publisher->keyFrameRequests);

    auto second = factory->session(1);
    second->connected = true;
    ASSERT_TRUE(eventually([&] { return publisher->keyFrameRequests == 1; }));
    publisher->pushVideo(RILL_FRAME_KEY, kKey, 20);
    ASSERT_TRUE(videoArrived({second}, 2));
    EXPECT_EQ(1, publisher->keyFrameRequests);  // once, not at every pass
    EXPECT_EQ(RILL_FRAME_PARAMETER_SETS, second->videoItems()[0].kind);
    EXPECT_EQ(kKey, second->videoItems()[1].bytes);
}

TEST_F(P2pHandleTest, EveryKeyFrameIsPrecededByOneParameterSetItem) {
    makeHandle();
    ASSERT_EQ(0, offer(kRecvOnly));
    auto s = factory->session(0);
    s->connected = true;
    publisher->pushVideo(RILL_FRAME_KEY, kKey, 100);
    publisher->pushVideo(RILL_FRAME_ORDINARY, kDelta1, 200);
    publisher->pushVideo(RILL_FRAME_KEY, kKey, 300);
    ASSERT_TRUE(videoArrived({s}, 5));

    std::vector<int32_t> kinds;
    for (auto& item : s->videoItems()) kinds.push_back(item.kind);
    EXPECT_EQ((std::vector<int32_t>{9, 1, 0, 9, 1}), kinds);
    EXPECT_EQ(300, s->videoItems()[3].pts);

    // The packager is set up from the context, then sees headers, kind 9 and time before the frame.
    const std::vector<std::string> calls = factory->packager.load()->calls();
    const std::vector<std::string> head(calls.begin(), calls.begin() + 6);
    EXPECT_EQ((std::vector<std::string>{"init 2 48000 2 3", "mode 2", "headers 0", "kind 9", "time 100",
                                        "video 0"}),
              head);
}

TEST_F(P2pHandleTest, WithoutEncoderRecordTheLoopExtractsParameterSetsFromKeyFrames) {
    context.config.enc.createMeta = false;
    withRecord = false;
    makeHandle();
    ASSERT_EQ(0, offer(kRecvOnly));
    auto s = factory->session(0);
    s->connected = true;

    const std::vector<uint8_t> key = {0, 0, 0, 1, 0x09, 0xF0,                    // delimiter
                                      0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1F, 0xAA,  // SPS
                                      0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x80,        // PPS
                                      0, 0, 0, 1, 0x65, 0x88, 0x84};
    publisher->pushVideo(RILL_FRAME_KEY, key, 100);
    publisher->pushVideo(RILL_FRAME_KEY, {0, 0, 0, 1, 0x65, 0x11}, 200);  // no parameter sets: dropped
    publisher->pushVideo(RILL_FRAME_ORDINARY, kDelta1, 300);
    ASSERT_TRUE(videoArrived({s}, 4));

    const std::vector<uint8_t> header = {0x17, 0,    0, 0,    0,    1,    0x42, 0xC0, 0x1F,
                                         0xFF, 0xE1, 0, 5,    0x67, 0x42, 0xC0, 0x1F, 0xAA,
                                         1,    0,    4, 0x68, 0xCE, 0x3C, 0x80};
    const std::vector<Item> expected = {{RILL_FRAME_PARAMETER_SETS, header, 100},
                                        {RILL_FRAME_KEY, {0x65, 0x88, 0x84}, 100},
                                        {RILL_FRAME_PARAMETER_SETS, header, 200},
                                        {RILL_FRAME_ORDINARY, kDelta1, 300}};
    EXPECT_EQ(expected, s->videoItems());
}

TEST_F(P2pHandleTest, ABrokenFirstOfferPreparesPublishingButSendingWaitsForAnAcceptedOne) {
    makeHandle();
    std::string reply;
    EXPECT_EQ(5012, offer("v=0\nBROKEN\n", &reply));
    EXPECT_TRUE(reply.empty());
    EXPECT_EQ(1, publisher->initVideoEncoderCalls);
    EXPECT_EQ(1, publisher->startVideoEncoderCalls);
    EXPECT_EQ(1, publisher->attachCalls);
    EXPECT_EQ(0, publisher->enableVideoCalls);
    EXPECT_FALSE(handle->sendingStarted());
    EXPECT_FALSE(rtc().isStarted());
    EXPECT_EQ(0u, rtc().sessionCount());

    ASSERT_EQ(0, offer(kRecvOnly, &reply));
    EXPECT_NE(std::string::npos, reply.find("HTTP/1.1 200 OK"));
    EXPECT_EQ(1, publisher->initVideoEncoderCalls);
    EXPECT_EQ(1, publisher->enableVideoCalls);
    EXPECT_EQ(1, publisher->enableAudioCalls);
    EXPECT_TRUE(handle->sendingStarted());
    EXPECT_TRUE(eventually([&] { return rtc().isSending(); }));
    // The broken offer used a uid and a port; neither comes back.
    EXPECT_EQ(1, factory->session(1)->info.uid);
    EXPECT_EQ(20001, factory->session(1)->info.localPort);
}

TEST_F(P2pHandleTest, WithoutAudioDevicePublishingIsVideoOnly) {
    audioCaptureResult = 110;
    makeHandle();
    ASSERT_EQ(0, offer(kRecvOnly));
    ASSERT_EQ(0, offer(kRecvOnly));
    EXPECT_FALSE(handle->hasAudio());
    EXPECT_EQ(1, publisher->initAudioCaptureCalls);
    EXPECT_EQ(0, publisher->initAudioEncoderCalls);
    EXPECT_EQ(0, publisher->startAudioEncoderCalls);
    EXPECT_EQ(0, publisher->enableAudioCalls);
    EXPECT_EQ(1, publisher->enableVideoCalls);
}

TEST_F(P2pHandleTest, OutgoingSessionOpensByUrlAndClosesOnDisconnect) {
    makeHandle();
    EXPECT_EQ(1, handle->connectUrl("no scheme here"));
    ASSERT_EQ(0, handle->connectUrl("webrtc://127.0.0.1:1990/live/desk"));
    auto s = factory->session(0);
    EXPECT_EQ(RILL_ROLE_OUTGOING, s->info.role);
    EXPECT_EQ(1990, s->info.remotePort);
    EXPECT_STREQ("live", s->info.appName);
    EXPECT_STREQ("desk", s->info.streamName);
    EXPECT_EQ(2, handle->urlRecord().kind);
    EXPECT_NE(nullptr, handle->decoder());

    handle->disconnect();
    ASSERT_TRUE(eventually([&] { return rtc().sessionCount() == 0 && s->destroyed; }));
}

TEST_F(P2pHandleTest, MediaConfigReachesConnectedSessionsWithTheirUid) {
    makeHandle();
    ASSERT_EQ(0, offer(kRecvOnly));
    ASSERT_EQ(0, offer(kRecvOnly));
    factory->session(1)->connected = true;
    RillMediaConfigRecord record;
    record.uid = 77;
    EXPECT_EQ(0, rtc().broadcastMediaConfig(&record));
    EXPECT_TRUE(factory->session(0)->configUids.empty());
    EXPECT_EQ(std::vector<int32_t>{1}, factory->session(1)->configUids);

    // A request for one uid reaches only that session.
    rtc().forwardRequest(0, 0);
    EXPECT_EQ(1, factory->session(0)->keyFrameRequests);
    EXPECT_EQ(0, factory->session(1)->keyFrameRequests);
}

// Each receive path asks the peers of its own engine for key frames, whatever other engine
// shares the context and whichever goes first.
TEST(P2pReceivePath, KeyFrameRequestsGoToTheSessionsOfTheDecodersOwnEngine) {
    RillContext context;
    configureForTest(context);
    struct Engine {
        std::shared_ptr<FakeSessionFactory> sessions = std::make_shared<FakeSessionFactory>();
        std::shared_ptr<DecoderLog> decoders = std::make_shared<DecoderLog>();
        std::unique_ptr<RillP2pHandleImpl> handle;
    } first, second;
    for (Engine* e : {&first, &second}) {
        RillP2pParts parts;
        parts.createPublisher = [](RillContext* c) { return std::make_unique<FakePublisher>(c); };
        parts.sessions = e->sessions;
        parts.decoders = fakeDecoders(e->decoders);
        e->handle = std::make_unique<RillP2pHandleImpl>(true, &context, nullptr, parts);
        std::vector<char> reply(rill::kHttpReplySize, 0);
        ASSERT_EQ(0, e->handle->acceptOffer("10.213.0.2", kSendRecv, reply.data(), reply.size()));
        e->sessions->session(0)->connected = true;
    }
    auto mine = first.sessions->session(0), other = second.sessions->session(0);
    ASSERT_EQ(mine->info.uid, other->info.uid);  // uids count per engine

    mine->receive(true, RILL_FRAME_ORDINARY, {0, 0, 0, 1, 0x41});  // no key frame yet: asks for one
    EXPECT_TRUE(eventually([&] { return mine->keyFrameRequests.load() == 1; }));
    EXPECT_EQ(0, other->keyFrameRequests.load());

    second.handle.reset();
    first.decoders->result = 2;
    mine->receive(true, RILL_FRAME_KEY, {0, 0, 0, 1, 0x65});  // refused: asks again
    EXPECT_TRUE(eventually([&] { return mine->keyFrameRequests.load() == 2; }));
}

}  // namespace

namespace {

// Two rungs: a viewer whose estimate does not carry the top rung moves to the lower one at that
// rung's key frame (asked for), gets nothing of the top rung while it waits (its link could not
// carry it), and from then on gets only the lower rung's frames, behind their own parameter sets;
// a viewer on a good link stays on top. Both rungs are watched while they do, and the lowest rung
// keeps flowing whatever the estimate.
TEST_F(P2pHandleTest, EachViewerGetsTheRungItsEstimateCarries) {
    makeHandle(false);
    publisher->ladder = true;
    ASSERT_EQ(0, offer(kRecvOnly));
    ASSERT_EQ(0, offer(kRecvOnly));
    auto good = factory->session(0), weak = factory->session(1);
    good->estimateBps = 20000000;
    weak->estimateBps = 1000000;  // under 8,000 kbit/s × the headroom, over 400 × it
    good->connected = true;
    weak->connected = true;

    // The weak viewer's move waits for the lower rung's key frame, which is asked for.
    ASSERT_TRUE(eventually([&] { return publisher->lowKeyFrameRequests >= 1; }));
    ASSERT_TRUE(eventually([&] { return publisher->watchedRungs == 3u; }));
    publisher->pushVideo(RILL_FRAME_ORDINARY, kDelta2, 50, 1);  // not a key frame: no move yet
    publisher->pushVideo(RILL_FRAME_KEY, kKey, 100, 0);
    ASSERT_TRUE(videoArrived({good}, 2));
    publisher->pushVideo(RILL_FRAME_KEY, kKey, 100, 1);
    ASSERT_TRUE(eventually([&] { return rtc().videoRungOf(weak->info.uid) == 1; }));
    publisher->pushVideo(RILL_FRAME_ORDINARY, kDelta1, 200, 0);
    publisher->pushVideo(RILL_FRAME_ORDINARY, kDelta2, 200, 1);
    ASSERT_TRUE(videoArrived({good}, 3));
    ASSERT_TRUE(videoArrived({weak}, 3));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

    const auto kinds = [](const std::vector<Item>& items) {
        std::vector<std::pair<int32_t, int64_t>> v;
        for (const Item& i : items) v.emplace_back(i.kind, i.pts);
        return v;
    };
    using Seq = std::vector<std::pair<int32_t, int64_t>>;
    EXPECT_EQ((Seq{{9, 100}, {1, 100}, {0, 200}}), kinds(good->videoItems()));
    EXPECT_EQ((Seq{{9, 100}, {1, 100}, {0, 200}}), kinds(weak->videoItems()));
    const std::vector<uint8_t> lowSets(FakePublisher::kLowSets, FakePublisher::kLowSets + 6);
    EXPECT_EQ(lowSets, weak->videoItems()[0].bytes);
    EXPECT_EQ(kDelta2, weak->videoItems()[2].bytes);
    EXPECT_EQ(0u, rtc().videoRungOf(good->info.uid));

    // An estimate under even the lowest rung's need keeps that rung flowing.
    weak->estimateBps = 50000;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    publisher->pushVideo(RILL_FRAME_ORDINARY, kDelta1, 300, 1);
    ASSERT_TRUE(videoArrived({weak}, 4));
    EXPECT_EQ(1u, rtc().videoRungOf(weak->info.uid));

    // When the weak viewer leaves, only the top rung is watched.
    weak->close("warning", "CN");
    EXPECT_TRUE(eventually([&] { return publisher->watchedRungs == 1u; }));
}

// A viewer whose estimate falls waits for the lower rung's key frame with its pictures held back;
// when the estimate comes back first, the move is called off, a key frame of its own rung is
// asked for (its decoder missed the pictures held back), and its pictures start again there.
TEST_F(P2pHandleTest, AMoveDownCalledOffResumesAtAKeyFrameOfTheViewersRung) {
    makeHandle(false);
    publisher->ladder = true;
    ASSERT_EQ(0, offer(kRecvOnly));
    auto viewer = factory->session(0);
    viewer->estimateBps = 20000000;
    viewer->connected = true;
    publisher->pushVideo(RILL_FRAME_KEY, kKey, 100, 0);
    ASSERT_TRUE(videoArrived({viewer}, 2));

    viewer->estimateBps = 1000000;
    ASSERT_TRUE(eventually([&] { return publisher->lowKeyFrameRequests >= 1; }));
    const int topRequests = publisher->keyFrameRequests;
    publisher->pushVideo(RILL_FRAME_ORDINARY, kDelta1, 200, 0);  // held back
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    viewer->estimateBps = 20000000;
    ASSERT_TRUE(eventually([&] { return publisher->keyFrameRequests > topRequests; }));
    publisher->pushVideo(RILL_FRAME_ORDINARY, kDelta2, 300, 0);  // still held: no key frame yet
    publisher->pushVideo(RILL_FRAME_KEY, kKey, 400, 0);
    publisher->pushVideo(RILL_FRAME_ORDINARY, kDelta1, 500, 0);
    ASSERT_TRUE(videoArrived({viewer}, 5));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    using Seq = std::vector<std::pair<int32_t, int64_t>>;
    Seq seen;
    for (const Item& i : viewer->videoItems()) seen.emplace_back(i.kind, i.pts);
    EXPECT_EQ((Seq{{9, 100}, {1, 100}, {9, 400}, {1, 400}, {0, 500}}), seen);
    EXPECT_EQ(0u, rtc().videoRungOf(viewer->info.uid));
}

}  // namespace
