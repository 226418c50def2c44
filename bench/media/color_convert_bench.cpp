// BGRA→I420 at 1080p: the library path (libyuv chroma + vectorised luma) against a plain loop.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "engine/media/rill_color_convert.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

std::vector<uint8_t> randomPicture() {
    std::vector<uint8_t> bgra(static_cast<size_t>(kWidth) * kHeight * 4);
    // The fixed seed gives the same picture on every run, so both benchmarks convert identical
    // input.
    std::mt19937 rng(1);
    for (auto& b : bgra) b = static_cast<uint8_t>(rng());
    return bgra;
}

uint8_t average(int a, int b) {
    return static_cast<uint8_t>((a + b + 1) >> 1);
}

void plainLoop(const uint8_t* bgra, int w, int h, uint8_t* out) {
    const int cw = w / 2;
    // I420 stores the Y plane of w*h bytes, then U and V, each cw*(h/2). At 1080p that is
    // 2,073,600 bytes of Y followed by 518,400 bytes each.
    uint8_t* u = out + w * h;
    uint8_t* v = u + cw * (h / 2);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t* p = bgra + (static_cast<size_t>(y) * w + x) * 4;
            // The coefficients apply to B, G and R in that order, scaled by 128. White gives
            // 255*111 = 28305, shifted by 7 that is 221, plus 16 gives 237.
            out[y * w + x] = static_cast<uint8_t>(((13 * p[0] + 65 * p[1] + 33 * p[2]) >> 7) + 16);
        }
    for (int by = 0; by < h / 2; ++by)
        for (int bx = 0; bx < cw; ++bx) {
            const uint8_t* p0 = bgra + (static_cast<size_t>(2 * by) * w + 2 * bx) * 4;
            const uint8_t* p1 = p0 + w * 4;
            int c[3];
            // The 2x2 block is averaged by rounded pairwise means: 10, 20, 11, 21 become 15 and
            // 16, then 16.
            for (int k = 0; k < 3; ++k) c[k] = average(average(p0[k], p1[k]), average(p0[4 + k], p1[4 + k]));
            // The weights sum to zero, and 0x8000 = 128<<8, so grey input yields 128 after the
            // shift by 8.
            u[by * cw + bx] = static_cast<uint8_t>((112 * c[0] - 74 * c[1] - 38 * c[2] + 0x8000) >> 8);
            v[by * cw + bx] = static_cast<uint8_t>((112 * c[2] - 94 * c[1] - 18 * c[0] + 0x8000) >> 8);
        }
}

void BM_BgraToI420_Ours(benchmark::State& state) {
    const auto bgra = randomPicture();
    std::vector<uint8_t> out(rill_i420_size(kWidth, kHeight));
    for (auto _ : state) {
        rill_bgra_to_i420(bgra.data(), kWidth * 4, kWidth, kHeight, out.data());
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_BgraToI420_Ours)->Unit(benchmark::kMillisecond);

void BM_BgraToI420_PlainLoop(benchmark::State& state) {
    const auto bgra = randomPicture();
    std::vector<uint8_t> out(rill_i420_size(kWidth, kHeight));
    for (auto _ : state) {
        plainLoop(bgra.data(), kWidth, kHeight, out.data());
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_BgraToI420_PlainLoop)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
