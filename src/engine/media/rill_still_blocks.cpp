#include "engine/media/rill_still_blocks.h"

#include <x264.h>

#include <algorithm>
#include <cstring>

RillStillBlocks::RillStillBlocks(int width, int height)
    : width_(width),
      height_(height),
      blocksWide_((width + 15) / 16),
      blocksHigh_((height + 15) / 16),
      shown_(static_cast<size_t>(width) * height * 3 / 2),
      flags_(static_cast<size_t>(blocksWide_) * blocksHigh_, 0),
      offsets_(flags_.size(), 0.0f),
      stillRun_(flags_.size(), 0) {}

namespace {

// Calls rows(at, bytes) for each row of the block (bx, by) in each plane: the luma block and its
// two 8x8 chroma blocks; blocks on the right or bottom edge are cut.
template <typename Rows>
bool forEachRow(int width, int height, int bx, int by, Rows rows) {
    const int x = bx * 16, y = by * 16, w = std::min(16, width - x), h = std::min(16, height - y);
    for (int row = 0; row < h; ++row)
        if (!rows(static_cast<size_t>(y + row) * width + x, w)) return false;
    const int cw = width / 2, ch = height / 2;
    const size_t planeU = static_cast<size_t>(width) * height, planeV = planeU + static_cast<size_t>(cw) * ch;
    for (const size_t plane : {planeU, planeV})
        for (int row = 0; row < (h + 1) / 2; ++row)
            if (!rows(plane + static_cast<size_t>(y / 2 + row) * cw + x / 2, (w + 1) / 2)) return false;
    return true;
}

}  // namespace

bool RillStillBlocks::blockStill(const uint8_t* picture, int bx, int by) const {
    return forEachRow(width_, height_, bx, by, [&](size_t at, int bytes) {
        return std::memcmp(picture + at, shown_.data() + at, bytes) == 0;
    });
}

void RillStillBlocks::showBlock(const uint8_t* picture, int bx, int by) {
    forEachRow(width_, height_, bx, by, [&](size_t at, int bytes) {
        std::memcpy(shown_.data() + at, picture + at, bytes);
        return true;
    });
}

void RillStillBlocks::keyFrameMade() {
    for (uint8_t& run : stillRun_) run = std::min(run, kKeyFrameRun);
}

void RillStillBlocks::take(const uint8_t* picture, bool keyFrame, int changedBudget) {
    stillCount_ = changedCoded_ = waitingCount_ = 0;
    if (!haveShown_) {
        std::memcpy(shown_.data(), picture, shown_.size());
        haveShown_ = true;
        changedCoded_ = static_cast<int>(flags_.size());
        return;  // flags, offsets and runs are all 0 from the start
    }
    const size_t blocks = flags_.size();
    size_t lastCoded = sweepFrom_;
    for (size_t k = 0; k < blocks; ++k) {
        const size_t i = (sweepFrom_ + k) % blocks;
        if (blockStill(picture, static_cast<int>(i % blocksWide_), static_cast<int>(i / blocksWide_))) {
            flags_[i] = X264_MBINFO_CONSTANT;
            stillRun_[i] =
                static_cast<uint8_t>(std::min<int>(stillRun_[i] + 1, keyFrame ? kKeyFrameRun : 255));
            offsets_[i] = std::max(kFinestOffset, kStillStep * stillRun_[i]);
            ++stillCount_;
        } else if (keyFrame || changedCoded_ < changedBudget) {
            flags_[i] = 0;
            stillRun_[i] = 0;
            offsets_[i] = 0.0f;
            ++changedCoded_;
            lastCoded = i;
        } else {
            // It shows what it showed: to x264 it stands still.
            flags_[i] = X264_MBINFO_CONSTANT;
            stillRun_[i] = 0;
            offsets_[i] = kWaitingOffset;
            ++waitingCount_;
        }
    }
    if (waitingCount_ == 0) {
        // The whole picture is shown as it is: one copy costs less than one per block.
        std::memcpy(shown_.data(), picture, shown_.size());
        return;
    }
    for (size_t i = 0; i < blocks; ++i)
        if (flags_[i] == 0)
            showBlock(picture, static_cast<int>(i % blocksWide_), static_cast<int>(i / blocksWide_));
    sweepFrom_ = (lastCoded + 1) % blocks;
}
