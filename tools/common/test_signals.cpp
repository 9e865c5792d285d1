/*
 * Makes repeatable 16-bit test signals and compares a source with its decoded 8-bit form, sample
 * by sample over the shorter length.
 */
#include "common/test_signals.h"

#include <cmath>

namespace winfmp::tools {

std::vector<int16_t> SineSweep(size_t n, double rate, double f0, double f1, double amplitude) {
    std::vector<int16_t> out(n);
    double phase = 0;
    for (size_t i = 0; i < n; ++i) {
        const double f = f0 * std::pow(f1 / f0, static_cast<double>(i) / static_cast<double>(n));
        out[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(phase)));
        // Summing the phase keeps the wave continuous while f changes; f at the midpoint of 100 to
        // 10000 Hz is 1000.
        phase += 2 * 3.14159265358979323846 * f / rate;
    }
    return out;
}

std::vector<int16_t> WhiteNoise(size_t n, int32_t amplitude, uint32_t seed) {
    std::vector<int16_t> out(n);
    const auto span = static_cast<uint32_t>(2 * amplitude + 1);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        // The generator's lowest bits repeat soonest, so they are dropped. Amplitude 2 gives span
        // 5, hence -2 to 2.
        out[i] = static_cast<int16_t>(static_cast<int32_t>((seed >> 8) % span) - amplitude);
    }
    return out;
}

double SnrDb(const std::vector<int16_t>& source, const std::vector<uint8_t>& decoded) {
    double signal = 0;
    double noise = 0;
    for (size_t i = 0; i < source.size() && i < decoded.size(); ++i) {
        const double s = source[i];
        const double e = s - (decoded[i] - 128) * 256.0;
        signal += s * s;
        noise += e * e;
    }
    // Identical nonzero signals give infinity, silent or empty ones NaN.
    return 10 * std::log10(signal / noise);
}

}  // namespace winfmp::tools
