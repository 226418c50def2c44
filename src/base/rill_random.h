// The engine's pseudo-random source.
#pragma once

// The next value from 0 to 32767. The source is seeded once per process, at its first use,
// with (process id << 13) | the monotonic microsecond clock. Thread-safe.
int rill_random();

// Seeds explicitly (tests); the next rill_random() continues from this seed.
void rill_random_seed(unsigned int seed);
