// BGRA (32-bit, B G R A in memory) to planar I420 with the BT.601 limited-range integer formulas:
//   Y = ((13·B + 65·G + 33·R) >> 7) + 16 per pixel;
//   U = (112·B − 74·G − 38·R + 0x8000) >> 8, V = (112·R − 94·G − 18·B + 0x8000) >> 8 per 2×2
//   block, whose B, G, R are averaged over the two rows of each column, then over the two
//   columns, each average (a + b + 1) >> 1. An odd last column averages its two rows only; an
//   odd last row is paired with itself. Results are stored modulo 256.
#pragma once

#include <cstddef>
#include <cstdint>

// Bytes of an I420 picture: the Y plane, then U and V of ceil(w/2) × ceil(h/2) each.
size_t rill_i420_size(int width, int height);

// `bgra` holds `height` rows of `strideBytes` bytes; `i420` receives rill_i420_size bytes.
void rill_bgra_to_i420(const uint8_t* bgra, int strideBytes, int width, int height, uint8_t* i420);
