// The handle behind the real signalling server on loopback, and the factory's message handle.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>
#include <set>

#include "engine/p2p/rill_p2p_factory.h"
#include "engine/p2p/rill_transport_session.h"
#include "p2p_fakes.h"
#include "testutil/loopback_port.h"

namespace {

using namespace p2ptest;

// POSTs the offer and reads until the server closes (at most three seconds).
std::string post(int port, const std::string& offer) {
    std::string response;
    // Retries the connection up to 200 times, 10 ms apart, while the handle's HTTP listener comes
    // up. If every attempt fails, the response stays empty, and the caller's regex_search fails on
    // it.
    for (int attempt = 0; attempt < 200; ++attempt) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {  // listener not up yet
            close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        // With a three-second receive timeout, recv returns -1 if the server goes silent, which
        // ends the read loop below.
        timeval tv{3, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        const std::string request =
            "POST / HTTP/1.1\r\nContent-Length: " + std::to_string(offer.size()) + "\r\n\r\n" + offer;
        // MSG_NOSIGNAL turns a peer that has already closed into an error return instead of a
        // SIGPIPE that would end the test process.
        send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char buf[4096];
        ssize_t n;
        while ((n = recv(fd, buf, sizeof buf, 0)) > 0) response.append(buf, static_cast<size_t>(n));
        close(fd);
        // Only one request is sent: the loop ends after the first connection that succeeds.
        break;
    }
    return response;
}

// The publisher factory hands the pointer of each publisher it creates back through the
// out-parameter. Ownership goes with the returned unique_ptr, so the test's pointer is valid only
// while the handle keeps that publisher.
RillP2pParts fakeParts(std::shared_ptr<FakeSessionFactory> factory, FakePublisher** publisher) {
    RillP2pParts parts;
    parts.createPublisher = [publisher](RillContext* c) {
        auto p = std::make_unique<FakePublisher>(c);
        *publisher = p.get();
        return p;
    };
    parts.sessions = std::move(factory);
    return parts;
}

// A remote media server on loopback that takes the connection and the request but never
// finishes its answer: its header line grows by one byte every 100 ms (so the client's read
// never times out) until the test releases it, or for ten seconds at most.
class StalledServer {
  public:
    // Binding to port 0 lets the kernel pick a free loopback port. port_ stays 0 if bind, listen
    // or getsockname fails, which the test rejects. The serving thread starts only after the
    // listener is set up.
    StalledServer() {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(listener_, 4) == 0 &&
            getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // Release comes before join so that serve() ends within about 100 ms instead of running to its
    // ten-second deadline.
    ~StalledServer() {
        release();
        thread_.join();
        close(listener_);
    }
    int port() const { return port_; }
    // Set on the serving thread and read on the test thread, which is why it is atomic.
    bool requestSeen() const { return requestSeen_; }
    void release() { released_ = true; }

  private:
    // poll wakes at least every 100 ms so that release and the deadline are noticed while no
    // client has connected. over() is checked again afterwards, so a release during the wait skips
    // accept.
    void serve() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        auto over = [&] { return released_ || std::chrono::steady_clock::now() > deadline; };
        pollfd p{listener_, POLLIN, 0};
        while (!over() && poll(&p, 1, 100) == 0) {
        }
        if (over()) return;
        const int fd = accept(listener_, nullptr, nullptr);
        char request[4096];
        // A single recv is taken as the whole request; requestSeen_ is set only once some bytes
        // have arrived.
        if (fd < 0 || recv(fd, request, sizeof request, 0) <= 0) {
            if (fd >= 0) close(fd);
            return;
        }
        requestSeen_ = true;
        // Sends a status line and the start of a header with no closing CRLF, so the client never
        // receives a complete response.
        const std::string start = "HTTP/1.1 200 OK\r\nX-Wait: ";
        send(fd, start.data(), start.size(), MSG_NOSIGNAL);
        while (!over()) {
            send(fd, "a", 1, MSG_NOSIGNAL);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        close(fd);  // the exchange fails: no complete answer came
    }

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> requestSeen_{false}, released_{false};
    std::thread thread_;
};

// Viewers' sessions are fakes; the outgoing one is the real transport, so that message 4 makes
// its real HTTP exchange with the remote server.
class OutgoingOverTransport : public FakeSessionFactory {
  public:
    // Only the outgoing role gets a real transport session. Viewers' sessions come from the base
    // fake factory, which records them.
    std::unique_ptr<RillRtcSession> createSession(RillContext* context,
                                                  const RillSessionInfo& info) override {
        if (info.role == RILL_ROLE_OUTGOING) return transport_.createSession(context, info);
        return FakeSessionFactory::createSession(context, info);
    }

  private:
    RillTransportSessionFactory transport_;
};

// A UDP port nothing is bound to right now (the outgoing session binds its own).
int freeUdpPort() {
    // Binds a UDP socket to port 0, reads back the port the kernel chose, then closes the socket
    // so the outgoing session can bind that port.
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

// Message 4 waits for the remote server as long as the server takes; a viewer's offer that
// comes meanwhile is answered at once, not once that exchange has ended.
TEST(P2pSignalling, AnOfferIsAnsweredWhileAnOutgoingConnectWaitsForItsServer) {
    StalledServer server;
    ASSERT_NE(0, server.port());
    RillContext context;
    configureForTest(context);
    // The outgoing transport session binds rtcLocalPort, so it gets a port that was free a moment
    // ago.
    context.config.sys.rtcLocalPort = freeUdpPort();
    auto factory = std::make_shared<OutgoingOverTransport>();
    FakePublisher* publisher = nullptr;
    RillP2pHandleImpl handle(true, &context, nullptr, fakeParts(factory, &publisher));

    std::atomic<bool> connectReturned{false};
    int32_t connectResult = 0;
    const std::string url = "webrtc://127.0.0.1:" + std::to_string(server.port()) + "/live/desk";
    // connectUrl blocks for as long as the stalled server holds the exchange, so it runs on its
    // own thread.
    std::thread connector([&] {
        connectResult = handle.connectUrl(url.c_str());
        connectReturned = true;
    });
    const bool exchangeStarted = eventually([&] { return server.requestSeen(); }, 10000);
    std::vector<char> reply(rill::kHttpReplySize, 0);
    int32_t answered = -1;
    bool connectPending = false;
    if (exchangeStarted) {
        // connectPending samples connectReturned right after the answer. It is true only if the
        // answer came while connectUrl was still blocked.
        answered = handle.acceptOffer("10.213.0.2", "v=0\na=recvonly\n", reply.data(), reply.size());
        connectPending = !connectReturned;
    }
    // The release must come before the join, or the connector would block until the server's
    // ten-second deadline. All assertions come after the join, because an early return from an
    // ASSERT with connector still joinable would call std::terminate.
    server.release();
    connector.join();

    ASSERT_TRUE(exchangeStarted) << "the outgoing session never reached the server";
    EXPECT_EQ(0, answered);
    EXPECT_NE(std::string::npos, std::string(reply.data()).find("port=")) << reply.data();
    EXPECT_TRUE(connectPending) << "the offer was answered only after the outgoing exchange had ended";
    // The server never completed its response, so the outgoing connect reports a failure.
    EXPECT_NE(0, connectResult);  // the server never answered
    EXPECT_EQ(1u, handle.sessionManager()->sessionCount());
}

TEST(P2pSignalling, TwoOffersAtOnceGetTheirOwnPortUidAndAnswerId) {
    RillContext context;
    configureForTest(context);
    context.config.sys.httpPort = freeLoopbackPort();
    auto factory = std::make_shared<FakeSessionFactory>();
    FakePublisher* publisher = nullptr;
    RillP2pHandleImpl handle(true, &context, nullptr, fakeParts(factory, &publisher));
    // The counter is read before the two offers, so their answers must carry the next two ids.
    const uint32_t firstId = rill::answerCounter();

    const std::string offer = "v=0\nm=video 9 UDP/TLS/RTP/SAVPF 96\na=recvonly\n";
    std::string replies[2];
    // Two threads post at the same moment, exercising concurrent offers on the handle's HTTP port.
    std::thread a([&] { replies[0] = post(context.config.sys.httpPort, offer); });
    std::thread b([&] { replies[1] = post(context.config.sys.httpPort, offer); });
    a.join();
    b.join();

    std::set<uint32_t> ids;
    std::set<int> ports;
    // Captures the digits in the answer's id and the port value given in the reply.
    const std::regex pattern("\"id\":\"Corvane_([0-9]+)\".*port=([0-9]+)");
    for (const std::string& r : replies) {
        std::smatch m;
        ASSERT_TRUE(std::regex_search(r, m, pattern)) << r;
        EXPECT_EQ(0u, r.find("HTTP/1.1 200 OK\r\n"));
        ids.insert(static_cast<uint32_t>(std::stoul(m[1])));
        ports.insert(std::stoi(m[2]));
    }
    // Ids, ports and uids are compared as sets, so the checks pass whichever offer the handle
    // served first.
    EXPECT_EQ((std::set<uint32_t>{firstId, firstId + 1}), ids);
    EXPECT_EQ((std::set<int>{20000, 20001}), ports);
    auto sessions = factory->sessions();
    ASSERT_EQ(2u, sessions.size());
    EXPECT_EQ((std::set<int32_t>{0, 1}), (std::set<int32_t>{sessions[0]->info.uid, sessions[1]->info.uid}));
    EXPECT_STREQ("127.0.0.1", sessions[0]->info.remoteAddress);
    // Two offers still initialise the video encoder only once.
    EXPECT_EQ(1, publisher->initVideoEncoderCalls);
    // Once both fake sessions are marked connected, each one produces one key-frame request, two
    // in all.
    for (auto& s : sessions) s->connected = true;
    EXPECT_TRUE(eventually([&] { return publisher->keyFrameRequests == 2; }));
}

TEST(P2pSignalling, MessageOneAfterConstructionDoesNothing) {
    RillContext context;
    configureForTest(context);
    FakePublisher* publisher = nullptr;
    RillP2pFactory p2pFactory(fakeParts(std::make_shared<FakeSessionFactory>(), &publisher));
    MessageRecorder recorder;
    // Creating the message handle already builds the publisher and sets up screen capture, before
    // start is called.
    auto messageHandle = p2pFactory.createMessageHandle(true, &context, nullptr, &recorder);
    ASSERT_NE(nullptr, publisher);
    EXPECT_EQ(1, publisher->initScreen);
    EXPECT_EQ(1, publisher->captureKind);

    ASSERT_EQ(0, messageHandle->start());
    ASSERT_TRUE(eventually([&] { return messageHandle->isLooping(); }));
    messageHandle->postMessage(nullptr, RILL_MSG_START_CAPTURE, 0, 0);
    ASSERT_TRUE(eventually([&] { return recorder.count(RILL_MSG_START_CAPTURE) == 1; }));
    // Handling the start-capture message reports result 0 and does not set up the screen a second
    // time.
    EXPECT_EQ(1, publisher->initScreen);
    EXPECT_EQ(0, recorder.seen()[0].result);
}

// Each session holds a socket: whoever runs the engine gets the whole descriptor table the
// system allows it, not the desktop's usual 1,024.
TEST(P2pSignalling, TheEngineRaisesTheDescriptorLimitToTheHardLimit) {
    rlimit saved{};
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &saved));
    // The test is skipped when the hard limit is 256 or lower, because lowering the soft limit to
    // 256 would then show no raise.
    if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max <= 256) GTEST_SKIP() << "hard limit too low";
    rlimit low = saved;
    low.rlim_cur = 256;
    // Lowers the soft limit to 256, so the raise made while the handle is created can be seen.
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &low));
    RillContext context;
    configureForTest(context);
    FakePublisher* publisher = nullptr;
    RillP2pFactory p2pFactory(fakeParts(std::make_shared<FakeSessionFactory>(), &publisher));
    auto messageHandle = p2pFactory.createMessageHandle(true, &context, nullptr, nullptr);
    rlimit now{};
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &now));
    // Restores the saved limits before the EXPECT checks run.
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_GT(now.rlim_cur, 256u);
    // With an unlimited hard limit there is no fixed target, so only the rise above 256 is
    // checked.
    if (saved.rlim_max != RLIM_INFINITY) {
        EXPECT_EQ(saved.rlim_max, now.rlim_cur);
    }
}

}  // namespace
