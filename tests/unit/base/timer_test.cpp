#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "base/rill_timer.h"

namespace {

struct Counter : RillTimer::Listener {
    void onTimer(int id) override {
        lastId = id;
        ++calls;
    }
    std::atomic<int> calls{0};
    std::atomic<int> lastId{0};
};

// Polls every millisecond, for at most three seconds.
bool waitFor(const std::atomic<bool>& flag) {
    for (int i = 0; i < 3000 && !flag; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return flag;
}

TEST(RillTimer, CallsBackEveryIntervalUntilStopped) {
    Counter c;
    RillTimer timer;
    ASSERT_EQ(timer.start(5, 20, &c), 0);
    EXPECT_EQ(timer.start(5, 20, &c), -1);  // already running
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
        ASSERT_EQ(timer.start(1, 60000, &c), 0);
    }  // the destructor stops at once, without waiting for the interval
    EXPECT_EQ(c.calls, 0);
}

// The callback stops its own timer: the loop ends after that callback (no second call), the
// thread is joined later by the owner, and the timer can be started again.
TEST(RillTimer, StoppedFromItsCallbackTheLoopEndsAndTheTimerStartsAgain) {
    struct SelfStopping : RillTimer::Listener {
        void onTimer(int) override {
            ++calls;
            EXPECT_EQ(timer.start(3, 5, this), -1);  // not from its own callback
            timer.stop();
            stopped = true;
        }
        RillTimer timer;
        std::atomic<int> calls{0};
        std::atomic<bool> stopped{false};
    } s;
    for (int round = 1; round <= 2; ++round) {
        s.stopped = false;
        ASSERT_EQ(0, s.timer.start(3, 5, &s)) << round;
        ASSERT_TRUE(waitFor(s.stopped)) << round;
        for (int i = 0; i < 3000 && s.timer.running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_FALSE(s.timer.running()) << round;
        EXPECT_EQ(round, s.calls) << round;
    }
    s.timer.stop();
}

// Destroying the timer while its callback runs waits for that callback: once the destructor
// returned, the listener is never called or touched again.
TEST(RillTimer, DestroyedWhileItsCallbackRunsTheDestructorWaitsForTheCallback) {
    struct Blocking : RillTimer::Listener {
        void onTimer(int) override {
            entered = true;
            waitFor(release);
            returned = true;
        }
        std::atomic<bool> entered{false}, release{false}, returned{false};
    } b;
    auto timer = std::make_unique<RillTimer>();
    ASSERT_EQ(0, timer->start(7, 5, &b));
    ASSERT_TRUE(waitFor(b.entered));
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        b.release = true;
    });
    timer.reset();
    EXPECT_TRUE(b.returned);
    releaser.join();
}

}  // namespace
