// The macroblocks of a picture that are the same as in the picture the encoder took before it.
// On a desktop most of the screen stands still while a part of it moves. Told which blocks stand
// still, x264 skips such a block without analysing it when the picture it refers to is already
// as fine as the block's quantizer would make it: a mostly still desktop costs the encoder a
// fraction of a busy one.
#pragma once

#include <cstdint>
#include <vector>

class RillStillBlocks {
  public:
    // width × height: the coded size of the 8-bit I420 pictures, even.
    RillStillBlocks(int width, int height);

    // Compares the picture (planes back to back) with the one taken before and keeps it for the
    // next. The first picture has no still block.
    void take(const uint8_t* picture);

    int blocksWide() const { return blocksWide_; }
    int blocksHigh() const { return blocksHigh_; }
    // One entry per macroblock, in raster order (the sizes rounded up to whole macroblocks), for
    // the picture last taken: X264_MBINFO_CONSTANT for a still block, else 0.
    uint8_t* constantFlags() { return flags_.data(); }
    int stillCount() const { return stillCount_; }

  private:
    bool blockStill(const uint8_t* picture, int bx, int by) const;

    const int width_, height_, blocksWide_, blocksHigh_;
    std::vector<uint8_t> last_;
    bool haveLast_ = false;
    std::vector<uint8_t> flags_;
    int stillCount_ = 0;
};
