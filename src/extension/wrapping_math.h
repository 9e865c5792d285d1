// Arithmetic of the drivers: 32-bit values that wrap like the registers the
// drivers model (host values such as detune, LFO and command parameters are
// arbitrary, so plain signed overflow must never arise from them), and flag
// bits set and cleared at their word's width.
#pragma once

#include <cstdint>

namespace winfmp {

constexpr int32_t Add32(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
constexpr int32_t Sub32(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
constexpr int32_t Mul32(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
constexpr int32_t Neg32(int32_t a) { return static_cast<int32_t>(0u - static_cast<uint32_t>(a)); }

// Setting and clearing flag bits at the flag word's own width.
template <typename T>
constexpr T SetBits(T flags, unsigned bits) {
    return static_cast<T>(flags | bits);
}
template <typename T>
constexpr T ClearBits(T flags, unsigned bits) {
    return static_cast<T>(flags & ~bits);
}

}  // namespace winfmp
