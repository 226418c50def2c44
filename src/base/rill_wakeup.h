// A doorbell between threads: producers ring it, a consumer sleeps until it rings or a time
// limit passes. Several rings can share one doorbell, so a thread that serves them all sleeps
// on one wait instead of polling each.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class RillWakeup {
  public:
    // Wakes every waiter.
    void ring();
    // The count of rings so far. Read it before looking at what the rings guard, then wait
    // with it: a ring in between is not missed.
    uint64_t rings() const;
    // Returns at once when the doorbell rang after `seen` was read, else when it rings or after
    // `limit`. Returns the count of rings at return.
    uint64_t waitAfter(uint64_t seen, std::chrono::microseconds limit);

  private:
    mutable std::mutex mutex_;
    std::condition_variable rung_;
    uint64_t rings_ = 0;
};
