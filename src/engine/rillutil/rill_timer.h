// Engine timer: a thread that calls back every interval until stopped. The first call comes one
// interval after start; stop returns once the thread has left (it never calls back afterwards).
#pragma once

#include <atomic>
#include <condition_variable>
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
    // Safe to call from the timer's own callback: the thread then leaves after the callback.
    void stop();
    bool running() const { return running_ != 0; }
    int id() const { return id_; }

  private:
    void run();

    int id_ = 0;
    int intervalMs_ = 0;
    RillTimerCallback callback_ = nullptr;
    void* user_ = nullptr;
    std::atomic<int> loop_{0};
    std::atomic<int> running_{0};
    std::mutex mutex_;
    std::condition_variable wake_;
    std::thread thread_;
};
