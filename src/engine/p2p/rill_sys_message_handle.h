// The engine's message queue: a FIFO of small records drained by one dedicated thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "base/rill_thread.h"
#include "engine/p2p/rill_sys_message.h"

// Messages are accepted only from `start` until `stop`: a post before `start` or after `stop`
// is dropped silently. Dispatch happens without the queue mutex held, so a
// dispatch may post again; such messages are handled in the same pass, in order.
class RillSysMessageHandle : public RillThread, public RillSysMessagePoster {
  public:
    RillSysMessageHandle() = default;
    ~RillSysMessageHandle() override;

    void stop() override;
    void run() override;

    void postMessage(RillSysMessageI* replyTo, int32_t type, int32_t uid, int32_t status,
                     std::string text = std::string()) override;

  protected:
    virtual int32_t dispatchMessage(RillSysMessageRecord& message) = 0;
    virtual void initResources() = 0;
    virtual void releaseResources() = 0;

  private:
    std::mutex mutex_;
    std::condition_variable condition_;
    std::deque<std::unique_ptr<RillSysMessageRecord>> queue_;  // oldest first; freed with the handle
};
