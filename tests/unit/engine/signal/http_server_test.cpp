#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/signal/rill_answer.h"
#include "engine/signal/rill_http_post.h"
#include "engine/signal/rill_http_server.h"
#include "testutil/loopback_port.h"

namespace rill {
namespace {

int connectLoopback(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < 200; ++i) {  // the listener may still be starting
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    close(fd);
    return -1;
}

void sendAll(int fd, const std::string& s) {
    ASSERT_EQ(send(fd, s.data(), s.size(), 0), (ssize_t)s.size());
}

// Everything the server sends until it closes, with a 10 s receive bound.
std::string readUntilClose(int fd) {
    timeval tv{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
}

struct Seen {
    std::atomic<int> offers{0};
    std::string lastOffer;
    std::string lastPeer;
};

// Answers with the offer's own text as the SDP, so the tests see what arrived.
void echoOffer(const char* offer, int offerLen, char* reply, const char* peer, void* user) {
    auto* seen = static_cast<Seen*>(user);
    seen->lastOffer.assign(offer, static_cast<size_t>(offerLen - 1));
    seen->lastPeer = peer;
    ++seen->offers;
    if (std::strstr(offer, "refuse") == nullptr) makeAnswerResponse(offer, reply, kHttpReplySize);
}

class HttpServerTest : public testing::Test {
  protected:
    void SetUp() override {
        port_ = freeLoopbackPort();
        ASSERT_EQ(rill_http_server_init(&server_, port_), 0);
        server_.onOffer = echoOffer;
        server_.user = &seen_;
        ASSERT_EQ(rill_http_server_start(&server_), 0);
    }
    void TearDown() override { rill_http_server_stop(&server_); }

    RillHttpServer server_;
    Seen seen_;
    int port_ = 0;
};

TEST_F(HttpServerTest, AnswersAnOfferWhoseBodyArrivesLater) {
    int fd = connectLoopback(port_);
    ASSERT_GE(fd, 0);
    sendAll(fd, "POST /rtc/v1/ HTTP/1.1\r\nContent-Length: 10\r\n\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sendAll(fd, "v=0\r\ns=-\r\n");
    std::string reply = readUntilClose(fd);
    close(fd);
    EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << reply;
    EXPECT_NE(reply.find("\"sdp\":\"v=0\ns=-\n\""), std::string::npos) << reply;
    EXPECT_EQ(seen_.lastOffer, "v=0\ns=-\n");
    EXPECT_EQ(seen_.lastPeer, "127.0.0.1");
}

TEST_F(HttpServerTest, RefusedOfferAndIncompleteRequestGetNoReply) {
    int fd = connectLoopback(port_);
    sendAll(fd, "POST / HTTP/1.1\r\n\r\nrefuse me}");
    EXPECT_EQ(readUntilClose(fd), "");
    close(fd);
    EXPECT_EQ(seen_.offers, 1);

    // Never completes: dropped after the request deadline, the callback never sees it.
    fd = connectLoopback(port_);
    auto start = std::chrono::steady_clock::now();
    sendAll(fd, "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(readUntilClose(fd), "");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(9));
    close(fd);
    EXPECT_EQ(seen_.offers, 1);
}

TEST_F(HttpServerTest, IdleConnectionsDoNotBlockARealOffer) {
    std::vector<int> idle;
    for (int i = 0; i < 40; ++i) {
        int fd = connectLoopback(port_);
        ASSERT_GE(fd, 0);
        if (i % 2) sendAll(fd, "POST / HTTP/1.1\r\nContent-Length: 500\r\n\r\nv=0");  // slow sender
        idle.push_back(fd);
    }
    // The peer-to-peer client form: exactly what the server accepts.
    std::string body;
    ASSERT_EQ(rill_http_post("127.0.0.1", port_, "rtc/v1/", "v=0\na=real\n}", &body), 0);
    auto fields = parseSignalReply(body);
    EXPECT_EQ(fields["code"], "0");
    EXPECT_EQ(fields["sdp"], "v=0\na=real\n");
    for (int fd : idle) close(fd);
}

TEST(HttpPost, UnreachablePortIsCode201) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(rill_http_post("127.0.0.1", freeLoopbackPort(), "rtc/v1/", "x}", nullptr), kHttpPostFailure);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("http connect socket error("), std::string::npos);
}

}  // namespace
}  // namespace rill
