// The engine's message queue: a FIFO of small records drained by one dedicated thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "engine/rillutil/rill_sys_message.h"
#include "engine/rillutil/rill_thread.h"

// Messages are accepted only while the thread's loop runs: a post before the loop began or
// after `stop` is dropped silently. Dispatch happens without the queue mutex held, so a
// dispatch may post again; such messages are handled in the same pass, in order.
//
// The first handle constructed in the process becomes the current handle that
// `rill_post_sys_message` posts to; later handles do not replace it. A handle stops being
// current when it is destroyed.
class RillSysMessageHandle : public RillThread {
  public:
    RillSysMessageHandle();
    ~RillSysMessageHandle() override;

    void stop() override;
    void run() override;

    void postMessage(RillSysMessageI* replyTo, int32_t type, int32_t uid, int32_t status, void* userData);

    // The process-wide current handle, or null.
    static RillSysMessageHandle* current();

  protected:
    virtual int32_t dispatchMessage(RillSysMessageRecord& message) = 0;
    virtual void initResources() = 0;
    virtual void releaseResources() = 0;

  private:
    std::mutex mutex_;
    std::condition_variable condition_;
    std::deque<std::unique_ptr<RillSysMessageRecord>> queue_;  // oldest first; freed with the handle
};

// Posts to the current handle with status 0; does nothing when there is none.
void rill_post_sys_message(int32_t type, int32_t uid, RillSysMessageI* replyTo, void* userData);
