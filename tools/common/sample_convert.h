// Turning WAV audio into the mono samples of one bank entry.
#pragma once

#include <cstdint>
#include <vector>

#include "common/wav.h"

namespace winfmp::tools {

// The frames' channels averaged, rounding to nearest (halves up).
std::vector<int16_t> MixDownToMono(const WavAudio& audio);

// Linear interpolation from one rate to another, in exact integer arithmetic
// (the same result on every platform). ceil(n * to / from) samples; output
// sample i lies at source position i * from / to. No anti-alias filter: a
// large step down keeps what lies above the new Nyquist frequency as alias.
std::vector<int16_t> Resample(const std::vector<int16_t>& in, int32_t fromRate, int32_t toRate);

}  // namespace winfmp::tools
