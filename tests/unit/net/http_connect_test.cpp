/*
 * Checks connectSocket's time-out and argument handling, and how the SOAP calls behave when a peer
 * never accepts or never answers. FullBacklogListener makes a connect hang rather than be refused,
 * so the test can measure that connectSocket gives up near kConnectTimeoutSeconds. A socket that
 * did connect must be back in blocking mode.
 */
#include "net/http_connect.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "loopback_http_server.h"
#include "net/soap_client.h"

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A loopback listener that never accepts, with its accept queue filled: the kernel drops further
// SYNs, so a new connect neither completes nor is refused.
class FullBacklogListener {
  public:
    // Binds an ephemeral loopback port with backlog 0, then eight nonblocking connects fill the
    // queue. The 200 ms sleep gives those handshakes time to land before the test's own connect.
    FullBacklogListener() {
        listen_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        listen(listen_, 0);
        socklen_t len = sizeof(addr);
        getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        for (int i = 0; i < 8; ++i) {
            int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
            fillers_.push_back(s);
        }
        usleep(200 * 1000);
    }
    // The fillers are closed before the listener they queue on.
    ~FullBacklogListener() {
        for (int s : fillers_) close(s);
        close(listen_);
    }
    int port() const { return port_; }

  private:
    int listen_;
    int port_;
    std::vector<int> fillers_;
};

TEST(Connect, ConnectsAndRefuses) {
    LoopbackHttpServer server(
        [](const std::string&) { return std::vector<std::string>{"HTTP/1.1 200 OK\r\n\r\n"}; });
    int sock = connectSocket("127.0.0.1", server.port());
    ASSERT_GE(sock, 0);
    const int flags = fcntl(sock, F_GETFL, 0);
    EXPECT_EQ(flags & O_NONBLOCK, 0) << "blocking again once connected";
    close(sock);

    // Port 0, a name that is not a numeric address, a null host and port 70000 (above 65535) all
    // give -1.
    EXPECT_EQ(connectSocket("127.0.0.1", 0), -1);
    EXPECT_EQ(connectSocket("not.an.address", server.port()), -1);
    EXPECT_EQ(connectSocket(nullptr, server.port()), -1);
    EXPECT_EQ(connectSocket("127.0.0.1", 70000), -1);

    int raw = socket(AF_INET, SOCK_STREAM, 0);
    // After a failure connectWithTimeout has already closed the socket it was given, so F_GETFD on
    // it fails.
    EXPECT_EQ(connectWithTimeout(raw, "bad", 80), -1);
    EXPECT_EQ(fcntl(raw, F_GETFD), -1) << "a failed connect closes the socket";
}

TEST(Connect, PeerThatNeverAcceptsFailsAfterTheConnectTimeOut) {
    FullBacklogListener listener;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(connectSocket("127.0.0.1", listener.port()), -1);
    const double took = secondsSince(start);
    // The lower bound allows half a second of timer slack.
    EXPECT_GE(took, kConnectTimeoutSeconds - 0.5) << "the connect really waited";
    EXPECT_LT(took, kConnectTimeoutSeconds + 10.0) << "and did not block for the system's SYN retries";

    // The cast slot's calls fail the same way.
    EXPECT_EQ(soapStop("127.0.0.1", listener.port()), -1);
}

TEST(Connect, RendererThatAcceptsAndNeverAnswers) {
    LoopbackHttpServer silent([](const std::string&) { return std::vector<std::string>{}; });
    // A silent renderer still yields 0 from GetAuthorization, but with an empty token, so a caller
    // has to check the token rather than the result alone.
    char token[40] = "stale";
    EXPECT_EQ(soapGetAuthorization("127.0.0.1", silent.port(), token, sizeof(token)), 0);
    EXPECT_STREQ(token, "") << "no answer within the read time-out: no token";
    EXPECT_EQ(soapSetAuthorization("127.0.0.1", silent.port(), "x"), kSoapRefused)
        << "no answer is no acceptance";
}

// A null host, token buffer or token makes each call return -1.
TEST(SoapCalls, ArgumentChecks) {
    char token[40];
    EXPECT_EQ(soapGetAuthorization(nullptr, 1, token, sizeof(token)), -1);
    EXPECT_EQ(soapGetAuthorization("127.0.0.1", 1, nullptr, 40), -1);
    EXPECT_EQ(soapSetAuthorization("127.0.0.1", 1, nullptr), -1);
    EXPECT_EQ(soapSetAVTransportURI(nullptr, 1, "u", "m"), -1);
    EXPECT_EQ(soapStop(nullptr, 1), -1);
}

}  // namespace
