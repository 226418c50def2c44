#include "engine/rillutil/rill_sys_message_handle.h"

namespace {

// Guards the current-handle pointer and keeps a handle alive while a free-function post is
// inside it: the destructor unregisters under this mutex before anything is torn down.
std::mutex g_current_mutex;
RillSysMessageHandle* g_current = nullptr;

}  // namespace

RillSysMessageHandle::RillSysMessageHandle() {
    std::lock_guard<std::mutex> lock(g_current_mutex);
    if (g_current == nullptr) g_current = this;
}

RillSysMessageHandle::~RillSysMessageHandle() {
    {
        std::lock_guard<std::mutex> lock(g_current_mutex);
        if (g_current == this) g_current = nullptr;
    }
    stopAndWait();
}

RillSysMessageHandle* RillSysMessageHandle::current() {
    std::lock_guard<std::mutex> lock(g_current_mutex);
    return g_current;
}

void RillSysMessageHandle::stop() {
    // The flag is cleared and the condition signalled under the mutex, so a thread that is
    // just about to wait cannot miss the wake-up.
    std::lock_guard<std::mutex> lock(mutex_);
    loop_.store(0);
    condition_.notify_one();
}

void RillSysMessageHandle::postMessage(RillSysMessageI* replyTo, int32_t type, int32_t uid, int32_t status,
                                       void* userData) {
    if (loop_.load() == 0) return;
    auto record = std::make_unique<RillSysMessageRecord>();
    record->uid = uid;
    record->type = type;
    record->status = status;
    record->replyTo = replyTo;
    record->userData = userData;
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(record));
    condition_.notify_one();
}

void RillSysMessageHandle::run() {
    started_.store(1);
    std::unique_lock<std::mutex> lock(mutex_);
    loop_.store(1);
    while (loop_.load() == 1) {
        condition_.wait(lock, [this] { return !queue_.empty() || loop_.load() != 1; });
        while (!queue_.empty()) {
            std::unique_ptr<RillSysMessageRecord> message = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            dispatchMessage(*message);
            message->replyTo = nullptr;
            message.reset();
            lock.lock();
        }
    }
    lock.unlock();
    started_.store(0);
}

void rill_post_sys_message(int32_t type, int32_t uid, RillSysMessageI* replyTo, void* userData) {
    std::lock_guard<std::mutex> lock(g_current_mutex);
    if (g_current != nullptr) g_current->postMessage(replyTo, type, uid, 0, userData);
}
