#include "engine/media/rill_motion_budget.h"

#include <algorithm>

namespace {
// A sweep through every changed block takes at most this many pictures.
constexpr int kLongestSweep = 16;
}  // namespace

RillMotionBudget::RillMotionBudget(int blocks)
    : total_(std::max(blocks, 1)), floor_(std::max(total_ / kLongestSweep, 1)), budget_(total_) {}

void RillMotionBudget::coded(int frameQuantizer, int changedCoded, bool keyFrame) {
    if (keyFrame) return;
    if (frameQuantizer > kCoarsestQuantizer) {
        // A quarter less than what did not fit; fewer changes than the budget set the base.
        budget_ = std::max(floor_, std::min(budget_, changedCoded) * 3 / 4);
    } else if (frameQuantizer <= kRoomQuantizer) {
        budget_ = std::min(total_, budget_ + std::max(budget_ / 8, 1));
    }
}
