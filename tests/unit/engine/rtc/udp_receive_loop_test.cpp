/*
 * Tests UdpReceiveLoop with real loopback UDP sockets, each registered through add() together with
 * a client that records what the loop's thread hands it. Peers send four-byte tags, and each test
 * polls with waitFor until the thread has delivered what it expects. It then checks three things:
 * which client got which tags and from which port, when onDeadline ran compared with the deadline
 * the client last returned, and that no callback reaches a client once remove() has returned. The
 * loop's thread runs only while registrations exist: it is there after add() and gone after the
 * last remove().
 */
#include "engine/rtc/udp_receive_loop.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace rtc;

namespace {

// A deadline 2^60 µs away, which the loop never reaches in a test; a Recorder with no period
// returns it so that it gets no further timer call.
constexpr int64_t kNever = int64_t{1} << 60;

// A UDP socket bound to a free loopback port.
class LoopbackSocket {
  public:
    // address_ starts zeroed, so bind asks for port 0 and the kernel picks a free one; getsockname
    // then writes the chosen port back into address_ so that sendTo and port() use it.
    LoopbackSocket() {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        address_.sin_family = AF_INET;
        address_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&address_), sizeof address_);
        socklen_t length = sizeof address_;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address_), &length);
    }
    ~LoopbackSocket() { ::close(fd_); }
    LoopbackSocket(const LoopbackSocket&) = delete;
    LoopbackSocket& operator=(const LoopbackSocket&) = delete;
    int fd() const { return fd_; }
    const sockaddr_in& address() const { return address_; }
    uint16_t port() const { return ntohs(address_.sin_port); }
    // The tag goes out as its four bytes in host order, and Recorder reads it back with memcpy on
    // the same host, so no byte-order conversion is needed.
    void sendTo(const LoopbackSocket& to, uint32_t tag) const {
        sendto(fd_, &tag, sizeof tag, 0, reinterpret_cast<const sockaddr*>(&to.address()),
               sizeof to.address());
    }

  private:
    int fd_ = -1;
    sockaddr_in address_{};
};

// Records what the loop hands it; periodMicros 0 asks for no timer after the first.
struct Recorder : UdpReceiveLoop::Client {
    explicit Recorder(int64_t periodMicros = 0) : period(periodMicros) {}
    // Any datagram that is not exactly four bytes is recorded as tag 0; the source port is kept so
    // tests can check the sender the loop reports.
    void onDatagram(const uint8_t* data, size_t length, const sockaddr_in& from, int64_t) override {
        std::lock_guard<std::mutex> lock(mutex);
        uint32_t tag = 0;
        if (length == sizeof tag) memcpy(&tag, data, sizeof tag);
        tags.push_back(tag);
        sources.push_back(ntohs(from.sin_port));
        ++datagrams;
    }
    // Each call records the deadline this client asked for last time, the now the loop passed in,
    // and the real clock; it then returns now plus period, or kNever when period is 0.
    int64_t onDeadline(int64_t nowUs) override {
        std::lock_guard<std::mutex> lock(mutex);
        timerCalls.push_back({asked, nowUs, monotonicMicros()});
        asked = period ? nowUs + period : kNever;
        return asked;
    }
    struct TimerCall {
        int64_t asked, given, real;
    };
    const int64_t period;
    std::mutex mutex;
    std::vector<uint32_t> tags;
    std::vector<uint16_t> sources;
    std::atomic<int> datagrams{0};
    std::vector<TimerCall> timerCalls;
    // Stays 0 until the first timer call, so timerCalls[0].asked is always 0 and the timer test
    // skips that entry.
    int64_t asked = 0;
};

