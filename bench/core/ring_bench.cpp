// Cost of handing a 1 MiB encoded video frame through a ring, against copying the same bytes.
//
//   RingPutTakeCopy     putFrame (copy in) + takeFrameCopy (copy out)  vs  MemcpyTwice, MemcpyTwiceTenSlots
//   RingPutTakeInPlace  putFrame (copy in) + takeFrame (read in place)  vs  MemcpyOnce
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "engine/core/rill_coded_buffers.h"

namespace {

constexpr int32_t kFrameBytes = 1048576;
constexpr int32_t kSlots = 10;  // the encoded-video ring's capacity in this program

std::vector<uint8_t> sourceFrame() {
    std::vector<uint8_t> bytes(kFrameBytes);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 131);
    return bytes;
}

void RingPutTakeCopy(benchmark::State& state) {
    RillVideoEncoderBuffer ring(kSlots);
    std::vector<uint8_t> in = sourceFrame(), out(kFrameBytes);
    RillMediaFrame frame;
    frame.length = kFrameBytes;
    frame.payload = in.data();
    RillMediaFrame taken;
    for (auto _ : state) {
        ring.putFrame(&frame);
        taken.payload = out.data();
        benchmark::DoNotOptimize(ring.takeFrameCopy(&taken, kFrameBytes));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kFrameBytes);
}

void MemcpyTwice(benchmark::State& state) {
    std::vector<uint8_t> in = sourceFrame(), slot(kFrameBytes), out(kFrameBytes);
    for (auto _ : state) {
        std::memcpy(slot.data(), in.data(), kFrameBytes);
        std::memcpy(out.data(), slot.data(), kFrameBytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kFrameBytes);
}

// The ring writes its ten slots in turn; this copies through ten slot buffers the same way, so
// both work on the same amount of memory (10 MiB, more than the caches hold).
void MemcpyTwiceTenSlots(benchmark::State& state) {
    std::vector<uint8_t> in = sourceFrame(), slots(static_cast<size_t>(kSlots) * kFrameBytes),
                         out(kFrameBytes);
    size_t next = 0;
    for (auto _ : state) {
        uint8_t* slot = slots.data() + next * kFrameBytes;
        next = (next + 1) % kSlots;
        std::memcpy(slot, in.data(), kFrameBytes);
        std::memcpy(out.data(), slot, kFrameBytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kFrameBytes);
}

void RingPutTakeInPlace(benchmark::State& state) {
    RillVideoEncoderBuffer ring(kSlots);
    std::vector<uint8_t> in = sourceFrame();
    RillMediaFrame frame;
    frame.length = kFrameBytes;
    frame.payload = in.data();
    RillMediaFrame taken;
    for (auto _ : state) {
        ring.putFrame(&frame);
        benchmark::DoNotOptimize(ring.takeFrame(&taken));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kFrameBytes);
}

void MemcpyOnce(benchmark::State& state) {
    std::vector<uint8_t> in = sourceFrame(), slot(kFrameBytes);
    for (auto _ : state) {
        std::memcpy(slot.data(), in.data(), kFrameBytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kFrameBytes);
}

BENCHMARK(RingPutTakeCopy);
BENCHMARK(MemcpyTwice);
BENCHMARK(MemcpyTwiceTenSlots);
BENCHMARK(RingPutTakeInPlace);
BENCHMARK(MemcpyOnce);

}  // namespace

BENCHMARK_MAIN();
