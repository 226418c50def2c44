#include "base/rill_thread.h"

#include <chrono>
#include <system_error>
#include <thread>

#include "base/rill_log.h"

RillThread::~RillThread() = default;

int RillThread::start() {
    // One thread per object: a second start while the first thread lives is refused.
    int idle = 0;
    if (!alive_.compare_exchange_strong(idle, 1)) return -1;
    try {
        std::thread(&RillThread::body, this).detach();
    } catch (const std::system_error&) {
        alive_.store(0);
        rill_log_line(RILL_LOG_ERROR, "RillThread::start could not start thread");
        return -1;
    }
    return 0;
}

void RillThread::body(RillThread* self) {
    self->run();
    // Last access to the object: once this store is seen, the owner may free it.
    self->alive_.store(0);
}

void RillThread::stopAndWait() {
    while (alive_.load() != 0 || started_.load() != 0) {
        stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
