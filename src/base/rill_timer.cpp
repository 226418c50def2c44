#include "base/rill_timer.h"

#include <chrono>
#include <system_error>
#include <utility>

#include "base/rill_log.h"

int RillTimer::start(int id, int intervalMs, RillTimerCallback callback, void* user) {
    if (running() || thread_.joinable()) return -1;
    id_ = id;
    auto loop = std::make_shared<Loop>();
    try {
        thread_ = std::thread(&RillTimer::run, loop, id, intervalMs, callback, user);
    } catch (const std::system_error&) {
        rill_log_line(RILL_LOG_ERROR, "RillThread::start could not start thread");
        return -1;
    }
    loop_ = std::move(loop);
    return 0;
}

void RillTimer::run(std::shared_ptr<Loop> loop, int id, int intervalMs, RillTimerCallback callback,
                    void* user) {
    std::unique_lock<std::mutex> lock(loop->mutex);
    while (loop->go) {
        // Spurious wake-ups do not shorten the interval; only stop does.
        if (loop->wake.wait_for(lock, std::chrono::milliseconds(intervalMs), [&] { return !loop->go; }))
            break;
        lock.unlock();
        if (callback != nullptr) callback(id, user);
        lock.lock();
    }
    loop->running = false;
}

bool RillTimer::running() const {
    if (!loop_) return false;
    std::lock_guard<std::mutex> lock(loop_->mutex);
    return loop_->running;
}

void RillTimer::stop() {
    if (loop_) {
        std::lock_guard<std::mutex> lock(loop_->mutex);
        loop_->go = false;
        loop_->wake.notify_all();
    }
    if (!thread_.joinable()) return;
    if (thread_.get_id() == std::this_thread::get_id()) {
        // Stopping from the callback: the loop ends when it returns. The thread keeps its own
        // share of the loop's state, so this timer may go before it does.
        thread_.detach();
        return;
    }
    thread_.join();
}
