// The engine's clocks.
#pragma once

#include <cstdint>

// Monotonic clock in microseconds (arbitrary origin, never goes back).
int64_t rill_monotonic_us();
