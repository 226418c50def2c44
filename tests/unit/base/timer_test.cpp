#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "base/rill_timer.h"

namespace {

struct Counter {
    std::atomic<int> calls{0};
    std::atomic<int> lastId{0};
};

// Polls every millisecond, for at most three seconds.
bool waitFor(const std::atomic<bool>& flag) {
    for (int i = 0; i < 3000 && !flag; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return flag;
}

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

// The callback stops its own timer, and the timer is destroyed before that callback returns:
// either by the callback itself, or by its owner on another thread. Once the callback returns,
// the timer's thread must not touch the timer again (ASan reports it in the asan build).
TEST(RillTimer, StoppedFromItsCallbackTheThreadLeavesWithoutTouchingTheTimer) {
    struct Case {
        std::unique_ptr<RillTimer> timer = std::make_unique<RillTimer>();
        bool destroyedByCallback = false;
        std::atomic<int> calls{0};
        std::atomic<bool> stopped{false}, destroyed{false}, threadGone{false};
    };
    // Set when the timer's thread ends, after its last statement.
    struct ThreadExit {
        std::atomic<bool>* gone = nullptr;
        ~ThreadExit() {
            if (gone != nullptr) *gone = true;
        }
    };
    for (bool byCallback : {true, false}) {
        SCOPED_TRACE(byCallback ? "destroyed by its callback" : "destroyed by its owner");
        Case c;
        c.destroyedByCallback = byCallback;
        auto callback = [](int, void* user) {
            auto* k = static_cast<Case*>(user);
            thread_local ThreadExit onExit;
            onExit.gone = &k->threadGone;
            ++k->calls;
            k->timer->stop();
            if (k->destroyedByCallback) {
                k->timer.reset();
                return;
            }
            k->stopped = true;
            waitFor(k->destroyed);
        };
        ASSERT_EQ(0, c.timer->start(3, 5, callback, &c));
        if (!byCallback) {
            ASSERT_TRUE(waitFor(c.stopped));
            c.timer.reset();  // the callback is still running
            c.destroyed = true;
        }
        EXPECT_TRUE(waitFor(c.threadGone));
        EXPECT_EQ(1, c.calls);
    }
}

}  // namespace
