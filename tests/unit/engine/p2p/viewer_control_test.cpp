// Who watches, with fake sessions: the reports of viewers that join, wait and leave, the viewer
// held until it is let in, ending one, pausing for all, and a refused offer.
#include <gtest/gtest.h>

#include "engine/p2p/rill_p2p_handle_impl.h"
#include "p2p_fakes.h"

namespace {

using namespace p2ptest;

// Audio and video are both recvonly. With a=sendrecv, as in kSendRecv, the viewer also sends
// media, which the held-viewer test feeds back in.
const char* const kRecvOnly =
    "v=0\nm=audio 9 UDP/TLS/RTP/SAVPF 111\na=recvonly\nm=video 9 UDP/TLS/RTP/SAVPF 96\na=recvonly\n";
const char* const kSendRecv =
    "v=0\nm=audio 9 UDP/TLS/RTP/SAVPF 111\na=sendrecv\nm=video 9 UDP/TLS/RTP/SAVPF 96\na=sendrecv\n";
// These are pushed as the publisher's key frame and ordinary frame. The tests count the items
// sessions receive rather than reading these bytes.
const std::vector<uint8_t> kKey = {0, 0, 0, 1, 0x65, 0x88};
const std::vector<uint8_t> kDelta = {0, 0, 0, 1, 0x41, 0x01};

// These are the JSON notices sent to a session's page, compared against what the fake session's
// lastNotice returns.
const std::string kPlaying = "{\"state\":\"playing\"}";
const std::string kPaused = "{\"state\":\"paused\"}";
const std::string kWaiting = "{\"state\":\"waiting\"}";

// Decides every offer as told and writes down what it hears.
class ViewerLog : public RillViewerListener {
  public:
    // Records the address and User-Agent, then answers with whatever entry holds now, so a test
    // can switch between Admit, Ask and Refuse from one offer to the next.
    RillViewerEntry onViewerOffer(const char* address, const char* userAgent) override {
        put(std::string("offer ") + address + " " + userAgent);
        return entry.load();
    }
    void onViewerJoined(const RillViewer& v, size_t watching) override {
        put("joined " + std::to_string(v.uid) + " " + std::to_string(watching) + " " + v.userAgent);
    }
    void onViewerWaiting(const RillViewer& v) override { put("waiting " + std::to_string(v.uid)); }
    // A viewer that was never admitted is marked "(waited)", so a held viewer's leaving can be
    // told apart from a watcher's.
    void onViewerLeft(const RillViewer& v, size_t watching) override {
        put("left " + std::to_string(v.uid) + " " + std::to_string(watching) +
            (v.admitted ? "" : " (waited)"));
    }
    // Returns a copy taken under the lock, so the test reads a snapshot while callbacks keep
    // appending.
    std::vector<std::string> seen() {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }
    bool saw(const std::string& event) {
        for (const std::string& s : seen())
            if (s == event) return true;
        return false;
    }

    std::atomic<RillViewerEntry> entry{RillViewerEntry::Admit};

  private:
    void put(const std::string& s) {
        std::lock_guard<std::mutex> lock(mutex_);
        seen_.push_back(s);
    }
    std::mutex mutex_;
    std::vector<std::string> seen_;
};

class ViewerControlTest : public ::testing::Test {
  protected:
    // The manager's clock reads now, so tests move time by assigning it instead of sleeping. The
    // end-notice grace test depends on this.
    ViewerControlTest() {
        configureForTest(context);
        options.clock = [this] { return now.load(); };
    }

    // Must be called first in each test: publisher is set only when the handle calls
    // createPublisher, and the other helpers go through handle.
    void makeHandle() {
        RillP2pParts parts;
        // The handle takes ownership of the publisher, and the test keeps a raw pointer, which
        // stays usable only as long as the handle keeps the publisher.
        parts.createPublisher = [this](RillContext* c) {
            auto p = std::make_unique<FakePublisher>(c);
            publisher = p.get();
            return p;
        };
        parts.sessions = factory;
        parts.decoders = fakeDecoders(decoderLog);
        parts.rtcOptions = options;
        parts.viewers = &viewers;
        handle = std::make_unique<RillP2pHandleImpl>(true, &context, nullptr, parts);
        handle->setMessagePoster(&messages.handle);
    }

