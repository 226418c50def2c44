#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/rill_thread.h"

namespace {

// A body that loops until stopped, the way the engine's threads do; optionally it stops
// itself from inside its loop.
class Looper : public RillThread {
  public:
    ~Looper() override { stopAndWait(); }
    void stop() override { loop_.store(0); }
    void run() override {
        ++runs;
        startFromInside = start();
        while (loop_.load() == 1) {
            if (stopsItself) stopAndWait();
            std::this_thread::yield();
        }
    }
    void halt() { stopAndWait(); }

    std::atomic<int> runs{0};
    std::atomic<int> startFromInside{0};
    bool stopsItself = false;
};

// Polls every millisecond, for at most three seconds.
template <typename F>
bool eventually(F&& done) {
    for (int i = 0; i < 3000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
}

// A stop that comes before the new thread has even looked at its loop flag must end that run:
// otherwise halt() would wait forever. Every cycle also restarts after a finished run.
TEST(RillThread, AStopRightAfterStartEndsThatRunAndTheObjectStartsAgain) {
    Looper t;
    for (int i = 1; i <= 200; ++i) {
        ASSERT_EQ(t.start(), 0) << i;
        EXPECT_TRUE(t.isStarted());
        t.halt();
        ASSERT_FALSE(t.isStarted()) << i;
        ASSERT_FALSE(t.isLooping()) << i;
    }
    EXPECT_EQ(t.runs, 200);
}

TEST(RillThread, OneThreadAtATimeAndNeverFromInsideItsOwnRun) {
    Looper t;
    ASSERT_EQ(t.start(), 0);
    EXPECT_EQ(t.start(), -1);
    t.halt();
    EXPECT_EQ(t.startFromInside, -1);
    EXPECT_EQ(t.runs, 1);
}

// stopAndWait from inside run cannot join: it only ends the loop, and the owner joins later.
TEST(RillThread, StoppedFromInsideItsRunTheThreadEndsAndIsJoinedByTheOwner) {
    Looper t;
    t.stopsItself = true;
    ASSERT_EQ(t.start(), 0);
    ASSERT_TRUE(eventually([&] { return !t.isStarted(); }));
    t.stopsItself = false;
    ASSERT_EQ(t.start(), 0);  // joins the finished thread first
    t.halt();
    EXPECT_EQ(t.runs, 2);
}

}  // namespace
