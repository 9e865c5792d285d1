// Signals for measuring the ADPCM encoder (tests and benchmarks) and the
// signal-to-noise ratio of what comes back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace winfmp::tools {

// A sine sweeping exponentially from f0 to f1 Hz, amplitude in 16-bit units.
std::vector<int16_t> SineSweep(size_t n, double rate, double f0, double f1, double amplitude);

// Uniform white noise in [-amplitude, amplitude] from a fixed seed.
std::vector<int16_t> WhiteNoise(size_t n, int32_t amplitude, uint32_t seed = 1);

// SNR in dB of unsigned 8-bit samples (b - 128) * 256 against signed 16-bit sources.
double SnrDb(const std::vector<int16_t>& source, const std::vector<uint8_t>& decoded);

}  // namespace winfmp::tools
