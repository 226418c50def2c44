/*
 * Runs one shared thread that waits on an epoll set holding an eventfd (id 0) and each registered
 * socket (ids from 1). It reads a bounded number of datagrams from each ready socket, then calls
 * onDeadline for each registration due within the slack. mutex_ guards the map and the deadline
 * set. The loop thread drops the lock around epoll_wait and around each client callback, marking
 * the callee with enter() and clearing the mark in leave(). remove() on another thread waits on
 * idle_ until that mark moves off its id. add() starts the thread when none runs; run() ends when
 * the last registration goes or the destructor sets quit_.
 */
#include "engine/rtc/udp_receive_loop.h"

#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "base/rill_log.h"

namespace rtc {

namespace {

constexpr uint64_t kWakeId = 0;  // registrations count from 1
constexpr int kEventsPerWait = 64;
constexpr int64_t kLongestWaitMs = 60000;

}  // namespace

int64_t monotonicMicros() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

UdpReceiveLoop& UdpReceiveLoop::shared() {
    static UdpReceiveLoop loop;
    return loop;
}

UdpReceiveLoop::UdpReceiveLoop()
    : epoll_(epoll_create1(EPOLL_CLOEXEC)), wake_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)), datagram_(65536) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kWakeId;
    // On any failure epoll_ is reset, and add() then returns 0 because it checks epoll_.valid().
    if (!epoll_.valid() || !wake_.valid() || epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, wake_.get(), &ev) != 0) {
        rill_log_line(RILL_LOG_ERROR, "udp receive loop: epoll set not created");
        epoll_.reset();
    }
}

UdpReceiveLoop::~UdpReceiveLoop() {
    std::thread last;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
        // The thread is taken under the lock but joined after unlocking and waking, because run()
        // needs the lock to see quit_ and exit.
        last = std::move(thread_);
    }
    wake();
    if (last.joinable()) last.join();
}

uint64_t UdpReceiveLoop::add(Client* client, int fd) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!epoll_.valid() || client == nullptr) return 0;
    const uint64_t id = nextId_++;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = id;
    if (epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &ev) != 0) {
        rill_log_line(RILL_LOG_ERROR, "udp receive loop: socket %d not added", fd);
        return 0;
    }
    const int64_t now = monotonicMicros();
    registrations_[id] = Registration{client, fd, now};
    // The first deadline is the registration time, so the client's onDeadline runs on the loop's
    // next turn.
    deadlines_.insert({now, id});
    if (running_) {
        wake();  // its first deadline is now
        return id;
    }
    // The previous thread has left run() already (running_ false): the join is immediate.
    if (thread_.joinable()) thread_.join();
    try {
        quit_ = false;
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        rill_log_line(RILL_LOG_ERROR, "udp receive loop: thread not started");
        epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd, nullptr);
        deadlines_.erase({now, id});
        registrations_.erase(id);
        return 0;
    }
    pthread_setname_np(thread_.native_handle(), "rtc-receive");
    // threadId_ is set after the thread starts, but run() blocks on mutex_ (still held here)
    // before any callback. onLoopThread() is therefore correct whenever a callback calls remove().
    threadId_ = thread_.get_id();
    running_ = true;
    return id;
}

void UdpReceiveLoop::remove(uint64_t id) {
    if (id == 0) return;
    std::unique_lock<std::mutex> lock(mutex_);
    auto it = registrations_.find(id);
    if (it != registrations_.end()) {
        epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, it->second.fd, nullptr);
        deadlines_.erase({it->second.deadline, id});
        registrations_.erase(it);
    }
    if (onLoopThread()) {
        // From inside a callback: the loop sees the flag when that callback returns.
        if (current_ == id) currentRemoved_ = true;
        return;
    }
    // From another thread, wait until no callback of this id is in progress. The entry is already
    // erased, so none can start afterwards.
    idle_.wait(lock, [&] { return current_ != id; });
    if (!registrations_.empty() || !running_) return;
    // The last one left: the thread ends (unless a new registration comes first).
    wake();
    // Waits for run() to see the empty map and clear running_, or for an add() to arrive first.
    idle_.wait(lock, [&] { return !running_ || !registrations_.empty(); });
    // Another remove() may already have taken the thread, or add() restarted it; then there is
    // nothing to join here.
    if (running_ || !thread_.joinable()) return;
    std::thread done = std::move(thread_);
    lock.unlock();
    // The join happens outside the lock because the exiting thread must still release mutex_.
    done.join();
}

