/*
 * Checks RillTimer's start and stop behaviour: a second start fails while the timer is running,
 * the callback gets the id passed to start, and no call comes after stop or the destructor.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "engine/rillutil/rill_timer.h"

namespace {

struct Counter {
    std::atomic<int> calls{0};
    std::atomic<int> lastId{0};
};

// Timer callback: records the id it was given and counts calls. user is the Counter passed to
// start.
void count(int id, void* user) {
    auto* c = static_cast<Counter*>(user);
    c->lastId = id;
    ++c->calls;
}

TEST(RillTimer, CallsBackEveryIntervalUntilStopped) {
    Counter c;
    RillTimer timer;
    ASSERT_EQ(timer.start(5, 20, count, &c), 0);
    EXPECT_EQ(timer.start(5, 20, count, &c), -1);  // already running
    // Polls for at most 500 × 10 ms = 5 s, until three calls have come.
    for (int i = 0; i < 500 && c.calls < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    timer.stop();
    EXPECT_GE(c.calls, 3);
    EXPECT_EQ(c.lastId, 5);
    EXPECT_FALSE(timer.running());
    int after = c.calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(c.calls, after);  // no call after stop returned
}

TEST(RillTimer, StopBeforeTheFirstIntervalMakesNoCall) {
    Counter c;
    {
        RillTimer timer;
        ASSERT_EQ(timer.start(1, 60000, count, &c), 0);
    }  // the destructor stops at once, without waiting for the interval
    EXPECT_EQ(c.calls, 0);
}

}  // namespace
