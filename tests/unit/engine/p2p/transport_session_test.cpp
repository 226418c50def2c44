// The session over the real transport and UDP socket: the offer is read before the port is
// taken, so a broken offer is refused as such even when the port is busy; a session whose peer
// never finishes the handshake is removed by the session manager.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "base/rill_log.h"
#include "engine/p2p/rill_p2p_rtc.h"
#include "engine/p2p/rill_transport_session.h"
#include "engine/rtc/udp_receive_loop.h"
#include "p2p_fakes.h"

namespace {

const char* const kOffer =
    "v=0\no=- 1 1 IN IP4 0.0.0.0\ns=-\nt=0 0\n"
    "m=audio 9 UDP/TLS/RTP/SAVPF 111\na=mid:0\na=recvonly\na=rtpmap:111 opus/48000/2\n"
    "m=video 9 UDP/TLS/RTP/SAVPF 96\na=mid:1\na=recvonly\na=rtpmap:96 H264/90000\n"
    "a=fmtp:96 packetization-mode=1;profile-level-id=42e01f\n";
const char* const kBrokenOffer = "v=0\nm=audio 9 UDP/TLS/RTP/SAVPF 111\na=rtpmap:111\n";

// A UDP socket on 0.0.0.0 holding a port the kernel chose.
struct HeldPort {
    HeldPort() {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~HeldPort() { close(fd); }
    int fd;
    int port;
};

TEST(TransportSession, OfferIsReadBeforeThePortIsTaken) {
    struct Case {
        const char* name;
        const char* offer;
        bool portBusy;
        int32_t result;
    } cases[] = {
        {"broken offer, busy port", kBrokenOffer, true, 5012},
        {"broken offer, free port", kBrokenOffer, false, 5012},
        {"good offer, busy port", kOffer, true, 4004},
        {"good offer, free port", kOffer, false, 0},
    };
    for (const Case& c : cases) {
        RillContext context;
        p2ptest::configureForTest(context);
        int port;
        std::unique_ptr<HeldPort> held;
        {
            HeldPort probe;  // a free port: the probe lets it go at once unless the case holds it
            port = probe.port;
        }
        if (c.portBusy) {
            held = std::make_unique<HeldPort>();
            port = held->port;
        }
        RillSessionInfo info;
        info.localPort = port;
        RillTransportSession session(&context, info);
        ASSERT_EQ(0, session.init()) << c.name;
        EXPECT_EQ(c.result, session.setRemote(c.offer, std::strlen(c.offer))) << c.name;
        if (c.result == 0) {
            EXPECT_EQ(RILL_DIR_PEER_RECEIVES, session.direction()) << c.name;
        }
    }
}

TEST(TransportSession, TraceShowsTheOfferAppliedBeforeTheSocketOpens) {
    RillContext context;
    p2ptest::configureForTest(context);
    int port;
    {
        HeldPort probe;
        port = probe.port;
    }
    RillSessionInfo info;
    info.localPort = port;
    RillTransportSession session(&context, info);
    ASSERT_EQ(0, session.init());
    const int saved = rill_log_threshold();
    rill_log_set_threshold(RILL_LOG_TRACE);
    testing::internal::CaptureStdout();
    const int32_t r = session.setRemote(kOffer, std::strlen(kOffer));
    const std::string out = testing::internal::GetCapturedStdout();
    rill_log_set_threshold(saved);
    ASSERT_EQ(0, r);
    const std::string start = "Rill TRACE: \nrill_p2p_startRtc,port==" + std::to_string(port) + "\n";
    const std::string udp = "Rill TRACE: \n udp server is starting,localPort=" + std::to_string(port) + "\n";
    const size_t at = out.find(start), sdpAt = out.find("\nremote audiossrc=="), udpAt = out.find(udp);
    ASSERT_NE(std::string::npos, at) << out;
    ASSERT_NE(std::string::npos, sdpAt) << out;
    ASSERT_NE(std::string::npos, udpAt) << out;
    EXPECT_LT(at, sdpAt);
    EXPECT_LT(sdpAt, udpAt) << "the offer is applied before the socket opens";
}

// An answered offer whose peer never sends anything: its session, socket and timer go through
// the manager's removal once the handshake deadline has passed, and not before.
TEST(TransportSession, ASessionThatNeverConnectsIsRemovedAtItsHandshakeDeadline) {
    RillContext context;
    p2ptest::configureForTest(context);
    std::atomic<int64_t> ahead{0};  // how far the manager's clock runs ahead of the transport's
    RillP2pRtcOptions options;
    options.timeoutIntervalMs = 5;
    options.clock = [&ahead] { return rtc::monotonicMicros() + ahead.load(); };
    RillStreamManager streams;
    RillP2pRtc manager(&context, &streams, std::make_shared<RillTransportSessionFactory>(), options);
    ASSERT_EQ(0, manager.start());
    int port;
    {
        HeldPort probe;
        port = probe.port;
    }
    std::vector<char> reply(rill::kHttpReplySize, 0);
    ASSERT_EQ(0, manager.addIncomingSession(kOffer, reply.data(), reply.size(), "127.0.0.1", port, nullptr));
    ASSERT_TRUE(p2ptest::eventually([] { return rtc::UdpReceiveLoop::shared().registrations() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the receive loop has run its timer

    ahead = 25000000;  // a slow phone may still make it
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(1u, manager.sessionCount());

    ahead = 31000000;
    ASSERT_TRUE(p2ptest::eventually([&] { return manager.sessionCount() == 0; }));
    // Its socket is closed and its timer gone.
    EXPECT_TRUE(p2ptest::eventually([port] {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        const bool free = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(fd);
        return free;
    }));
    EXPECT_EQ(0u, rtc::UdpReceiveLoop::shared().registrations());
}

}  // namespace
