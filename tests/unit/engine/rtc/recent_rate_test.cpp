#include "engine/rtc/recent_rate.h"

#include <gtest/gtest.h>

#include <cstdint>

using rtc::RecentRate;

namespace {
constexpr int64_t kMs = 1000;
}

TEST(RecentRate, TheBusiestSecondOfTheLastFour) {
    RecentRate r;
    EXPECT_EQ(-1, r.peakBps(0));  // nothing counted yet
    // 25,000 bytes every quarter second for 2 s: 800 kbit/s.
    for (int64_t ms = 0; ms < 2000; ms += 250) r.add(25000, ms * kMs);
    EXPECT_EQ(800000, r.peakBps(2000 * kMs));
    // A key frame of 100,000 bytes at 2.1 s: the second that ends with it is the busiest.
    r.add(100000, 2100 * kMs);
    EXPECT_EQ(1400000, r.peakBps(2200 * kMs));
    EXPECT_EQ(1400000, r.peakBps(5000 * kMs));  // still within four seconds
    EXPECT_EQ(1200000, r.peakBps(5300 * kMs));  // the quarter before it has left the span
    EXPECT_EQ(800000, r.peakBps(5800 * kMs));   // only the key frame is left
    EXPECT_EQ(-1, r.peakBps(6000 * kMs));       // nothing in the last four seconds
    // The key frame's slot comes round again: it is not counted with the new quarter second.
    r.add(1000, 6000 * kMs);
    EXPECT_EQ(8000, r.peakBps(6000 * kMs));
}

TEST(RecentRate, IgnoresNothing) {
    RecentRate r;
    r.add(0, 0);
    r.add(-5, 0);
    EXPECT_EQ(-1, r.peakBps(0));
}
