// Which blocks stand still, and how much finer an encoding under a ceiling codes them.
#include <gtest/gtest.h>
#include <x264.h>

#include <algorithm>
#include <vector>

#include "engine/media/rill_still_blocks.h"

namespace {

// A 40x24 picture: 3 x 2 macroblocks, the last column and row cut short.
constexpr int kW = 40, kH = 24;

std::vector<uint8_t> grey() {
    return std::vector<uint8_t>(kW * kH * 3 / 2, 128);
}

std::vector<int> stillMap(RillStillBlocks& s) {
    std::vector<int> m;
    for (int i = 0; i < s.blocksWide() * s.blocksHigh(); ++i)
        m.push_back(s.constantFlags()[i] == X264_MBINFO_CONSTANT);
    return m;
}

}  // namespace

TEST(StillBlocks, ABlockIsStillOnlyWhenItsLumaAndBothChromaBlocksAreUnchanged) {
    RillStillBlocks s(kW, kH);
    ASSERT_EQ(s.blocksWide(), 3);
    ASSERT_EQ(s.blocksHigh(), 2);
    auto p = grey();
    s.take(p.data());
    EXPECT_EQ(stillMap(s), (std::vector<int>{0, 0, 0, 0, 0, 0}))
        << "the first picture has nothing to compare";
    p[0] = 1;                                     // luma of block (0,0)
    p[kW * kH + (kW / 2) * 8 + 10] = 1;           // U of block (1,1): chroma row 8, column 10
    p[kW * kH * 5 / 4 + (kW / 2) * 11 + 19] = 1;  // V of the cut block (2,1): chroma row 11, column 19
    s.take(p.data());
    EXPECT_EQ(stillMap(s), (std::vector<int>{0, 1, 1, 1, 0, 0}));
    EXPECT_EQ(s.stillCount(), 3);
    s.take(p.data());
    EXPECT_EQ(s.stillCount(), 6);
}

TEST(StillBlocks, StillBlocksGrowFinerStepByStepAndAKeyFrameTakesOnlyAFewSteps) {
    RillStillBlocks s(kW, kH);
    auto p = grey();
    s.take(p.data());
    struct Step {
        bool keyFrame;
        float offset;  // of a block that stood still throughout
    } steps[] = {
        {false, -3},  {false, -6},  {false, -9},  {false, -12}, {false, -15}, {false, -18}, {false, -21},
        {false, -24}, {false, -27}, {false, -30}, {false, -33}, {false, -36}, {false, -36},  // no finer
        {true, -6},                  // a key frame: a few steps only
        {false, -9},  {false, -12},  // and the refinement goes on from there
    };
    for (const Step& step : steps) {
        s.take(p.data(), step.keyFrame);
        EXPECT_FLOAT_EQ(s.quantOffsets()[4], step.offset) << (step.keyFrame ? "key frame" : "");
    }
    p[0] = 9;  // block 0 changes: no offset, and its run starts again
    s.take(p.data());
    EXPECT_FLOAT_EQ(s.quantOffsets()[0], 0);
    s.take(p.data());
    EXPECT_FLOAT_EQ(s.quantOffsets()[0], -3);
    s.keyFrameMade();  // one the encoder made by itself
    s.take(p.data());
    EXPECT_FLOAT_EQ(s.quantOffsets()[4], -9);
}

TEST(StillBlocks, ChangedBlocksOverTheBudgetWaitAndComeFirstInTheNextPicture) {
    RillStillBlocks s(kW, kH);
    auto before = grey();
    s.take(before.data());
    auto after = grey();
    for (size_t i = 0; i < kW * kH; ++i) after[i] = 200;  // every block changes
    auto showsAfter = [&](int block) { return s.shown()[(block / 3) * 16 * kW + (block % 3) * 16] == 200; };
    struct Step {
        int budget;
        bool keyFrame;
        std::vector<int> coded;  // changed blocks coded in this picture
    } steps[] = {
        {2, false, {0, 1}},
        {2, false, {2, 3}},  // the sweep goes on from where it stopped
        {1, false, {4}},
        {RillStillBlocks::kNoBudget, false, {5}},  // and every block shows the new picture
    };
    std::vector<bool> shownAfter(6, false);
    for (const Step& step : steps) {
        s.take(after.data(), step.keyFrame, step.budget);
        EXPECT_EQ(s.changedCoded(), static_cast<int>(step.coded.size()));
        for (int b : step.coded) shownAfter[b] = true;
        for (int b = 0; b < 6; ++b) {
            SCOPED_TRACE(b);
            EXPECT_EQ(showsAfter(b), shownAfter[b]);
            const bool coded = std::find(step.coded.begin(), step.coded.end(), b) != step.coded.end();
            // A waiting block shows what it showed: to x264 it stands still, and is not refined.
            EXPECT_EQ(s.constantFlags()[b] == X264_MBINFO_CONSTANT, !coded);
            if (!shownAfter[b]) {
                EXPECT_FLOAT_EQ(s.quantOffsets()[b], RillStillBlocks::kWaitingOffset);
            }
        }
    }
    EXPECT_EQ(s.waitingCount(), 0);
    EXPECT_EQ(std::vector<uint8_t>(s.shown(), s.shown() + after.size()), after);
    s.take(before.data(), true, 1);
    EXPECT_EQ(s.changedCoded(), 6) << "a key frame codes every block";
}
