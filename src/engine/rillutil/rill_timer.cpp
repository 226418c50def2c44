/*
 * Each start runs one thread that waits intervalMs on a condition variable and calls the callback,
 * without the lock held, between waits. stop sets loop_ under the mutex, then joins the thread, or
 * detaches it when called from the callback itself.
 */
#include "engine/rillutil/rill_timer.h"

#include <chrono>
#include <system_error>

#include "engine/rillutil/rill_log.h"

int RillTimer::start(int id, int intervalMs, RillTimerCallback callback, void* user) {
    // A thread detached by a stop from its own callback keeps running_ at 1 until its loop ends,
    // so start returns -1 until then.
    if (running_ != 0 || thread_.joinable()) return -1;
    id_ = id;
    intervalMs_ = intervalMs;
    callback_ = callback;
    user_ = user;
    loop_ = 1;
    running_ = 1;
    try {
        thread_ = std::thread(&RillTimer::run, this);
    } catch (const std::system_error&) {
        loop_ = 0;
        running_ = 0;
        rill_log_line(RILL_LOG_ERROR, "RillThread::start could not start thread");
        return -1;
    }
    return 0;
}

void RillTimer::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (loop_ == 1) {
        // Spurious wake-ups do not shorten the interval; only stop does.
        if (wake_.wait_for(lock, std::chrono::milliseconds(intervalMs_), [this] { return loop_ == 0; }))
            break;
        lock.unlock();
        // Calling without the mutex lets stop on another thread set loop_ and wait in join.
        if (callback_ != nullptr) callback_(id_, user_);
        lock.lock();
    }
    running_ = 0;
}

void RillTimer::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        loop_ = 0;
        wake_.notify_all();
    }
    if (!thread_.joinable()) return;
    // A thread cannot join itself; join would fail here.
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();  // stopping from the callback: the loop ends when it returns
        return;
    }
    thread_.join();
}
