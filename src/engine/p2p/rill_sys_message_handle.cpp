/*
 * Implements a single-consumer message queue: postMessage appends records under the mutex and
 * wakes the thread, run hands them one by one to the subclass's dispatchMessage and frees each
 * afterwards, and stop clears the loop flag so run ends. The destructor stops the thread and waits
 * for it.
 */
#include "engine/p2p/rill_sys_message_handle.h"

#include <utility>

RillSysMessageHandle::~RillSysMessageHandle() {
    stopAndWait();
}

void RillSysMessageHandle::stop() {
    // The flag is cleared and the condition signalled under the mutex, so a thread that is
    // just about to wait cannot miss the wake-up.
    std::lock_guard<std::mutex> lock(mutex_);
    loop_.store(0);
    condition_.notify_one();
}

void RillSysMessageHandle::postMessage(RillSysMessageI* replyTo, int32_t type, int32_t uid, int32_t status,
                                       std::string text) {
    // loop_ is read without the mutex; a post while it is 0 is dropped and its record never made.
    if (loop_.load() == 0) return;
    auto record = std::make_unique<RillSysMessageRecord>();
    record->uid = uid;
    record->type = type;
    record->status = status;
    record->replyTo = replyTo;
    record->text = std::move(text);
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(record));
    condition_.notify_one();
}

void RillSysMessageHandle::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (loop_.load() == 1) {
        // The predicate covers spurious wake-ups and a stop that came before the wait.
        condition_.wait(lock, [this] { return !queue_.empty() || loop_.load() != 1; });
        // The whole queue is drained before loop_ is checked again, so messages queued before stop
        // are still dispatched.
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
}
