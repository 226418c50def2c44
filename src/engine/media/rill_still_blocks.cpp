#include "engine/media/rill_still_blocks.h"

#include <x264.h>

#include <algorithm>
#include <cstring>

RillStillBlocks::RillStillBlocks(int width, int height)
    : width_(width),
      height_(height),
      blocksWide_((width + 15) / 16),
      blocksHigh_((height + 15) / 16),
      last_(static_cast<size_t>(width) * height * 3 / 2),
      flags_(static_cast<size_t>(blocksWide_) * blocksHigh_, 0),
      offsets_(flags_.size(), 0.0f),
      stillRun_(flags_.size(), 0) {}

bool RillStillBlocks::blockStill(const uint8_t* picture, int bx, int by) const {
    // The luma block and its two 8x8 chroma blocks; blocks on the right or bottom edge are cut.
    const int x = bx * 16, y = by * 16, w = std::min(16, width_ - x), h = std::min(16, height_ - y);
    for (int row = 0; row < h; ++row) {
        const size_t at = static_cast<size_t>(y + row) * width_ + x;
        if (std::memcmp(picture + at, last_.data() + at, w) != 0) return false;
    }
    const int cw = width_ / 2, ch = height_ / 2;
    const size_t planeU = static_cast<size_t>(width_) * height_,
                 planeV = planeU + static_cast<size_t>(cw) * ch;
    for (const size_t plane : {planeU, planeV})
        for (int row = 0; row < (h + 1) / 2; ++row) {
            const size_t at = plane + static_cast<size_t>(y / 2 + row) * cw + x / 2;
            if (std::memcmp(picture + at, last_.data() + at, (w + 1) / 2) != 0) return false;
        }
    return true;
}

void RillStillBlocks::keyFrameMade() {
    for (uint8_t& run : stillRun_) run = std::min(run, kKeyFrameRun);
}

void RillStillBlocks::take(const uint8_t* picture, bool keyFrame) {
    stillCount_ = 0;
    for (int by = 0; by < blocksHigh_; ++by)
        for (int bx = 0; bx < blocksWide_; ++bx) {
            const size_t i = static_cast<size_t>(by) * blocksWide_ + bx;
            const bool still = haveLast_ && blockStill(picture, bx, by);
            flags_[i] = still ? X264_MBINFO_CONSTANT : 0;
            stillRun_[i] =
                still ? static_cast<uint8_t>(std::min<int>(stillRun_[i] + 1, keyFrame ? kKeyFrameRun : 255))
                      : 0;
            offsets_[i] = std::max(kFinestOffset, kStillStep * stillRun_[i]);
            stillCount_ += still ? 1 : 0;
        }
    std::memcpy(last_.data(), picture, last_.size());
    haveLast_ = true;
}
