// The BGRA→I420 conversion against a plain, pixel-by-pixel reference of the BT.601 formulas.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "engine/media/rill_color_convert.h"

namespace {

// Rounds half up: 3 and 4 give (7 + 1) >> 1 = 4.
uint8_t average(int a, int b) {
    return static_cast<uint8_t>((a + b + 1) >> 1);
}

std::vector<uint8_t> referenceI420(const std::vector<uint8_t>& bgra, int w, int h) {
    // Chroma planes round odd sizes up: 37x23 gives 19x12 for U and for V, each after the w*h luma
    // plane.
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    std::vector<uint8_t> out(static_cast<size_t>(w) * h + 2 * cw * ch);
    uint8_t* u = out.data() + w * h;
    uint8_t* v = u + cw * ch;
    auto px = [&](int x, int y, int c) { return bgra[(static_cast<size_t>(y) * w + x) * 4 + c]; };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            out[y * w + x] =
                static_cast<uint8_t>(((13 * px(x, y, 0) + 65 * px(x, y, 1) + 33 * px(x, y, 2)) >> 7) + 16);
    for (int by = 0; by < ch; ++by) {
        // On an odd height the last block row reuses row h - 1 for its second row.
        const int y0 = 2 * by, y1 = std::min(2 * by + 1, h - 1);
        for (int bx = 0; bx < cw; ++bx) {
            const int x0 = 2 * bx, x1 = 2 * bx + 1;
            int c[3];
            for (int k = 0; k < 3; ++k) {
                const uint8_t left = average(px(x0, y0, k), px(x0, y1, k));
                // Each column pair is averaged vertically first, then across; an odd width's last
                // column uses only its left pair. Because every step rounds, the converter must
                // average in the same order to match byte for byte.
                c[k] = x1 < w ? average(left, average(px(x1, y0, k), px(x1, y1, k))) : left;
            }
            const int b = c[0], g = c[1], r = c[2];
            // 0x8000 is 128 << 8, so a grey block, where 112 - 74 - 38 = 0, comes out as 128.
            u[by * cw + bx] = static_cast<uint8_t>((112 * b - 74 * g - 38 * r + 0x8000) >> 8);
            v[by * cw + bx] = static_cast<uint8_t>((112 * r - 94 * g - 18 * b + 0x8000) >> 8);
        }
    }
    return out;
}

struct Case {
    const char* name;
    int width, height;
    int fill;  // -1 random, else every byte
};

}  // namespace

TEST(ColorConvert, MatchesPlainReference) {
    const Case cases[] = {
        {"random 1920x1080", 1920, 1080, -1},
        {"random odd 37x23", 37, 23, -1},
        {"random 1x1", 1, 1, -1},
        {"random odd width 641x2", 641, 2, -1},
        {"random odd height 64x33", 64, 33, -1},
        {"white 33x17", 33, 17, 255},
        {"black 33x17", 33, 17, 0},
    };
    // A fixed seed makes a failing case repeat.
    std::mt19937 rng(7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bgra(static_cast<size_t>(c.width) * c.height * 4);
        for (auto& b : bgra) b = c.fill < 0 ? static_cast<uint8_t>(rng()) : static_cast<uint8_t>(c.fill);
        // Sixteen spare bytes of 0xAB show whether the conversion writes beyond the picture's
        // size.
        std::vector<uint8_t> got(rill_i420_size(c.width, c.height) + 16, 0xAB);
        rill_bgra_to_i420(bgra.data(), c.width * 4, c.width, c.height, got.data());
        const std::vector<uint8_t> want = referenceI420(bgra, c.width, c.height);
        ASSERT_EQ(want.size(), rill_i420_size(c.width, c.height));
        const auto mismatch = std::mismatch(want.begin(), want.end(), got.begin());
        EXPECT_TRUE(mismatch.first == want.end())
            << "first difference at byte " << (mismatch.first - want.begin());
        EXPECT_EQ(got[want.size()], 0xAB) << "wrote past the picture";
    }
}

TEST(ColorConvert, HonoursSourceStride) {
    // a 3×2 picture inside rows of 5 pixels: the padding must not leak into the result
    std::vector<uint8_t> padded(5 * 4 * 2, 0xFF), tight(3 * 4 * 2);
    std::mt19937 rng(3);
    for (int y = 0; y < 2; ++y)
        for (int i = 0; i < 12; ++i) padded[y * 20 + i] = tight[y * 12 + i] = static_cast<uint8_t>(rng());
    std::vector<uint8_t> a(rill_i420_size(3, 2)), b(rill_i420_size(3, 2));
    rill_bgra_to_i420(padded.data(), 20, 3, 2, a.data());
    rill_bgra_to_i420(tight.data(), 12, 3, 2, b.data());
    EXPECT_EQ(a, b);
}
