#include "base/rill_timer.h"

#include <chrono>
#include <system_error>

#include "base/rill_log.h"

namespace {

// The timer whose callback this thread is running.
thread_local const RillTimer* t_calling = nullptr;

}  // namespace

int RillTimer::start(int id, int intervalMs, Listener* listener) {
    if (t_calling == this) return -1;
    std::lock_guard<std::mutex> threadLock(threadMutex_);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (running_) return -1;
    }
    // Left over from a loop that was stopped from its own callback; that thread has ended.
    if (thread_.joinable()) thread_.join();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        go_ = true;
        running_ = true;
    }
    id_ = id;
    try {
        thread_ = std::thread(&RillTimer::run, this, intervalMs, listener);
    } catch (const std::system_error&) {
        std::lock_guard<std::mutex> lock(mutex_);
        go_ = false;
        running_ = false;
        rill_log_line(RILL_LOG_ERROR, "RillThread::start could not start thread");
        return -1;
    }
    return 0;
}

void RillTimer::run(int intervalMs, Listener* listener) {
    t_calling = this;
    std::unique_lock<std::mutex> lock(mutex_);
    while (go_) {
        // Spurious wake-ups do not shorten the interval; only stop does.
        if (wake_.wait_for(lock, std::chrono::milliseconds(intervalMs), [this] { return !go_; })) break;
        lock.unlock();
        if (listener != nullptr) listener->onTimer(id_);
        lock.lock();
    }
    running_ = false;
    t_calling = nullptr;
}

bool RillTimer::running() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return running_;
}

void RillTimer::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        go_ = false;
    }
    wake_.notify_all();
    if (t_calling == this) return;
    std::lock_guard<std::mutex> threadLock(threadMutex_);
    if (thread_.joinable()) thread_.join();
}
