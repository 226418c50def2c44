// How many changed blocks an encoding under a rate ceiling codes in one picture.
//
// When the moving part of the screen costs more than the ceiling carries even at H.264's coarsest
// quantizer (a full-screen animation at 300 kbit/s), x264 goes into its emergency quantizers above
// 51, and there it scales the still blocks' finer offsets (RillStillBlocks) away: the whole
// picture stays a smear, still text included. The budget then shrinks: changed blocks beyond it
// keep what they showed until a later picture (RillStillBlocks sweeps through them), and the
// picture fits at a normal quantizer, so still text is refined while the moving part updates
// in a sweep. With the moving part back within the ceiling the budget grows again to the
// whole picture.
#pragma once

class RillMotionBudget {
  public:
    static constexpr int kCoarsestQuantizer = 51;  // above it x264 is in its emergency quantizers
    static constexpr int kRoomQuantizer = 45;      // at or under it the budget grows again

    // blocks: the macroblocks of a picture.
    explicit RillMotionBudget(int blocks);

    // The changed blocks the next picture may code.
    int blocks() const { return budget_; }
    // After each coded picture: the quantizer x264 chose for it and the changed blocks it coded.
    // A key frame codes every block and says nothing of the moving part's cost.
    void coded(int frameQuantizer, int changedCoded, bool keyFrame);

  private:
    const int total_;
    const int floor_;  // every changed block is updated within this many pictures' sweep
    int budget_;
};
