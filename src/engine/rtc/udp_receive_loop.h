// One receive thread for every UDP session of the process: an epoll set holds all their sockets,
// and each session's timer runs at the deadline it asked for (no fixed tick). Hundreds of viewers
// then cost one thread that wakes when there is work, not hundreds that poll.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/unique_fd.h"

namespace rtc {

// Monotonic microseconds.
int64_t monotonicMicros();

class UdpReceiveLoop {
  public:
    // What the loop drives. Calls into one client never overlap: they all come from the loop
    // thread.
    class Client {
      public:
        virtual ~Client() = default;
        virtual void onDatagram(const uint8_t* data, size_t length, const sockaddr_in& from,
                                int64_t nowUs) = 0;
        // The deadline has come; returns the next one (monotonic microseconds).
        virtual int64_t onDeadline(int64_t nowUs) = 0;
    };

    // At most this many datagrams of one socket per wake-up: a flooding peer cannot hold the
    // others back, the rest of its datagrams wait for the next turn.
    static constexpr int kDatagramsPerTurn = 16;
    // Deadlines this close to the nearest run in the same wake-up, as if their time had come, so
    // that sessions with periodic timers fall into step instead of waking the thread one by one.
    static constexpr int64_t kTimerSlackUs = 2000;

    // The loop of the process.
    static UdpReceiveLoop& shared();

    UdpReceiveLoop();
    ~UdpReceiveLoop();
    UdpReceiveLoop(const UdpReceiveLoop&) = delete;
    UdpReceiveLoop& operator=(const UdpReceiveLoop&) = delete;

    // Starts reading fd (a non-owned datagram socket) for client and runs its timer at once.
    // Starts the thread if needed. Returns the registration (never 0), or 0 with the failure
    // logged.
    uint64_t add(Client* client, int fd);
    // After it returns, no callback of the registration runs or will run, so the client may be
    // destroyed. Called from inside a callback (on the loop thread) it cannot wait for the call
    // in progress, but nothing follows it. Removing twice is harmless. The thread ends with the
    // last registration.
    void remove(uint64_t registration);

    size_t registrations() const;
    bool threadRunning() const;

  private:
    struct Registration {
        Client* client;
        int fd;
        int64_t deadline;
    };
    using Deadline = std::pair<int64_t, uint64_t>;  // time, registration

    void run();
    void readSocket(uint64_t id, std::unique_lock<std::mutex>& lock);
    void runDueTimers(std::unique_lock<std::mutex>& lock);
    // With the lock held: marks the registration as being called and returns it, or null when
    // it is gone. The caller unlocks for the call and leave() locks again.
    const Registration* enter(uint64_t id);
    void leave(std::unique_lock<std::mutex>& lock);
    void wake();
    bool onLoopThread() const { return std::this_thread::get_id() == threadId_.load(); }

    UniqueFd epoll_;
    UniqueFd wake_;
    mutable std::mutex mutex_;      // guards everything below
    std::condition_variable idle_;  // a callback ended, or the thread did
    std::unordered_map<uint64_t, Registration> registrations_;
    std::set<Deadline> deadlines_;
    uint64_t nextId_ = 1;
    uint64_t current_ = 0;         // the registration whose callback runs now
    bool currentRemoved_ = false;  // it was removed from inside its own callbacks
    bool running_ = false;
    bool quit_ = false;
    std::thread thread_;
    std::atomic<std::thread::id> threadId_{};
    // Loop thread only
    std::vector<uint8_t> datagram_;  // whatever the peer sends arrives whole
    std::vector<Deadline> due_;
};

}  // namespace rtc
