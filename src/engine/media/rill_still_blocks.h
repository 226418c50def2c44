// The macroblocks of a picture that are the same as in the picture the encoder coded before it.
// On a desktop most of the screen stands still while a part of it moves. Told which blocks stand
// still, x264 skips such a block without analysing it when the picture it refers to is already
// as fine as the block's quantizer would make it: a mostly still desktop costs the encoder a
// fraction of a busy one.
//
// An encoding under a rate ceiling also codes still blocks finer than the moving part. On a busy
// desktop under a low ceiling, the moving part needs the coarsest quantizer, and without this
// still text shares it and stays grey smears. A still block's offset grows by kStillStep a
// picture, down to kFinestOffset (12 steps): the refinement is spread over a few pictures rather
// than one burst, costs once (the refined block is then skipped for nothing), and a block that
// changes now and then (a ticking clock, a cursor) is not coded finely each time. Measured on the
// busy 1080p desktop, the 720p rung at 1.2 Mbit/s: the text's SSIM against the screen rose from
// 0.49 (the floor of a blank rectangle is 0.48) to 0.66-0.70, and its lines became readable.
//
// Under a ceiling the moving part may cost more than the ceiling carries (RillMotionBudget):
// then only so many changed blocks are coded in a picture, and the others keep what they showed
// before. The encoder codes shown(), the picture as the viewer will see it; the blocks that
// waited come first in the next picture, so the moving part updates in a sweep. Measured on the
// busy desktop, the lowest rung at 300 kbit/s: the text's SSIM rose from 0.47 to 0.75 (as the
// 720p rung's), its lines read as clearly as on the screen, and the viewer kept 11.4 pictures a
// second.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <vector>

class RillStillBlocks {
  public:
    static constexpr float kStillStep = -3.0f;  // six steps halve the quantizer's step size
    static constexpr float kFinestOffset = -36.0f;
    // A key frame codes every block anew, and at the finest offsets a desktop full of text would
    // make it many times the ceiling's burst: it takes still blocks this many steps finer at most,
    // and the refinement goes on from there.
    static constexpr uint8_t kKeyFrameRun = 2;
    // A changed block that waits is coded this much coarser: at the coarsest quantizer x264
    // skips it (it shows what it showed) rather than refining what is already out of date.
    static constexpr float kWaitingOffset = 51.0f;
    static constexpr int kNoBudget = INT_MAX;

    // width × height: the coded size of the 8-bit I420 pictures, even.
    RillStillBlocks(int width, int height);

    // Compares the picture (planes back to back) with shown() and makes shown() the picture to
    // code: the changed blocks up to changedBudget, the first of them after those coded last
    // time, are taken from it, and the other changed blocks wait. keyFrame: the picture will be
    // a key frame, which codes every block. The first picture has no still block.
    void take(const uint8_t* picture, bool keyFrame = false, int changedBudget = kNoBudget);
    // A key frame was made that take() was not told of: the refinement starts again.
    void keyFrameMade();

    int blocksWide() const { return blocksWide_; }
    int blocksHigh() const { return blocksHigh_; }
    // One entry per macroblock, in raster order (the sizes rounded up to whole macroblocks), for
    // the picture last taken: X264_MBINFO_CONSTANT for a still block, else 0.
    uint8_t* constantFlags() { return flags_.data(); }
    // The quantizer offset of each block for an encoding under a ceiling: 0 for a changed block
    // coded now, kWaitingOffset for one that waits.
    float* quantOffsets() { return offsets_.data(); }
    int stillCount() const { return stillCount_; }
    // Changed blocks coded in the picture last taken, and those that wait.
    int changedCoded() const { return changedCoded_; }
    int waitingCount() const { return waitingCount_; }
    // The picture last taken as the encoder codes it (planes back to back, the coded size).
    uint8_t* shown() { return shown_.data(); }

  private:
    bool blockStill(const uint8_t* picture, int bx, int by) const;
    void showBlock(const uint8_t* picture, int bx, int by);

    const int width_, height_, blocksWide_, blocksHigh_;
    std::vector<uint8_t> shown_;
    bool haveShown_ = false;
    std::size_t sweepFrom_ = 0;  // the block the next picture's changed blocks are taken from
    std::vector<uint8_t> flags_;
    std::vector<float> offsets_;
    std::vector<uint8_t> stillRun_;  // pictures each block has stood still, up to 255
    int stillCount_ = 0;
    int changedCoded_ = 0;
    int waitingCount_ = 0;
};
