#include "engine/rtc/rung_switcher.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

using namespace rtc;

namespace {

constexpr int64_t kMs = 1000;
constexpr int64_t kSecond = 1000000;

RungSwitcher::Config ladder(size_t initialRung) {
    RungSwitcher::Config c;
    c.rungBps = {2500000, 900000, 300000};  // needs 3,125,000, 1,125,000 and 375,000 at 1.25
    c.initialRung = initialRung;
    return c;
}

// Feeds an estimate every 100 ms of a script of (from ms, bit/s) steps; an encoder answers each
// key frame request 150 ms later. Returns the switches (time in ms, new rung).
std::vector<std::pair<int64_t, size_t>> play(RungSwitcher& s,
                                             const std::vector<std::pair<int64_t, int64_t>>& script,
                                             int64_t untilMs) {
    std::vector<std::pair<int64_t, size_t>> switches;
    std::vector<std::pair<int64_t, size_t>> keyFrames;  // (due ms, rung)
    size_t step = 0;
    for (int64_t ms = 0; ms < untilMs; ms += 50) {
        const int64_t now = ms * kMs;
        for (auto it = keyFrames.begin(); it != keyFrames.end();) {
            if (it->first > ms) {
                ++it;
                continue;
            }
            if (s.onKeyFrame(it->second)) switches.emplace_back(ms, it->second);
            it = keyFrames.erase(it);
        }
        while (step + 1 < script.size() && script[step + 1].first <= ms) ++step;
        if (ms % 100 == 0) s.onEstimate(script[step].second, now);
        const size_t ask = s.keyFrameRequest(now);
        if (ask != RungSwitcher::kNone) keyFrames.emplace_back(ms + 150, ask);
    }
    return switches;
}

}  // namespace

TEST(RungSwitcher, DownAtOnceUpAfterTheHold) {
    struct Case {
        const char* name;
        size_t initialRung;
        std::vector<std::pair<int64_t, int64_t>> script;
        // (ms, rung): the switch happens with the key frame, 150 ms after the estimate asked for it
        std::vector<std::pair<int64_t, size_t>> switches;
    } cases[] = {
        {"steady above the need: stays", 1, {{0, 1200000}}, {}},
        // Rung 1 is taken to send its ceiling, 900,000: kept down to three quarters of that.
        {"one overuse's back-off to 85 % of what the rung sends: stays",
         1,
         {{0, 1200000}, {3000, 765000}, {3500, 1200000}},
         {}},
        {"just under three quarters of what the rung sends: down at once",
         1,
         {{0, 1200000}, {3000, 674999}},
         {{3150, 2}}},
        {"exactly the need: stays", 1, {{0, 1125000}}, {}},
        {"far down: straight to the rung that fits", 0, {{0, 4000000}, {2000, 500000}}, {{2150, 2}}},
        {"down to a rung that fits exactly", 0, {{0, 4000000}, {2000, 1125000}}, {{2150, 1}}},
        {"nothing fits: the lowest rung", 1, {{0, 1200000}, {1000, 10000}}, {{1150, 2}}},
        {"up after two seconds above the need", 2, {{0, 1200000}}, {{2150, 1}}},
        {"a dip restarts the hold", 2, {{0, 1200000}, {1500, 1000000}, {1600, 1200000}}, {{3750, 1}}},
        {"up two rungs at once when the higher one held", 2, {{0, 3200000}}, {{2150, 0}}},
        {"the higher rung held only briefly: one rung up",
         2,
         {{0, 1200000}, {1000, 3200000}},
         {{2150, 1}, {3150, 0}}},
        {"down, then up again only after the hold",
         0,
         {{0, 3200000}, {1000, 1000000}, {3000, 3200000}},
         {{1150, 2}, {5150, 0}}},
    };
    for (const auto& c : cases) {
        RungSwitcher s(ladder(c.initialRung));
        const auto switches = play(s, c.script, 12000);
        EXPECT_EQ(c.switches, switches) << c.name;
        const size_t last = c.switches.empty() ? c.initialRung : c.switches.back().second;
        EXPECT_EQ(last, s.currentRung()) << c.name;
        EXPECT_EQ(RungSwitcher::kNone, s.pendingRung()) << c.name;
    }
}

