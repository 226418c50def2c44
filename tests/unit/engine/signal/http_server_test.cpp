#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/interface_addresses.h"
#include "engine/signal/origin_policy.h"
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

// A connection from another loopback address (127.0.0.0/8 is all the host's): the server sees
// another source.
int connectFrom(const std::string& source, int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The i-th of many loopback sources, none of them 127.0.0.1.
std::string loopbackSource(int i) {
    return "127.0." + std::to_string(1 + i / 250) + "." + std::to_string(1 + i % 250);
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

// Answers with the offer's own text as the SDP, so the tests see what arrived.
class EchoOffers : public RillHttpServer::OfferListener {
  public:
    void onOffer(const char* offer, size_t length, char* reply, const char* peer) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            lastOffer_.assign(offer, length);
            lastPeer_ = peer;
        }
        ++offers;
        if (std::strstr(offer, "busy") != nullptr)
            std::snprintf(reply, kHttpReplySize,
                          "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n");
        else if (std::strstr(offer, "refuse") == nullptr)
            makeAnswerResponse(offer, reply, kHttpReplySize);
    }
    std::string lastOffer() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lastOffer_;
    }
    std::string lastPeer() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lastPeer_;
    }

    std::atomic<int> offers{0};

  private:
    std::mutex mutex_;
    std::string lastOffer_;
    std::string lastPeer_;
};

class HttpServerTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(server_.start(), 0);
        port_ = server_.port();
        ASSERT_NE(port_, 0);
    }

    EchoOffers seen_;
    rill::OriginPolicy origins_;
    RillHttpServer server_{0, &seen_, &origins_};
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
    EXPECT_EQ(seen_.lastOffer(), "v=0\ns=-\n");
    EXPECT_EQ(seen_.lastPeer(), "127.0.0.1");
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

// A request of a browser page: the offer with the page's Origin header.
std::string pageRequest(const std::string& origin, const std::string& body) {
    return "POST / HTTP/1.1\r\nOrigin: " + origin +
           "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           body;
}

TEST_F(HttpServerTest, BrowserPagesAreAnsweredOnlyForAllowedOrigins) {
    origins_.addAllowedOrigins("http://10.0.0.5:49152, https://web.example/");
    struct Case {
        const char* request;  // empty origin: no Origin header at all
        const char* origin;
        const char* expectedStart;
        const char* allowHeader;  // expected Access-Control-Allow-Origin line, or null
    } cases[] = {
        {"own page", "http://10.0.0.5:49152", "HTTP/1.1 200 OK",
         "Access-Control-Allow-Origin: http://10.0.0.5:49152\r\n"},
        {"listed page, other case", "HTTPS://Web.Example", "HTTP/1.1 200 OK",
         "Access-Control-Allow-Origin: HTTPS://Web.Example\r\n"},
        {"outside page", "http://evil.example", "HTTP/1.1 403 Forbidden", nullptr},
        {"same host, other port", "http://10.0.0.5:8080", "HTTP/1.1 403 Forbidden", nullptr},
        {"file or sandboxed frame", "null", "HTTP/1.1 403 Forbidden", nullptr},
        {"no Origin (a native peer)", "", "HTTP/1.1 200 OK", "Access-Control-Allow-Origin: *\r\n"},
    };
    for (const Case& c : cases) {
        const int before = seen_.offers;
        int fd = connectLoopback(port_);
        ASSERT_GE(fd, 0);
        const std::string body = "v=0\r\ns=-\r\n";
        sendAll(fd, *c.origin ? pageRequest(c.origin, body)
                              : "POST / HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) +
                                    "\r\n\r\n" + body);
        const std::string reply = readUntilClose(fd);
        close(fd);
        EXPECT_EQ(reply.rfind(c.expectedStart, 0), 0u) << c.request << ": " << reply;
        if (c.allowHeader != nullptr) {
            EXPECT_NE(reply.find(c.allowHeader), std::string::npos) << c.request << ": " << reply;
            EXPECT_EQ(seen_.offers, before + 1) << c.request;
        } else {
            EXPECT_EQ(reply.find("Access-Control-Allow-Origin"), std::string::npos) << c.request;
            EXPECT_EQ(seen_.offers, before) << c.request << ": no session for a refused page";
        }
    }
}

