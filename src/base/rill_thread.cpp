#include "base/rill_thread.h"

#include <system_error>

#include "base/rill_log.h"

namespace {

// The object whose `run` this thread is executing.
thread_local const RillThread* t_running = nullptr;

}  // namespace

RillThread::~RillThread() {
    std::lock_guard<std::mutex> lock(threadMutex_);
    if (thread_.joinable()) thread_.join();
}

bool RillThread::onOwnThread() const {
    return t_running == this;
}

int RillThread::start() {
    if (onOwnThread()) return -1;
    std::lock_guard<std::mutex> lock(threadMutex_);
    // One thread per object: a second start while the first is inside run is refused.
    if (started_.load() != 0) return -1;
    // A finished run's thread has only its return left: the join is immediate.
    if (thread_.joinable()) thread_.join();
    started_.store(1);
    loop_.store(1);
    try {
        thread_ = std::thread(&RillThread::body, this);
    } catch (const std::system_error&) {
        loop_.store(0);
        started_.store(0);
        rill_log_line(RILL_LOG_ERROR, "RillThread::start could not start thread");
        return -1;
    }
    return 0;
}

void RillThread::body() {
    t_running = this;
    run();
    t_running = nullptr;
    started_.store(0);
}

void RillThread::stopAndWait() {
    stop();
    if (onOwnThread()) return;
    std::lock_guard<std::mutex> lock(threadMutex_);
    if (thread_.joinable()) thread_.join();
}
