// Share of a signal's power at one frequency (Goertzel), for tests that check a tone.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

// 1.0 for a pure tone at `freq`, near 0 when the signal holds none of it.
inline double toneShare(const std::vector<int16_t>& s, double freq, int rate) {
    const double w = 2 * M_PI * freq / rate, coeff = 2 * std::cos(w);
    double q1 = 0, q2 = 0, total = 0;
    for (int16_t x : s) {
        const double q0 = coeff * q1 - q2 + x;
        q2 = q1;
        q1 = q0;
        total += static_cast<double>(x) * x;
    }
    const double power = q1 * q1 + q2 * q2 - q1 * q2 * coeff;
    return total > 0 ? 2 * power / (s.size() * total) : 0;
}
