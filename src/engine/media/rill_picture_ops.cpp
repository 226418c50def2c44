/*
 * Writes scaled desktop pixels and a blended pointer into 32-bit pictures in place, and allocates
 * nothing.
 */
#include "engine/media/rill_picture_ops.h"

#include <algorithm>
#include <cstring>

void rill_scale_nearest_top_left(const uint8_t* src, int srcStride, int srcWidth, int srcHeight, uint8_t* dst,
                                 int dstStride, int dstWidth, int dstHeight) {
    if (srcWidth <= 0 || srcHeight <= 0 || dstWidth <= 0 || dstHeight <= 0) return;
    const double r = static_cast<double>(srcWidth) / srcHeight;
    int w, h;
    if (r > 1.0) {
        w = dstWidth;
        // Example: 1920x1080 into 1280x800 gives r ≈ 1.78, w = 1280, h = trunc(1280 / 1.78) = 720.
        h = static_cast<int>(dstWidth / r);
    } else {
        w = static_cast<int>(dstHeight * r);
        h = dstHeight;
    }
    // The clamp keeps writes inside dst. Example: a 3:2 source into 100x50 gives h = 66, which is
    // cut to 50.
    w = std::min(w, dstWidth);
    h = std::min(h, dstHeight);
    for (int y = 0; y < h; ++y) {
        // The 64-bit product cannot overflow, and y < h keeps sy below srcHeight.
        const int sy = static_cast<int>(static_cast<int64_t>(y) * srcHeight / h);
        const uint32_t* srow = reinterpret_cast<const uint32_t*>(src + static_cast<size_t>(sy) * srcStride);
        uint32_t* drow = reinterpret_cast<uint32_t*>(dst + static_cast<size_t>(y) * dstStride);
        for (int x = 0; x < w; ++x) drow[x] = srow[static_cast<int64_t>(x) * srcWidth / w];
    }
}

void rill_blend_pointer(uint8_t* picture, int stride, int width, int height, const uint32_t* argb,
                        int pointerWidth, int pointerHeight, int x, int y) {
    // Clip to the picture; the shape is indexed from the pointer's corner, so negative x or y
    // skips its first columns or rows.
    const int x0 = std::max(0, x), y0 = std::max(0, y);
    const int x1 = std::min(width, x + pointerWidth), y1 = std::min(height, y + pointerHeight);
    for (int py = y0; py < y1; ++py) {
        uint8_t* row = picture + static_cast<size_t>(py) * stride;
        const uint32_t* shape = argb + static_cast<size_t>(py - y) * pointerWidth;
        for (int px = x0; px < x1; ++px) {
            const uint32_t s = shape[px - x];
            const uint32_t a = s >> 24;
            // A transparent pixel leaves the destination untouched, alpha byte included.
            if (a == 0) continue;
            uint8_t* d = row + 4 * px;
            const uint32_t inv = 255 - a;
            // premultiplied source over destination: out = src + dst × (1 − alpha)
            d[0] = static_cast<uint8_t>(std::min<uint32_t>(255, (s & 0xFF) + (d[0] * inv + 127) / 255));
            // Adding 127 rounds. Example: dst 200, alpha 128 gives (200 × 127 + 127) / 255 = 100.
            d[1] =
                static_cast<uint8_t>(std::min<uint32_t>(255, ((s >> 8) & 0xFF) + (d[1] * inv + 127) / 255));
            d[2] =
                static_cast<uint8_t>(std::min<uint32_t>(255, ((s >> 16) & 0xFF) + (d[2] * inv + 127) / 255));
            d[3] = 0xFF;
        }
    }
}
