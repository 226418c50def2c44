// Base of every engine object that owns a thread.
#pragma once

#include <atomic>

// The thread body runs `run`; `stop` asks it to leave its loop and returns at once. Two flags
// follow the engine-wide convention: `started_` is 1 while the thread is inside `run` (first
// and last statement of the body), `loop_` is 1 while the body's loop should go on. Owners
// never join: they tear a thread down with `stopAndWait`, which calls `stop` and polls every
// 1 ms until the body has returned. Every concrete class calls `stopAndWait` first in its own
// destructor, before it releases anything the body uses (the base destructor runs too late
// for that, the derived part is already gone by then).
class RillThread {
  public:
    RillThread() = default;
    RillThread(const RillThread&) = delete;
    RillThread& operator=(const RillThread&) = delete;
    virtual ~RillThread();

    // Creates the thread (detached). 0 on success; on failure logs
    // "RillThread::start could not start thread" at ERROR and returns -1. Also -1, without a
    // log line, while a thread started earlier has not returned yet.
    int start();
    virtual void stop() = 0;
    virtual void run() = 0;

    bool isStarted() const { return started_.load() == 1; }
    bool isLooping() const { return loop_.load() == 1; }

  protected:
    // Calls `stop` and sleeps 1 ms between polls until the thread body has returned. Also
    // covers a thread that was created but has not entered `run` yet: `stop` is repeated on
    // every poll, so a body that sets its loop flag late still sees the request.
    void stopAndWait();

    std::atomic<int> started_{0};
    std::atomic<int> loop_{0};

  private:
    static void body(RillThread* self);

    // 1 from `start` until the body's last access to this object.
    std::atomic<int> alive_{0};
};