TEST(RungSwitcher, ASwitchWaitsForTheTargetsKeyFrame) {
    RungSwitcher s(ladder(0));
    EXPECT_FALSE(s.onEstimate(3200000, 0));
    EXPECT_EQ(RungSwitcher::kNone, s.keyFrameRequest(0));  // nothing pending, nothing to ask
    EXPECT_TRUE(s.onEstimate(1000000, 100 * kMs));
    EXPECT_EQ(2u, s.pendingRung());
    EXPECT_EQ(0u, s.currentRung());
    EXPECT_EQ(2u, s.keyFrameRequest(100 * kMs));
    // Asked once; again only after the repeat interval.
    EXPECT_EQ(RungSwitcher::kNone, s.keyFrameRequest(900 * kMs));
    EXPECT_EQ(2u, s.keyFrameRequest(1100 * kMs));
    // A key frame of another rung changes nothing.
    EXPECT_FALSE(s.onKeyFrame(1));
    EXPECT_FALSE(s.onKeyFrame(0));
    EXPECT_EQ(0u, s.currentRung());
    // Other estimates that still fit rung 2 only keep the target; one that fits rung 1 moves it,
    // and the new target is asked for at once.
    EXPECT_FALSE(s.onEstimate(400000, 1200 * kMs));
    EXPECT_EQ(2u, s.pendingRung());
    EXPECT_TRUE(s.onEstimate(1200000, 1400 * kMs));
    EXPECT_EQ(1u, s.pendingRung());
    EXPECT_EQ(1u, s.keyFrameRequest(1400 * kMs));
    // The estimate comes back before the key frame: the switch is dropped, nothing to ask.
    EXPECT_TRUE(s.onEstimate(3200000, 1500 * kMs));
    EXPECT_EQ(RungSwitcher::kNone, s.pendingRung());
    EXPECT_EQ(RungSwitcher::kNone, s.keyFrameRequest(3 * kSecond));
    EXPECT_FALSE(s.onKeyFrame(1));
    EXPECT_EQ(0u, s.currentRung());
}

TEST(RungSwitcher, OddLaddersStillGiveARung) {
    struct Case {
        std::vector<int64_t> rungs;
        size_t count;
        int64_t estimate;
        size_t fitting;
    } cases[] = {
        {{}, 1, 0, 0},                             // no ladder: one rung
        {{600000}, 1, 1, 0},                       // one rung: always that one
        {{900000, 300000, 500000}, 2, 500000, 1},  // not descending: cut where it rises
        {{900000, 900000}, 1, 2000000, 0},
    };
    for (const auto& c : cases) {
        RungSwitcher::Config config;
        config.rungBps = c.rungs;
        RungSwitcher s(config);
        EXPECT_EQ(c.count, s.rungCount());
        EXPECT_EQ(c.fitting, s.fittingRung(c.estimate));
        EXPECT_EQ(c.count - 1, s.currentRung());  // starts on the lowest
        s.onEstimate(c.estimate, 0);
        EXPECT_LT(s.currentRung(), s.rungCount());
    }
}

TEST(RungSwitcher, ARungNeedsWhatItSendsLatelyBetweenTheRungUnderItAndItsCeiling) {
    struct Case {
        const char* name;
        int64_t rate, rateUnder;  // what rungs 0 and 1 sent lately; -1: not known
        int64_t need;             // what rung 0 then needs at 1.25
    } cases[] = {
        {"not known: the ceiling", -1, -1, 3125000},
        {"a busy screen: the ceiling", 4000000, -1, 3125000},
        {"a quiet screen: what it sends", 1500000, -1, 1875000},
        {"a still screen: the ceiling of the rung under it", 100000, -1, 1125000},
        {"not known, the rung under it at half its ceiling: half the ceiling", -1, 450000, 1562500},
        {"not known, the rung under it at its ceiling: the ceiling", -1, 900000, 3125000},
        {"its own rate counts before the one under it", 1500000, 900000, 1875000},
    };
    for (const auto& c : cases) {
        RungSwitcher s(ladder(0));
        s.setRungRate(0, c.rate);
        s.setRungRate(1, c.rateUnder);
        EXPECT_EQ(c.need, s.needBps(0)) << c.name;
    }
    // The lowest rung has nothing under it: a still screen needs next to nothing there.
    RungSwitcher s(ladder(2));
    s.setRungRate(2, 40000);
    EXPECT_EQ(50000, s.needBps(2));
    const int64_t before = s.needBps(1);
    s.setRungRate(7, 1);  // no such rung: ignored
    EXPECT_EQ(before, s.needBps(1));
}

TEST(RungSwitcher, AViewerStaysOnAQuietTopRungItsLinkCarries) {
    // The top rung sends 1.5 Mbit/s; a link estimated at 2 Mbit/s carries it, though not its
    // ceiling. When the screen turns busy the rung sends more than the link carries, the
    // estimate backs off to 85 % of what arrives, and the viewer goes down.
    RungSwitcher s(ladder(0));
    s.setRungRate(0, 1500000);
    EXPECT_FALSE(s.onEstimate(2000000, 0));
    EXPECT_EQ(RungSwitcher::kNone, s.pendingRung());
    s.setRungRate(0, 2400000);
    EXPECT_TRUE(s.onEstimate(1700000, 100 * kMs));
    EXPECT_EQ(1u, s.pendingRung());
}
