/*
 * Builds repeatable unsigned 8-bit test sound from three sine partials plus xorshift noise; the
 * seed sets both pitch and noise.
 */
#include "tone.h"

#include <cmath>

namespace winfmp::bench {

namespace {

// A small deterministic generator (xorshift32): the same inputs on every run
// and on every platform.
uint32_t Next(uint32_t& state) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

double ToneAt(uint32_t i, double base) {
    const double t = static_cast<double>(i);
    return 0.55 * std::sin(t * base) + 0.25 * std::sin(t * base * 2.013 + 0.7) +
           0.12 * std::sin(t * base * 5.07 + 1.9);
}

}  // namespace

std::vector<uint8_t> MakeTone(uint32_t length, uint32_t seed) {
    std::vector<uint8_t> out(length);
    // The + 1 gives seed 0 a nonzero state, since xorshift never leaves 0.
    uint32_t noise = seed * 2654435761u + 1;
    const double base = 0.011 + 0.003 * (seed % 7);
    for (uint32_t i = 0; i < length; ++i) {
        // Cast before subtracting, or values below 1000 would wrap as unsigned.
        const double v = ToneAt(i, base) + (static_cast<int32_t>(Next(noise) % 2001) - 1000) / 12000.0;
        long b = std::lround(128.0 + 120.0 * v);
        // Peaks near 1.003 give about 8 to 248, inside the clamp.
        b = b < 0 ? 0 : (b > 255 ? 255 : b);
        out[i] = static_cast<uint8_t>(b);
    }
    return out;
}

}  // namespace winfmp::bench
