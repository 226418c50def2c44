// Base of every engine object that owns a thread.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

// The thread body runs `run`; `stop` asks it to leave its loop and returns at once. Two flags
// follow the engine-wide convention: `started_` is 1 from `start` until `run` has returned,
// `loop_` is 1 while the body's loop should go on. Both are set by `start` before the thread
// exists, so a `stop` that comes before the body's first look at `loop_` is never lost; bodies
// only read `loop_` and never set either flag. The thread is joined by `stopAndWait` (or by the
// next `start`, once a finished run's thread is left over). Every concrete class calls
// `stopAndWait` first in its own destructor, before it releases anything the body uses (the
// base destructor runs too late for that, the derived part is already gone by then).
class RillThread {
  public:
    RillThread() = default;
    RillThread(const RillThread&) = delete;
    RillThread& operator=(const RillThread&) = delete;
    // Joins a thread that is still there. Must not run on the object's own thread.
    virtual ~RillThread();

    // Creates the thread. 0 on success; on failure logs "RillThread::start could not start
    // thread" at ERROR and returns -1. Also -1, without a log line, while a thread started
    // earlier has not returned from `run` yet, and from inside `run` itself.
    int start();
    virtual void stop() = 0;
    virtual void run() = 0;

    bool isStarted() const { return started_.load() == 1; }
    bool isLooping() const { return loop_.load() == 1; }

  protected:
    // Calls `stop` and joins the thread. From inside `run` it only calls `stop`: the thread
    // cannot join itself, and the owner's next `stopAndWait` or `start` joins it.
    void stopAndWait();

    std::atomic<int> started_{0};
    std::atomic<int> loop_{0};

  private:
    void body();
    bool onOwnThread() const;

    std::mutex threadMutex_;  // start and stopAndWait against each other; never taken by the body
    std::thread thread_;      // under threadMutex_
};
