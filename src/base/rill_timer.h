// Engine timer: a thread that calls back every interval until stopped. The first call comes one
// interval after start; stop returns once the thread has left (it never calls back afterwards).
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

typedef void (*RillTimerCallback)(int id, void* user);

class RillTimer {
  public:
    RillTimer() = default;
    ~RillTimer() { stop(); }
    RillTimer(const RillTimer&) = delete;
    RillTimer& operator=(const RillTimer&) = delete;

    // 0, or -1 when already running or the thread cannot be created
    // ("RillThread::start could not start thread").
    int start(int id, int intervalMs, RillTimerCallback callback, void* user);
    // Safe to call from the timer's own callback: the thread then leaves after the callback,
    // and the timer may be destroyed before that callback returns.
    void stop();
    bool running() const;
    int id() const { return id_; }

  private:
    // What the thread uses; shared with it, so that a thread that outlives its timer (stopped
    // from its own callback) never touches the timer object again.
    struct Loop {
        std::mutex mutex;
        std::condition_variable wake;
        bool go = true;       // under mutex
        bool running = true;  // under mutex; false once the thread has left its loop
    };
    static void run(std::shared_ptr<Loop> loop, int id, int intervalMs, RillTimerCallback callback,
                    void* user);

    int id_ = 0;
    std::shared_ptr<Loop> loop_;
    std::thread thread_;
};