    int32_t offer(const char* sdp, std::string* replyOut = nullptr, const char* agent = "TestBrowser/1") {
        std::vector<char> reply(rill::kHttpReplySize, 0);
        const int32_t r = handle->acceptOffer("10.213.88.2", sdp, reply.data(), reply.size(), agent);
        if (replyOut) *replyOut = reply.data();
        return r;
    }

    // A connected viewer, reported as watching or waiting.
    std::shared_ptr<SessionState> connectedViewer(const char* sdp = kRecvOnly) {
        // The new session is the one the factory makes next, found by the count taken before the
        // offer. Marking it connected stands for the finished handshake.
        const size_t before = factory->sessions().size();
        EXPECT_EQ(0, offer(sdp));
        auto s = factory->session(before);
        s->connected = true;
        return s;
    }

    RillP2pRtc& rtc() { return *handle->sessionManager(); }

    RillContext context;
    std::shared_ptr<FakeSessionFactory> factory = std::make_shared<FakeSessionFactory>();
    std::shared_ptr<DecoderLog> decoderLog = std::make_shared<DecoderLog>();
    RillP2pRtcOptions options;
    std::atomic<int64_t> now{1000};
    ViewerLog viewers;
    MessageQueue messages;
    FakePublisher* publisher = nullptr;
    std::unique_ptr<RillP2pHandleImpl> handle;  // last: goes first
};

// Joined once the handshake is done (with the count and the offer's User-Agent), left with the
// count that remains; a session that never finished its handshake is never reported.
TEST_F(ViewerControlTest, JoinsAndLeavesAreReportedWithTheCount) {
    // Uids follow offer order: a is 0, the never-connecting one is 1, and b is 2. Only a and b are
    // reported, so b joins with a count of 2 and the links list holds two.
    makeHandle();
    auto a = connectedViewer();
    ASSERT_TRUE(eventually([&] { return viewers.saw("joined 0 1 TestBrowser/1"); }));
    ASSERT_EQ(0, offer(kRecvOnly));  // never connects
    auto b = connectedViewer();
    ASSERT_TRUE(eventually([&] { return viewers.saw("joined 2 2 TestBrowser/1"); }));
    EXPECT_EQ(2u, rtc().watchingCount());
    EXPECT_EQ(2u, handle->viewerLinks().size());

    a->close("warning", "CN");
    ASSERT_TRUE(eventually([&] { return viewers.saw("left 0 1"); }));
    // Closing the unconnected session only lowers the session count. No left report comes for it,
    // as the expected list confirms.
    factory->session(1)->close("warning", "CN");
    ASSERT_TRUE(eventually([&] { return rtc().sessionCount() == 1; }));
    b->close("warning", "CN");
    ASSERT_TRUE(eventually([&] { return viewers.saw("left 2 0"); }));
    const std::vector<std::string> expected = {"offer 10.213.88.2 TestBrowser/1",
                                               "joined 0 1 TestBrowser/1",
                                               "offer 10.213.88.2 TestBrowser/1",
                                               "offer 10.213.88.2 TestBrowser/1",
                                               "joined 2 2 TestBrowser/1",
                                               "left 0 1",
                                               "left 2 0"};
    EXPECT_EQ(expected, viewers.seen());
}

// A held viewer gets no picture, no sound and no key frame of its own, and what it sends is not
// decoded; let in, it starts with a key frame and its media is decoded.
TEST_F(ViewerControlTest, AHeldViewerGetsNothingUntilLetIn) {
    makeHandle();
    auto watching = connectedViewer();
    ASSERT_TRUE(eventually([&] { return publisher->keyFrameRequests == 1; }));
    // From here on, offers are answered with Ask, so the next viewer, uid 1, is held. It is
    // reported as waiting, sent the waiting notice, and not counted as watching.
    viewers.entry = RillViewerEntry::Ask;
    auto held = connectedViewer(kSendRecv);
    ASSERT_TRUE(eventually([&] { return viewers.saw("waiting 1"); }));
    EXPECT_EQ(kWaiting, held->lastNotice());
    EXPECT_EQ(1u, rtc().watchingCount());

    publisher->pushVideo(RILL_FRAME_KEY, kKey, 100);
    publisher->pushAudio({7}, 100);
    publisher->pushVideo(RILL_FRAME_ORDINARY, kDelta, 200);
    // The watcher receives three video items from two pushes, because the key frame arrives as
    // parameter sets plus key frame, as the admitted viewer's items show below.
    ASSERT_TRUE(
        eventually([&] { return watching->videoItems().size() == 3 && watching->audioItems().size() == 1; }));
    held->receive(true, RILL_FRAME_KEY, {0, 0, 0, 1, 0x65});
    held->receive(false, 0, {1, 2, 3});
    // Nothing can be awaited for the held viewer, so a fixed pause gives any wrongly sent or
    // decoded item time to show.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(held->videoItems().empty());
    EXPECT_TRUE(held->audioItems().empty());
    EXPECT_EQ(1, publisher->keyFrameRequests.load()) << "no key frame is made for a viewer that sees nothing";
    EXPECT_EQ(0u, decoderLog->decodes());
    EXPECT_EQ(0, decoderLog->audioDecodes.load());

    // Admitting counts the held viewer as watching (joined with a count of 2), sends it the
    // playing notice and makes the publisher's key frame requests reach 2.
    ASSERT_TRUE(handle->admitViewer(held->info.uid));
    ASSERT_TRUE(eventually([&] { return viewers.saw("joined 1 2 TestBrowser/1"); }));
    EXPECT_EQ(kPlaying, held->lastNotice());
    ASSERT_TRUE(eventually([&] { return publisher->keyFrameRequests == 2; }));
    publisher->pushVideo(RILL_FRAME_KEY, kKey, 300);
    ASSERT_TRUE(eventually([&] { return held->videoItems().size() == 2; }));
    EXPECT_EQ(RILL_FRAME_PARAMETER_SETS, held->videoItems()[0].kind);
    EXPECT_EQ(RILL_FRAME_KEY, held->videoItems()[1].kind);
    held->receive(true, RILL_FRAME_KEY, {0, 0, 0, 1, 0x65});
    ASSERT_TRUE(eventually([&] { return decoderLog->decodes() == 1; }));
    EXPECT_FALSE(handle->admitViewer(999));
}

// An ended viewer gets nothing more; its page is told why, and the session goes once the page
// acknowledged that, or when the grace runs out. The others play on.
TEST_F(ViewerControlTest, AnEndedViewerIsToldWhyAndGoesWhileTheOthersPlayOn) {
    makeHandle();
    auto stays = connectedViewer();
    auto ended = connectedViewer();
    auto deaf = connectedViewer();  // its page never acknowledges
    // Its session can therefore go only once the grace period passes on the fake clock.
    deaf->noticeHeard = false;
    ASSERT_TRUE(eventually([&] { return rtc().watchingCount() == 3; }));

    struct Case {
        std::shared_ptr<SessionState> session;
        RillViewerEnd why;
        const char* notice;
    } cases[] = {{ended, RillViewerEnd::ByHost, "{\"state\":\"ended\",\"reason\":\"host\"}"},
                 {deaf, RillViewerEnd::TimedOut, "{\"state\":\"ended\",\"reason\":\"timeout\"}"}};
    // Each end reason yields its own notice. Each is checked right after endViewer returns, so the
    // notice has gone out by then.
    for (const Case& c : cases) {
        ASSERT_TRUE(handle->endViewer(c.session->info.uid, c.why));
        EXPECT_EQ(c.notice, c.session->lastNotice());
    }
    ASSERT_TRUE(eventually([&] { return ended->destroyed.load(); }));
    EXPECT_TRUE(ended->disconnected);
    EXPECT_TRUE(viewers.saw("left 1 2"));
    publisher->pushVideo(RILL_FRAME_ORDINARY, kDelta, 100);
    ASSERT_TRUE(eventually([&] { return stays->videoItems().size() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(deaf->videoItems().empty()) << "an ending viewer gets nothing more";
    EXPECT_FALSE(deaf->destroyed) << "its page may still hear the notice";

    // The clock never moved from 1000, so this is exactly the grace after the end. At that moment
    // the deaf session is destroyed and the watching count falls to 1.
    now = 1000 + RillP2pRtc::kEndNoticeGraceUs;
    ASSERT_TRUE(eventually([&] { return deaf->destroyed.load(); }));
    EXPECT_TRUE(viewers.saw("left 2 1"));
    EXPECT_FALSE(stays->destroyed);
    EXPECT_EQ(kPlaying, stays->lastNotice());
}

// Paused: every page is told (a viewer who joins meanwhile too), the sound stops going out while
// pictures (the publisher's black one) still do, and the publisher is told; resumed, all again.
TEST_F(ViewerControlTest, PauseSilencesEveryViewerAndTellsEveryPage) {
    makeHandle();
    auto early = connectedViewer();
    // Pausing takes effect before the call returns: the publisher is paused and the connected page
    // already holds the paused notice.
    handle->setSharingPaused(true);
    EXPECT_TRUE(publisher->paused);
    EXPECT_EQ(kPaused, early->lastNotice());
    auto late = connectedViewer();
    EXPECT_EQ(kPaused, late->lastNotice());

    publisher->pushAudio({1}, 10);
    publisher->pushVideo(RILL_FRAME_KEY, kKey, 10);
    // Video still flows to each viewer, as parameter sets plus key frame, while audio is drained
    // from the publisher's ring and not sent.
    ASSERT_TRUE(
        eventually([&] { return early->videoItems().size() == 2 && late->videoItems().size() == 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(0u, publisher->audioRing.frameCount()) << "the paused sound is taken and dropped";
    EXPECT_TRUE(early->audioItems().empty());

    handle->setSharingPaused(false);
    EXPECT_FALSE(publisher->paused);
    EXPECT_EQ(kPlaying, early->lastNotice());
    EXPECT_EQ(kPlaying, late->lastNotice());
    publisher->pushAudio({2}, 20);
    ASSERT_TRUE(
        eventually([&] { return early->audioItems().size() == 1 && late->audioItems().size() == 1; }));
    // Only the audio pushed after resuming arrives. The frame pushed while paused was dropped, not
    // queued.
    EXPECT_EQ(std::vector<uint8_t>{2}, early->audioItems()[0].bytes);
}

// The viewer listener may refuse an offer: 403 at once and no session.
TEST_F(ViewerControlTest, ARefusedOfferGetsForbiddenAndNoSession) {
    makeHandle();
    viewers.entry = RillViewerEntry::Refuse;
    std::string reply;
    // Refusal happens before any session is made: the result is the refusal code, the reply is a
    // 403, and the factory stays empty.
    EXPECT_EQ(RillP2pHandleImpl::kOfferRefusedNotAllowed, offer(kRecvOnly, &reply));
    EXPECT_EQ(0u, reply.rfind("HTTP/1.1 403 Forbidden\r\n", 0)) << reply;
    EXPECT_TRUE(factory->sessions().empty());
    // Refusal is decided per offer, so switching back lets the next offer in with a 200 reply.
    viewers.entry = RillViewerEntry::Admit;
    EXPECT_EQ(0, offer(kRecvOnly, &reply));
    EXPECT_EQ(0u, reply.rfind("HTTP/1.1 200", 0));
}

}  // namespace
