// One viewer's video timestamps across rungs of the encoder ladder.
#include "engine/rtc/rising_timestamps.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Each case runs on its own timestamp stream; a step's expected output is one past the newest when
// a move lands on a picture that is not newer, so the three steps of "a move to the same picture"
// go 6000, 6001, 6001.
TEST(RisingTimestamps, FramesNeverRepeatOrGoBackAndParameterSetsShareTheirKeyFrames) {
    // One call: the source timestamp, whether the packet carries parameter sets, and the expected
    // result.
    struct Step {
        uint32_t in;
        bool sets;
        uint32_t out;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"one rung passes unchanged", {{100, true, 100}, {100, false, 100}, {3100, false, 3100}}},
        {"a move to a rung a picture behind",
         {{3000, false, 3000}, {6000, false, 6000}, {3000, true, 6001}, {3000, false, 6001}, {9000, false, 9000}}},
        {"a move to the same picture", {{6000, false, 6000}, {6000, true, 6001}, {6000, false, 6001}}},
        {"the key frame of other parameter sets", {{6000, true, 6000}, {9000, false, 9000}}},
        {"across the wrap", {{0xfffffff0u, false, 0xfffffff0u}, {5, false, 5}, {0xfffffff0u, false, 6}}},
    };
    for (const Case& c : cases) {
        // A fresh instance per case, so no newest timestamp carries over from the case before.
        rtc::RisingTimestamps t;
        for (size_t i = 0; i < c.steps.size(); ++i)
            EXPECT_EQ(t.next(c.steps[i].in, c.steps[i].sets), c.steps[i].out) << c.name << ", step " << i;
    }
}

}  // namespace