// An offer still being answered when the server goes: the destructor waits for the listener's
// call, so the listener may go right after it, and the reply still reaches the peer.
TEST(HttpServerLifetime, DestructionWaitsForTheOfferInFlight) {
    struct Blocking : RillHttpServer::OfferListener {
        void onOffer(const char* offer, size_t, char* reply, const char*) override {
            entered = true;
            for (int i = 0; i < 3000 && !release; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            makeAnswerResponse(offer, reply, kHttpReplySize);
            returned = true;
        }
        std::atomic<bool> entered{false}, release{false}, returned{false};
    } listener;
    auto server = std::make_unique<RillHttpServer>(0, &listener);
    ASSERT_EQ(server->start(), 0);
    int fd = connectLoopback(server->port());
    ASSERT_GE(fd, 0);
    sendAll(fd, "POST / HTTP/1.1\r\nContent-Length: 4\r\n\r\nv=0\n");
    for (int i = 0; i < 3000 && !listener.entered; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(listener.entered);
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        listener.release = true;
    });
    server.reset();
    EXPECT_TRUE(listener.returned);
    EXPECT_EQ(readUntilClose(fd).rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    releaser.join();
    close(fd);
}

// Raises this process's descriptor limit so that the test can hold the connections it needs.
void raiseDescriptorLimit() {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

TEST_F(HttpServerTest, AtTheCapTheLongestWaitingConnectionMakesRoomForAnOffer) {
    raiseDescriptorLimit();
    std::vector<int> idle;
    for (int i = 0; i < kMaxConnections; ++i) {
        int fd = connectLoopback(port_);
        ASSERT_GE(fd, 0) << i;
        idle.push_back(fd);
        if (i == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the oldest by far
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the listener takes them all
    // A real offer while every place is held by an idle connection: it is answered, and the
    // connection that waited longest was closed for it, long before its request deadline.
    std::string body;
    ASSERT_EQ(rill_http_post("127.0.0.1", port_, "rtc/v1/", "v=0\na=real\n}", &body), 0);
    EXPECT_EQ(parseSignalReply(body)["code"], "0");
    timeval tv{2, 0};
    setsockopt(idle.front(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char byte;
    EXPECT_EQ(recv(idle.front(), &byte, 1, 0), 0) << "the longest-waiting connection is still open";
    for (int fd : idle) close(fd);
}

// Many small complete requests in a short time, more than there are places: each is refused (by
// the server or by the listener) or answered (a stale offer). A refused request's place is free
// at once and an answered connection's linger takes none, so every one of them gets its reply and
// a real offer from another host is answered too; held for their linger, the places would run out
// and the latest requests be closed without a word.
TEST_F(HttpServerTest, AFloodOfSmallRequestsLeavesRoomForARealOffer) {
    raiseDescriptorLimit();
    struct Case {
        const char* name;
        const char* request;
        const char* flooderGets;  // the start of what each flooding connection receives
    } cases[] = {
        {"pages of an outside origin", "POST / HTTP/1.1\r\nOrigin: http://evil.example\r\n\r\nv=0}",
         "HTTP/1.1 403 Forbidden\r\n"},
        {"offers the listener refuses", "POST / HTTP/1.1\r\n\r\nbusy}",
         "HTTP/1.1 503 Service Unavailable\r\n"},
        {"answered requests", "POST / HTTP/1.1\r\n\r\nv=0}", "HTTP/1.1 200 OK\r\n"},
    };
    const int flood = kMaxConnections + 76;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // From as many addresses as requests, so that no address runs out of its own budget.
        std::vector<int> flooders;
        for (int i = 0; i < flood; ++i) {
            const int fd = connectFrom(loopbackSource(i), port_);
            ASSERT_GE(fd, 0) << i;
            sendAll(fd, c.request);
            flooders.push_back(fd);  // kept open: the server decides when each connection ends
            {
                // Each reply is awaited before the next request: what is checked is that a request
                // that has its reply holds no place (answered ones linger open, refused ones are
                // closed). Sent all at once, more than the places would be in work together on a
                // slow machine (a sanitizer build), and refusing those is right.
                char head[16];
                timeval tv{10, 0};
                setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
                ASSERT_EQ(recv(fd, head, sizeof head, MSG_PEEK | MSG_WAITALL),
                          static_cast<ssize_t>(sizeof head))
                    << i;
            }
        }
        std::string body;
        ASSERT_EQ(rill_http_post("127.0.0.1", port_, "rtc/v1/", "v=0\na=real\n}", &body), 0)
            << "the real offer got no answer";
        EXPECT_EQ(parseSignalReply(body)["sdp"], "v=0\na=real\n");
        int wrong = 0;
        for (int fd : flooders) {
            if (readUntilClose(fd).rfind(c.flooderGets, 0) != 0) ++wrong;
            close(fd);
        }
        EXPECT_EQ(wrong, 0) << "flooding connections that did not get \"" << c.flooderGets << "\"";
    }
}

// Past its budget (16 at once, then 4 a second), an address gets 429 at once; other addresses
// are answered meanwhile, and its budget comes back with time.
TEST_F(HttpServerTest, AnAddressPastItsRequestBudgetGets429) {
    // The status line, read up to the end of the reply's body (an answer's connection lingers).
    auto offer = [&](const std::string& source) {
        const int fd = connectFrom(source, port_);
        if (fd < 0) return std::string("no connection");
        sendAll(fd, "POST / HTTP/1.1\r\n\r\nv=0}");
        timeval tv{10, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        std::string reply, body;
        char buf[4096];
        ssize_t n;
        while (signalReplyBody(reply, &body) == SignalReplyState::NeedMore &&
               (n = recv(fd, buf, sizeof buf, 0)) > 0)
            reply.append(buf, static_cast<size_t>(n));
        close(fd);
        return reply.substr(0, reply.find("\r\n"));
    };
    // The budget refills while the requests go out: the first 429 comes a little after 16.
    const int budget = kRequestsPerAddress;
    int answered = 0;
    std::string status;
    while (answered < 3 * budget && (status = offer("127.0.0.9")) == "HTTP/1.1 200 OK") ++answered;
    EXPECT_GE(answered, budget);
    EXPECT_EQ(status, "HTTP/1.1 429 Too Many Requests") << "after " << answered << " answers";
    EXPECT_EQ(seen_.offers, answered) << "a request past the budget reached the listener";
    EXPECT_EQ(offer("127.0.0.10"), "HTTP/1.1 200 OK");
    std::this_thread::sleep_for(std::chrono::milliseconds(600));  // two requests' worth
    EXPECT_EQ(offer("127.0.0.9"), "HTTP/1.1 200 OK");
}

// A request without an Origin is answered only when its Host names the station: a page of an
// outside name that now points at the station (DNS rebinding) is refused. A page's Origin, when
// there is one, decides alone.
TEST_F(HttpServerTest, RequestsWithoutAPageAreAnsweredOnlyForTheStationsHosts) {
    origins_.addAllowedOrigin("http://10.0.0.5:49152");
    const std::vector<std::string> own = rill_interface_ipv4_addresses();
    const std::string here = "127.0.0.1:" + std::to_string(port_);
    struct Case {
        std::string headers;
        const char* status;
    } cases[] = {
        {"", "HTTP/1.1 200 OK"},
        {"Host: " + here + "\r\n", "HTTP/1.1 200 OK"},
        {"host: localhost\r\n", "HTTP/1.1 200 OK"},
        {own.empty() ? std::string() : "Host: " + own[0] + ":1988\r\n", "HTTP/1.1 200 OK"},
        {"Host: evil.example:1988\r\n", "HTTP/1.1 421 Misdirected Request"},
        {"Host: evil.example\r\n", "HTTP/1.1 421 Misdirected Request"},
        {"Host: 10.99.99.99:1988\r\n", "HTTP/1.1 421 Misdirected Request"},
        {"Host: evil.example:1988\r\nOrigin: http://10.0.0.5:49152\r\n", "HTTP/1.1 200 OK"},
        {"Host: " + here + "\r\nOrigin: http://evil.example:1988\r\n", "HTTP/1.1 403 Forbidden"},
    };
    for (const Case& c : cases) {
        const int before = seen_.offers;
        const int fd = connectLoopback(port_);
        ASSERT_GE(fd, 0);
        sendAll(fd, "POST / HTTP/1.1\r\n" + c.headers + "Content-Length: 4\r\n\r\nv=0\n");
        const std::string reply = readUntilClose(fd);
        close(fd);
        EXPECT_EQ(reply.substr(0, reply.find("\r\n")), c.status) << c.headers;
        const bool answered = std::string(c.status) == "HTTP/1.1 200 OK";
        EXPECT_EQ(seen_.offers, before + (answered ? 1 : 0)) << c.headers;
    }
}

// CPU seconds (user + system) the process has used.
double cpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) stime = std::stol(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

TEST(HttpServerDescriptors, NoDescriptorsLeftDoesNotMakeTheListenerSpin) {
    const int port = freeLoopbackPort();
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A server with very few descriptors, in a process of its own.
        rlimit limit{32, 32};
        setrlimit(RLIMIT_NOFILE, &limit);
        RillHttpServer server(port, nullptr);
        server.start();
        const char go = 1;
        [[maybe_unused]] ssize_t n = write(ready[1], &go, 1);
        pause();
        _exit(0);
    }
    char go;
    ASSERT_EQ(read(ready[0], &go, 1), 1);
    std::vector<int> held;
    for (int i = 0; i < 64; ++i) {
        int fd = connectLoopback(port);
        if (fd >= 0) held.push_back(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double before = cpuSeconds(child);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double used = cpuSeconds(child) - before;
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    for (int fd : held) close(fd);
    close(ready[0]);
    close(ready[1]);
    // A listener that retries accept at once burns a whole core; one that waits, next to nothing.
    std::printf("CPU seconds used in 2 s with the descriptors exhausted: %.2f\n", used);
    EXPECT_LT(used, 0.2);
}

TEST(HttpServerDescriptors, ABusyPortEndsTheProcessWithStatusOneWithoutTearingItDown) {
    // The port is taken; the server of a second process cannot bind it.
    const int port = freeLoopbackPort();
    int taken = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(taken, 1), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Stands for the static objects that other threads still use (a window's toolkit): tearing
        // them down from the server's thread would crash the process instead of ending it.
        std::atexit([] { std::abort(); });
        RillHttpServer server(port, nullptr);
        server.start();
        std::this_thread::sleep_for(std::chrono::seconds(10));
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(taken);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 1);
}

TEST(HttpPost, AHostThatNeverAcceptsEndsTheAttemptAtTheConnectLimit) {
    // A listener whose queue is full and that never accepts: further SYNs are dropped, as by a
    // host that is gone.
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(listen(listener, 0), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&at), &length), 0);
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        connect(s, reinterpret_cast<sockaddr*>(&at), sizeof at);
        fillers.push_back(s);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    testing::internal::CaptureStdout();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(rill_http_post("127.0.0.1", ntohs(at.sin_port), "rtc/v1/", "x}", nullptr), kHttpPostFailure);
    const auto took = std::chrono::steady_clock::now() - start;
    testing::internal::GetCapturedStdout();
    // Without a limit the attempt lasts the kernel's SYN retries (over a minute).
    EXPECT_LT(took, std::chrono::seconds(20));
    for (int s : fillers) close(s);
    close(listener);
}

TEST(HttpPost, UnreachablePortIsCode201) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(rill_http_post("127.0.0.1", freeLoopbackPort(), "rtc/v1/", "x}", nullptr), kHttpPostFailure);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("http connect socket error("), std::string::npos);
}

}  // namespace
}  // namespace rill
