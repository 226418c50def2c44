// Pure picture operations of the screen capture, on 32-bit BGRA pictures.
#pragma once

#include <cstdint>

// Scales a desktop of srcWidth × srcHeight into the top-left corner of a dstWidth × dstHeight
// picture with nearest-neighbour sampling, keeping the aspect ratio r = srcWidth / srcHeight:
// r > 1 gives dstWidth × trunc(dstWidth / r), otherwise trunc(dstHeight × r) × dstHeight.
// The picture area outside the scaled image is left as it was. Strides are in bytes.
void rill_scale_nearest_top_left(const uint8_t* src, int srcStride, int srcWidth, int srcHeight, uint8_t* dst,
                                 int dstStride, int dstWidth, int dstHeight);

// Draws a pointer image (premultiplied ARGB, one 32-bit value per pixel as X gives it) with its
// top-left corner at (x, y), alpha-blended and clipped to the picture.
void rill_blend_pointer(uint8_t* picture, int stride, int width, int height, const uint32_t* argb,
                        int pointerWidth, int pointerHeight, int x, int y);
