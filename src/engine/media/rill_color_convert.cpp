#include "engine/media/rill_color_convert.h"

#include <libyuv/convert.h>

size_t rill_i420_size(int width, int height) {
    const size_t chroma = static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2);
    return static_cast<size_t>(width) * height + 2 * chroma;
}

namespace {

// libyuv's chroma rows are exactly the formulas above, but its luma uses the 8-bit
// (66·R + 129·G + 25·B + 0x1080) >> 8 form, which is one off for about half the pixels;
// the luma plane is therefore written again with the 7-bit form. This file is built with -O3
// so that the loop below is vectorised.
void lumaRows(const uint8_t* bgra, int strideBytes, int width, int height, uint8_t* y) {
    for (int row = 0; row < height; ++row) {
        const uint8_t* __restrict src = bgra + static_cast<size_t>(row) * strideBytes;
        uint8_t* __restrict dst = y + static_cast<size_t>(row) * width;
        for (int x = 0; x < width; ++x) {
            const int b = src[4 * x], g = src[4 * x + 1], r = src[4 * x + 2];
            dst[x] = static_cast<uint8_t>(((13 * b + 65 * g + 33 * r) >> 7) + 16);
        }
    }
}

}  // namespace

void rill_bgra_to_i420(const uint8_t* bgra, int strideBytes, int width, int height, uint8_t* i420) {
    const int chromaWidth = (width + 1) / 2;
    uint8_t* y = i420;
    uint8_t* u = y + static_cast<size_t>(width) * height;
    uint8_t* v = u + static_cast<size_t>(chromaWidth) * ((height + 1) / 2);
    libyuv::ARGBToI420(bgra, strideBytes, y, width, u, chromaWidth, v, chromaWidth, width, height);
    lumaRows(bgra, strideBytes, width, height, y);
}