size_t UdpReceiveLoop::registrations() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return registrations_.size();
}

bool UdpReceiveLoop::threadRunning() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return running_;
}

void UdpReceiveLoop::wake() {
    const uint64_t one = 1;
    if (wake_.valid() && write(wake_.get(), &one, sizeof one) < 0) {
        // The counter is full: the loop has a wake-up pending anyway.
    }
}

const UdpReceiveLoop::Registration* UdpReceiveLoop::enter(uint64_t id) {
    auto it = registrations_.find(id);
    if (it == registrations_.end()) return nullptr;
    current_ = id;
    currentRemoved_ = false;
    return &it->second;
}

void UdpReceiveLoop::leave(std::unique_lock<std::mutex>& lock) {
    lock.lock();
    current_ = 0;
    idle_.notify_all();
}

void UdpReceiveLoop::run() {
    epoll_event events[kEventsPerWait];
    std::unique_lock<std::mutex> lock(mutex_);
    while (!quit_ && !registrations_.empty()) {
        int timeoutMs = -1;
        if (!deadlines_.empty()) {
            // Rounded down: waking up to a millisecond early is within the slack.
            const int64_t wait = deadlines_.begin()->first - monotonicMicros();
            // Example: a deadline 2500 µs away waits 2 ms, an overdue one waits 0, and a far one
            // waits at most 60 s. With no deadlines the wait is unbounded until an event.
            timeoutMs = static_cast<int>(std::clamp<int64_t>(wait / 1000, 0, kLongestWaitMs));
        }
        lock.unlock();
        // No lock while waiting, so add() and remove() can proceed. If n is negative, the event
        // loop is skipped and the timers still run.
        const int n = epoll_wait(epoll_.get(), events, kEventsPerWait, timeoutMs);
        lock.lock();
        for (int i = 0; i < n; ++i) {
            const uint64_t id = events[i].data.u64;
            if (id == kWakeId) {
                uint64_t count;
                // Reading resets the eventfd counter, so its EPOLLIN stops being reported.
                if (read(wake_.get(), &count, sizeof count) < 0) {
                    // Nothing pending: another wake-up read it.
                }
                continue;
            }
            readSocket(id, lock);
        }
        runDueTimers(lock);
    }
    // The lock is held here; remove() waits on idle_ for running_ to turn false.
    running_ = false;
    threadId_ = std::thread::id();
    idle_.notify_all();
}

void UdpReceiveLoop::readSocket(uint64_t id, std::unique_lock<std::mutex>& lock) {
    const Registration* r = enter(id);
    if (r == nullptr) return;  // removed after epoll reported it
    Client* client = r->client;
    const int fd = r->fd;
    lock.unlock();
    // currentRemoved_ is read without the lock, but only this thread sets it, from inside
    // onDatagram.
    for (int i = 0; i < kDatagramsPerTurn && !currentRemoved_; ++i) {
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const ssize_t n = recvfrom(fd, datagram_.data(), datagram_.size(), MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&from), &length);
        if (n < 0) break;
        // An empty datagram still counts against the per-turn limit.
        if (n == 0) continue;
        client->onDatagram(datagram_.data(), static_cast<size_t>(n), from, monotonicMicros());
    }
    leave(lock);
}

void UdpReceiveLoop::runDueTimers(std::unique_lock<std::mutex>& lock) {
    const int64_t now = monotonicMicros();
    due_.clear();
    // Due entries are moved out before any callback runs, so callbacks that change deadlines_ do
    // not disturb this pass. Example: with now 10000 and slack 2000, deadlines 9000 and 11500 run,
    // and 12500 waits.
    while (!deadlines_.empty() && deadlines_.begin()->first <= now + kTimerSlackUs) {
        due_.push_back(*deadlines_.begin());
        deadlines_.erase(deadlines_.begin());
    }
    for (const Deadline& d : due_) {
        const Registration* r = enter(d.second);
        if (r == nullptr) continue;  // removed by an earlier callback
        Client* client = r->client;
        lock.unlock();
        // A client run early within the slack is given its own deadline instead of now. Example:
        // deadline 11500 with now 10000 passes 11500.
        const int64_t next = client->onDeadline(std::max(now, d.first));
        leave(lock);
        auto it = registrations_.find(d.second);
        if (it == registrations_.end()) continue;  // removed during its callback
        // The new deadline is written into both the map and the set, so remove() erases the
        // matching (deadline, id) pair.
        it->second.deadline = next;
        deadlines_.insert({next, d.second});
    }
}

}  // namespace rtc