// Polls every millisecond and returns false once timeoutMs has passed, so callers can ASSERT on it
// instead of hanging.
template <class Done>
bool waitFor(Done done, int timeoutMs = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace

TEST(UdpReceiveLoop, DatagramsReachTheirOwnSessionAndTheThreadEndsWithTheLast) {
    UdpReceiveLoop loop;
    LoopbackSocket sender;
    // Round two adds sessions after round one removed them all, so a fresh thread must start.
    for (int round = 0; round < 2; ++round) {  // the second round starts a new thread
        constexpr int kSessions = 40, kEach = 5;
        std::vector<std::unique_ptr<LoopbackSocket>> sockets;
        std::vector<std::unique_ptr<Recorder>> clients;
        std::vector<uint64_t> ids;
        for (int i = 0; i < kSessions; ++i) {
            sockets.push_back(std::make_unique<LoopbackSocket>());
            clients.push_back(std::make_unique<Recorder>());
            ids.push_back(loop.add(clients.back().get(), sockets.back()->fd()));
            ASSERT_NE(0u, ids.back());
        }
        EXPECT_TRUE(loop.threadRunning());
        EXPECT_EQ(static_cast<size_t>(kSessions), loop.registrations());
        for (int k = 0; k < kEach; ++k)
            for (int i = 0; i < kSessions; ++i) sender.sendTo(*sockets[i], static_cast<uint32_t>(i));
        // datagrams is atomic and read without the lock; the tags and sources are read under the
        // mutex only after every count has reached kEach.
        ASSERT_TRUE(waitFor([&] {
            for (auto& c : clients)
                if (c->datagrams < kEach) return false;
            return true;
        }));
        for (int i = 0; i < kSessions; ++i) {
            std::lock_guard<std::mutex> lock(clients[i]->mutex);
            // Every tag a session sees must be its own index, so no datagram went to another
            // session's client.
            EXPECT_EQ(std::vector<uint32_t>(kEach, static_cast<uint32_t>(i)), clients[i]->tags)
                << "session " << i;
            EXPECT_EQ(std::vector<uint16_t>(kEach, sender.port()), clients[i]->sources);
        }
        for (uint64_t id : ids) loop.remove(id);
        EXPECT_EQ(0u, loop.registrations());
        EXPECT_FALSE(loop.threadRunning());
    }
}

// Each timer runs when its own deadline comes, never before it (beyond the slack), and a
// session that asks for no timer is not woken on a fixed tick.
TEST(UdpReceiveLoop, TimersRunAtTheirDeadlinesOnly) {
    UdpReceiveLoop loop;
    LoopbackSocket a, b, c;
    Recorder fast(20000), slow(45000), idle(0);
    const uint64_t ids[] = {loop.add(&fast, a.fd()), loop.add(&slow, b.fd()), loop.add(&idle, c.fd())};
    const int64_t start = monotonicMicros();
    // Over about 400 ms the 20 ms timer fires some 20 times and the 45 ms timer some 9 times.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    for (uint64_t id : ids) loop.remove(id);
    const int64_t elapsed = monotonicMicros() - start;

    for (Recorder* r : {&fast, &slow}) {
        ASSERT_GE(r->timerCalls.size(), 3u) << "period " << r->period;
        // Upper bound: for example, an elapsed time of 400000 µs with a period of 20000 allows at
        // most 22 calls. The +2 covers the first call right after add() and one at the edge.
        EXPECT_LE(static_cast<int64_t>(r->timerCalls.size()), elapsed / r->period + 2)
            << "period " << r->period;
        for (size_t i = 1; i < r->timerCalls.size(); ++i) {
            const auto& call = r->timerCalls[i];
            // The loop never reports a now earlier than the requested deadline, but the real clock
            // may run up to kTimerSlackUs short of it.
            EXPECT_GE(call.given, call.asked);
            EXPECT_GE(call.real, call.asked - UdpReceiveLoop::kTimerSlackUs);
        }
    }
    // idle returned kNever from its first call, so it must get exactly that one call.
    EXPECT_EQ(1u, idle.timerCalls.size());
}

// A socket with a backlog is read a turn at a time: another session's datagram does not wait
// for the whole backlog.
TEST(UdpReceiveLoop, FloodingPeerDoesNotStarveAnother) {
    UdpReceiveLoop loop;
    LoopbackSocket sender, busySocket, quietSocket;
    struct Busy : Recorder {
        std::atomic<bool> blocked{false}, release{false};
        void onDatagram(const uint8_t* d, size_t n, const sockaddr_in& from, int64_t now) override {
            // The first callback holds the loop's thread until the quiet session has been added,
            // so the quiet datagram is pending while some 99 busy ones still queue.
            if (datagrams == 0) {  // the quiet one joins meanwhile
                blocked = true;
                waitFor([&] { return release.load(); });
            }
            Recorder::onDatagram(d, n, from, now);
        }
    } busy;
    struct Quiet : Recorder {
        const Busy* busy = nullptr;
        std::atomic<int> busySeen{-1};
        void onDatagram(const uint8_t* d, size_t n, const sockaddr_in& from, int64_t now) override {
            // Counts how many busy datagrams came before the quiet one; a bound of three turns
            // shows the loop leaves a socket after kDatagramsPerTurn reads.
            busySeen = busy->datagrams.load();
            Recorder::onDatagram(d, n, from, now);
        }
    } quiet;
    quiet.busy = &busy;
    constexpr int kBacklog = 100;
    // Sent before add(), so the whole backlog already sits in the socket buffer when the session
    // registers.
    for (int i = 0; i < kBacklog; ++i) sender.sendTo(busySocket, 1);
    sender.sendTo(quietSocket, 2);
    const uint64_t busyId = loop.add(&busy, busySocket.fd());
    ASSERT_TRUE(waitFor([&] { return busy.blocked.load(); }));
    const uint64_t quietId = loop.add(&quiet, quietSocket.fd());
    busy.release = true;
    ASSERT_TRUE(waitFor([&] { return quiet.datagrams == 1 && busy.datagrams == kBacklog; }));
    EXPECT_LE(quiet.busySeen.load(), 3 * UdpReceiveLoop::kDatagramsPerTurn);
    loop.remove(busyId);
    loop.remove(quietId);
}

// Sessions leave while datagrams pour in and their timers fire: once remove() returns the
// client is destroyed at once, and no callback of it comes after (AddressSanitizer sees any
// that would).
TEST(UdpReceiveLoop, RemovedSessionIsNeverCalledAgain) {
    // Static, so the local struct can use it without a capture; it is reset at 569 for each run.
    static std::atomic<int> lateCalls{0};
    struct Leaving : UdpReceiveLoop::Client {
        std::atomic<bool> removed{false};
        std::atomic<int> calls{0};
        void onDatagram(const uint8_t*, size_t, const sockaddr_in&, int64_t) override { work(); }
        int64_t onDeadline(int64_t nowUs) override {
            work();
            // A 1 ms timer keeps onDeadline firing alongside the datagrams.
            return nowUs + 1000;
        }
        void work() {
            if (removed) ++lateCalls;
            ++calls;
            // Busy-waits 20 µs, so removals from other threads often arrive while a callback is
            // still running.
            const int64_t until = monotonicMicros() + 20;  // long enough for removals to land mid-call
            while (monotonicMicros() < until) {
            }
        }
    };
    lateCalls = 0;
    UdpReceiveLoop loop;
    constexpr int kSessions = 24;
    std::vector<std::unique_ptr<LoopbackSocket>> sockets;
    std::vector<std::unique_ptr<Leaving>> clients;
    std::vector<uint64_t> ids;
    for (int i = 0; i < kSessions; ++i) {
        sockets.push_back(std::make_unique<LoopbackSocket>());
        clients.push_back(std::make_unique<Leaving>());
        ids.push_back(loop.add(clients.back().get(), sockets.back()->fd()));
    }
    std::vector<sockaddr_in> targets;
    for (auto& s : sockets) targets.push_back(s->address());
    std::atomic<bool> sending{true};
    std::thread blaster([&] {
        LoopbackSocket out;
        const int64_t end = monotonicMicros() + 5000000;
        for (size_t i = 0; sending && monotonicMicros() < end; ++i) {
            const sockaddr_in& to = targets[i % targets.size()];
            uint32_t tag = static_cast<uint32_t>(i);
            sendto(out.fd(), &tag, sizeof tag, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
            if (i % 64 == 0) std::this_thread::yield();
        }
    });
    // Removal starts only once every session has had three callbacks, so it races with live
    // traffic and timers.
    ASSERT_TRUE(waitFor([&] {
        for (auto& c : clients)
            if (c->calls < 3) return false;
        return true;
    }));
    // Half leave from this thread, half from another one, interleaved.
    std::thread other([&] {
        // Odd sessions leave from a second thread and keep their objects. Even ones are destroyed
        // right after remove(), so a late callback would touch freed memory.
        for (int i = 1; i < kSessions; i += 2) {
            loop.remove(ids[i]);
            // removed is set only after remove() returns, so any callback that sees it counts as a
            // late call.
            clients[i]->removed = true;
        }
    });
    for (int i = 0; i < kSessions; i += 2) {
        loop.remove(ids[i]);
        clients[i]->removed = true;
        clients[i].reset();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    other.join();
    sending = false;
    blaster.join();
    EXPECT_EQ(0, lateCalls.load());
    // The thread has ended with the last removal even though datagrams are still arriving.
    EXPECT_FALSE(loop.threadRunning());
}

// A callback may remove its own session or another one: nothing waits on itself, and neither
// session hears anything more while the loop goes on for the rest.
TEST(UdpReceiveLoop, RemovalFromInsideACallback) {
    UdpReceiveLoop loop;
    LoopbackSocket sender, selfSocket, otherSocket, keeperSocket;
    Recorder other, keeper;
    struct SelfRemoving : Recorder {
        UdpReceiveLoop* loop = nullptr;
        uint64_t other = 0;
        std::atomic<uint64_t> self{0};
        void onDatagram(const uint8_t* d, size_t n, const sockaddr_in& from, int64_t now) override {
            // add() returns the id only after the thread may already be delivering the backlog, so
            // the callback waits until its own id is stored.
            waitFor([&] { return self.load() != 0; });
            Recorder::onDatagram(d, n, from, now);
            // Both removals run on the loop's thread inside a callback; if remove() waited for the
            // current callback to finish, this would block forever.
            loop->remove(other);
            loop->remove(self);
        }
    } selfRemoving;
    selfRemoving.loop = &loop;
    // Five datagrams are queued before add(), so several are pending in one turn; only the first
    // may reach the client.
    for (int i = 0; i < 5; ++i) sender.sendTo(selfSocket, 1);  // a backlog in the same turn
    const uint64_t keeperId = loop.add(&keeper, keeperSocket.fd());
    const uint64_t otherId = loop.add(&other, otherSocket.fd());
    selfRemoving.other = otherId;
    const uint64_t selfId = loop.add(&selfRemoving, selfSocket.fd());
    selfRemoving.self = selfId;
    ASSERT_TRUE(waitFor([&] { return loop.registrations() == 1; }));
    // Removing an id that is already gone returns without waiting.
    loop.remove(selfId);  // a second removal waits for nothing
    sender.sendTo(otherSocket, 3);
    sender.sendTo(selfSocket, 3);
    sender.sendTo(keeperSocket, 3);
    // Once keeper hears its datagram, the loop is still serving; the removed sessions must still
    // hold their earlier counts.
    ASSERT_TRUE(waitFor([&] { return keeper.datagrams == 1; }));
    EXPECT_EQ(1, selfRemoving.datagrams.load());
    EXPECT_EQ(0, other.datagrams.load());
    loop.remove(keeperId);
    EXPECT_FALSE(loop.threadRunning());
}
