// Engine timer: a thread that calls its listener every interval until stopped. The first call
// comes one interval after start; stop returns once the thread has left (it never calls back
// afterwards).
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

class RillTimer {
  public:
    class Listener {
      public:
        // On the timer's thread, with no lock of the timer held.
        virtual void onTimer(int id) = 0;

      protected:
        ~Listener() = default;
    };

    RillTimer() = default;
    // Stops and joins. Must not run inside the timer's own callback.
    ~RillTimer() { stop(); }
    RillTimer(const RillTimer&) = delete;
    RillTimer& operator=(const RillTimer&) = delete;

    // 0, or -1 when already running or the thread cannot be created
    // ("RillThread::start could not start thread"). listener is borrowed and must stay until
    // stop returned.
    int start(int id, int intervalMs, Listener* listener);
    // Ends the loop and joins the thread. From inside the callback it only ends the loop: the
    // thread leaves when the callback returns, and the next stop, start or the destructor on
    // another thread joins it.
    void stop();
    bool running() const;
    int id() const { return id_; }

  private:
    void run(int intervalMs, Listener* listener);

    int id_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool go_ = false;         // under mutex_
    bool running_ = false;    // under mutex_; false once the thread has left its loop
    std::mutex threadMutex_;  // start and stop against each other; never taken by the thread
    std::thread thread_;      // under threadMutex_
};
