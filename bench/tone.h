// The generated sound the benchmark inputs are made of, so no opaque binary is
// ever kept in the tree.
#pragma once

#include <cstdint>
#include <vector>

namespace winfmp::bench {

// A test tone: a few detuned partials and a little noise over the whole
// unsigned 8-bit range, so table reads land on many different columns.
std::vector<uint8_t> MakeTone(uint32_t length, uint32_t seed);

}  // namespace winfmp::bench
