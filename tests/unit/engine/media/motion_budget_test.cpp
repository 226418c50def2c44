// How many changed blocks an encoding under a ceiling codes in a picture.
#include <gtest/gtest.h>

#include "engine/media/rill_motion_budget.h"

TEST(MotionBudget, ShrinksWhileThePicturesNeedTheEmergencyQuantizersAndGrowsBackWithRoom) {
    RillMotionBudget budget(1600);  // the floor is a sixteenth: 100 blocks
    struct Step {
        int quantizer, changedCoded;
        bool keyFrame;
        int budgetAfter;
    } steps[] = {
        {30, 1600, false, 1600},  // room, but the whole picture already
        {60, 1600, true, 1600},   // a key frame says nothing of the moving part
        {60, 1600, false, 1200},  // a quarter less
        {60, 400, false, 300},    // fewer changes than the budget set the base
        {48, 300, false, 300},    // neither: it stays
        {51, 300, false, 300},    // the coarsest quantizer is not yet an emergency
        {45, 300, false, 337},    // an eighth more
        {69, 120, false, 100},    // never under the floor
        {69, 10, false, 100},    {40, 10, false, 112},
    };
    for (const Step& s : steps) {
        budget.coded(s.quantizer, s.changedCoded, s.keyFrame);
        EXPECT_EQ(budget.blocks(), s.budgetAfter) << "quantizer " << s.quantizer << ", " << s.changedCoded;
    }
    for (int i = 0; i < 40; ++i) budget.coded(30, 10, false);
    EXPECT_EQ(budget.blocks(), 1600) << "back to the whole picture, and no more";
}
