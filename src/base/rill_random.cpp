#include "base/rill_random.h"

#include <unistd.h>

#include <cstdint>
#include <mutex>

#include "base/rill_time.h"

namespace {

// The classic 15-bit linear congruential generator of the C library's rand(), kept private so
// that no other user of rand() disturbs the engine's sequence.
std::mutex g_mutex;
bool g_seeded = false;
uint32_t g_state = 1;

}  // namespace

void rill_random_seed(unsigned int seed) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_state = seed;
    g_seeded = true;
}

int rill_random() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_seeded) {
        g_state = (static_cast<uint32_t>(getpid()) << 13) | static_cast<uint32_t>(rill_monotonic_us());
        g_seeded = true;
    }
    g_state = g_state * 214013u + 2531011u;
    return static_cast<int>((g_state >> 16) & 0x7fff);
}
