// A media server's feed as the server sees it: plain RTP on its video and audio ports from the
// send loop's items, video only from a key frame on, sender reports on its RTCP port, and key
// frames asked for at the start, on the server's requests and periodically. The server is a set
// of UDP sockets on 127.0.0.1.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <vector>

#include "base/rill_time.h"
#include "base/unique_fd.h"
#include "engine/core/rill_media_frame.h"
#include "engine/p2p/rill_relay_feed.h"
#include "engine/p2p/rill_transport_session.h"

namespace {

struct ServerPort {
    ServerPort() : fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t n = sizeof a;
        getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
    }
    // Every datagram that arrives within ms of the last one.
    std::vector<std::vector<uint8_t>> drain(int ms = 100) {
        std::vector<std::vector<uint8_t>> got;
        pollfd p{fd.get(), POLLIN, 0};
        while (poll(&p, 1, ms) > 0) {
            std::vector<uint8_t> d(2000);
            sockaddr_in from{};
            socklen_t n = sizeof from;
            const ssize_t r =
                recvfrom(fd.get(), d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&from), &n);
            if (r <= 0) break;
            d.resize(static_cast<size_t>(r));
            got.push_back(d);
            lastFrom = from;
        }
        return got;
    }
    UniqueFd fd;
    int port = 0;
    sockaddr_in lastFrom{};
};

struct Feed : ::testing::Test {
    void SetUp() override {
        RillRelayTarget t;
        t.address = "127.0.0.1";
        t.videoPort = video.port;
        t.videoRtcpPort = rtcp.port;
        t.audioPort = audio.port;
        feed = std::make_unique<RillRelayFeed>(t);
        ASSERT_EQ(0, feed->open());
        packager.init(2, 48000, 2, 0);
        packager.setOutputMode(2);
    }
    void sendVideo(RillFrameType type, size_t bytes, int64_t pts) {
        std::vector<uint8_t> nal(bytes, 0xAB);
        nal[0] = type == RILL_FRAME_KEY ? 0x65 : 0x41;
        RillMediaFrame f;
        f.payload = nal.data();
        f.length = static_cast<int32_t>(nal.size());
        f.pts = pts;
        f.frameType = type;
        packager.packVideo(f, 0);
        feed->publishVideo(packager);
    }
    ServerPort video, rtcp, audio;
    std::unique_ptr<RillRelayFeed> feed;
    RillTransportPackager packager;
};

int payloadType(const std::vector<uint8_t>& p) {
    return p.size() >= 12 ? (p[1] & 0x7F) : -1;
}

}  // namespace

TEST_F(Feed, SendsVideoFromAKeyFrameOnAndTheSoundToTheirPorts) {
    sendVideo(RILL_FRAME_ORDINARY, 500, 1000);
    EXPECT_TRUE(video.drain(50).empty()) << "a picture before any key frame is of no use to the server";

    // The sequence header as the send loop has it: an AVC decoder configuration in an FLV tag.
    const uint8_t sets[] = {0x17, 0,    0,    0,    0,    1, 0x42, 0xE0, 0x1F, 0xFF, 0xE1, 0,
                            4,    0x67, 0x42, 0xE0, 0x1F, 1, 0,    3,    0x68, 0xCE, 0x3C};
    packager.packVideoHeaders(sets, sizeof sets, 0);
    packager.setItemKind(RILL_FRAME_PARAMETER_SETS);
    packager.setHeaderTime(2000);
    feed->publishVideo(packager);
    sendVideo(RILL_FRAME_KEY, 3000, 2000);  // three packets of FU-A
    sendVideo(RILL_FRAME_ORDINARY, 500, 3000);
    const auto packets = video.drain();
    ASSERT_GE(packets.size(), 5u);
    for (const auto& p : packets) EXPECT_EQ(96, payloadType(p));
    EXPECT_EQ(24, packets[0][12] & 0x1F) << "the parameter sets go first, in one STAP-A";
    EXPECT_TRUE(packets.back()[1] & 0x80) << "the last packet of a frame has the marker";

    const uint8_t opus[] = {0xFC, 1, 2, 3};
    RillMediaFrame a;
    a.payload = const_cast<uint8_t*>(opus);
    a.length = sizeof opus;
    packager.packAudio(a);
    feed->publishAudio(packager);
    const auto sound = audio.drain();
    ASSERT_EQ(1u, sound.size());
    EXPECT_EQ(111, payloadType(sound[0]));
    EXPECT_EQ(12u + sizeof opus, sound[0].size());
    EXPECT_TRUE(video.drain(20).empty()) << "sound goes to the audio port only";
}

TEST_F(Feed, AsksForKeyFramesAtTheStartOnRequestAndPeriodically) {
    const int64_t t0 = rill_monotonic_us();
    EXPECT_TRUE(feed->service(t0)) << "a new mountpoint gets a key frame at once";
    EXPECT_FALSE(feed->service(t0 + 1000)) << "asked once, not at every pass";
    EXPECT_TRUE(feed->service(t0 + RillRelayFeed::kFirstKeyFrameRetryUs)) << "a key frame that never came";

    // The report reached the RTCP port: the server now knows where to send its requests.
    const auto reports = rtcp.drain();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(200, reports[0][1]);

    sendVideo(RILL_FRAME_KEY, 200, 1000);
    const int64_t t1 = rill_monotonic_us();
    EXPECT_FALSE(feed->service(t1 + 1000)) << "a key frame just went out";

    // A viewer of the server asks (a PLI back to where the reports came from).
    const uint8_t pli[] = {0x81, 206, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2};
    ASSERT_EQ(static_cast<ssize_t>(sizeof pli),
              sendto(rtcp.fd.get(), pli, sizeof pli, 0, reinterpret_cast<sockaddr*>(&rtcp.lastFrom),
                     sizeof rtcp.lastFrom));
    poll(nullptr, 0, 20);
    EXPECT_TRUE(feed->service(t1 + RillRelayFeed::kFirstKeyFrameRetryUs + RillRelayFeed::kRequestGapUs));

    sendVideo(RILL_FRAME_KEY, 200, 2000);
    const int64_t t2 = rill_monotonic_us();
    EXPECT_FALSE(feed->service(t2 + RillRelayFeed::kKeyFramePeriodUs / 2));
    EXPECT_TRUE(feed->service(t2 + RillRelayFeed::kKeyFramePeriodUs + RillRelayFeed::kFirstKeyFrameRetryUs))
        << "the period runs out";
}

TEST(FeedTarget, ThatIsNotDottedIPv4IsRefused) {
    for (const char* address : {"", "janus.example", "10.0.0.300"}) {
        RillRelayTarget t;
        t.address = address;
        t.videoPort = 5000;
        RillRelayFeed feed(t);
        EXPECT_EQ(-1, feed.open()) << address;
    }
}
