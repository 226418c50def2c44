/*
 * A ring counter guarded by a mutex, with a condition variable. Waiters compare it with a count
 * read earlier, so a ring in between is never lost.
 */
#include "base/rill_wakeup.h"

void RillWakeup::ring() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++rings_;
    }
    rung_.notify_all();
}

uint64_t RillWakeup::rings() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return rings_;
}

uint64_t RillWakeup::waitAfter(uint64_t seen, std::chrono::microseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    rung_.wait_for(lock, limit, [&] { return rings_ != seen; });
    return rings_;
}
