// Little-endian fields of the files and records read here (PZI and PVI banks,
// WAV files, song images, the host's work area), taken byte by byte so that
// neither the machine's byte order nor the field's alignment matters.
#pragma once

#include <cstdint>

namespace winfmp::platform {

inline uint16_t ReadLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

inline uint32_t ReadLe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace winfmp::platform
