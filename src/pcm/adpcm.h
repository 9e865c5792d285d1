// OPNA (YM2608) ADPCM to unsigned 8-bit PCM, as PVI banks are decoded at load.
#pragma once

#include <cstdint>

namespace winfmp {

struct AdpcmDecoder {
    int32_t predictor = 128;  // X; starts at 128, not 0
    int32_t stepSize = 127;   // delta

    // Decodes one 4-bit code and returns the unsigned 8-bit sample.
    uint8_t Decode(uint32_t nibble);
};

// Decodes `bytes` ADPCM bytes, high nibble first, into 2 * bytes samples.
// Each byte is read before its two samples are written, so in may lie inside
// the output, provided in[i] lies at or after out + 2 * i + 1 for every i.
void DecodeAdpcm(AdpcmDecoder& decoder, const uint8_t* in, uint32_t bytes, uint8_t* out);

}  // namespace winfmp
