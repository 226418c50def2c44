// Nearest-neighbour scaling of a grown desktop and pointer blending.
#include <gtest/gtest.h>

#include <vector>

#include "engine/media/rill_picture_ops.h"

namespace {

std::vector<uint32_t> indexPicture(int w, int h) {
    std::vector<uint32_t> p(w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p[y * w + x] = static_cast<uint32_t>(y << 16 | x);
    return p;
}

}  // namespace

TEST(PictureOps, ScalesGrownDesktopTopLeftKeepingAspect) {
    const struct {
        int sw, sh, dw, dh, expectW, expectH;
    } cases[] = {
        {3840, 1080, 1920, 1080, 1920, 540},  // wide: W × trunc(W / r)
        {1920, 2160, 1920, 1080, 960, 1080},  // tall: trunc(H × r) × H
        {2000, 2000, 1000, 800, 800, 800},    // r = 1 counts as "not > 1"
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.sw) + "x" + std::to_string(c.sh));
        const auto src = indexPicture(c.sw, c.sh);
        std::vector<uint32_t> dst(c.dw * c.dh, 0xDEADBEEF);
        rill_scale_nearest_top_left(reinterpret_cast<const uint8_t*>(src.data()), c.sw * 4, c.sw, c.sh,
                                    reinterpret_cast<uint8_t*>(dst.data()), c.dw * 4, c.dw, c.dh);
        // corners of the scaled area sample the source corners; outside it is untouched
        EXPECT_EQ(dst[0], src[0]);
        const uint32_t last = dst[(c.expectH - 1) * c.dw + c.expectW - 1];
        EXPECT_GE(static_cast<int>(last & 0xFFFF), c.sw - c.sw / c.expectW - 1);
        EXPECT_GE(static_cast<int>(last >> 16), c.sh - c.sh / c.expectH - 1);
        if (c.expectW < c.dw) {
            EXPECT_EQ(dst[c.expectW], 0xDEADBEEFu);
        }
        if (c.expectH < c.dh) {
            EXPECT_EQ(dst[c.expectH * c.dw], 0xDEADBEEFu);
        }
    }
}

TEST(PictureOps, PointerBlendsPremultipliedAndClips) {
    const int w = 4, h = 4;
    std::vector<uint8_t> picture(w * h * 4, 100);
    // 2×2 pointer: opaque red, transparent, half-transparent white (premultiplied 0x80), opaque black
    const uint32_t shape[] = {0xFFFF0000, 0x00000000, 0x80808080, 0xFF000000};
    rill_blend_pointer(picture.data(), w * 4, w, h, shape, 2, 2, 3, 3);  // only the top-left pixel lands
    const uint8_t* p = &picture[(3 * w + 3) * 4];
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[1], 0);
    EXPECT_EQ(p[2], 255);
    rill_blend_pointer(picture.data(), w * 4, w, h, shape, 2, 2, -1, -1);  // only the bottom-right lands
    EXPECT_EQ(picture[0], 0);
    rill_blend_pointer(picture.data(), w * 4, w, h, shape, 2, 2, 1, 1);
    EXPECT_EQ(picture[(1 * w + 2) * 4], 100) << "transparent pixel leaves the picture";
    EXPECT_EQ(picture[(2 * w + 1) * 4], 128 + (100 * 127 + 127) / 255);
}
