/*
 * Converts CLOCK_MONOTONIC seconds and nanoseconds to whole microseconds, truncating.
 */
#include "base/rill_time.h"

#include <time.h>

int64_t rill_monotonic_us() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}
