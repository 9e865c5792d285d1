#pragma once

#include <cstdint>

namespace winfmp {

// The version word: bits 31-24 the file version's first number, bits 23-16
// its second, bits 15-0 the product version's third (each number is one
// 16-bit half of the version resource's words; the fourth is not used).
constexpr uint32_t PackVersionWord(uint32_t fileVersionMs, uint32_t productVersionLs) {
    return ((fileVersionMs >> 16) & 0xFFu) << 24 | (fileVersionMs & 0xFFu) << 16 |
           (productVersionLs >> 16);
}

// 1.1.0.8: file version words 0x00010001 / 0x00000008.
static_assert(PackVersionWord(0x00010001u, 0x00000008u) == 0x01010000u);

}  // namespace winfmp
