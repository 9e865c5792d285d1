// libFuzzer target: any bytes as ADPCM data, decoded in segments as the PVI
// loader decodes entries (a fresh decoder per segment). The decoder state must
// stay inside its clamps after every nibble, the bulk decode must equal the
// nibble-by-nibble one, and the output must fill exactly two bytes per input
// byte (the buffer has exactly that size, so ASan sees any write past it).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "pcm/adpcm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 0x40000) return 0;
    // The first byte cuts the rest into segments of that many bytes (0: one).
    const size_t segment = data[0] == 0 ? size : data[0];
    const uint8_t* in = data + 1;
    const size_t bytes = size - 1;
    std::unique_ptr<uint8_t[]> bulk(new uint8_t[2 * bytes]);
    for (size_t at = 0; at < bytes; at += segment) {
        const size_t n = bytes - at < segment ? bytes - at : segment;
        winfmp::AdpcmDecoder whole;
        winfmp::DecodeAdpcm(whole, in + at, static_cast<uint32_t>(n), bulk.get() + 2 * at);
        winfmp::AdpcmDecoder single;
        for (size_t i = 0; i < n; ++i) {
            const uint8_t byte = in[at + i];
            const uint32_t nibbles[2] = {uint32_t{byte} >> 4, uint32_t{byte} & 15u};
            for (size_t half = 0; half < 2; ++half) {
                const uint8_t sample = single.Decode(nibbles[half]);
                if (single.predictor < -32768 || single.predictor > 32767 || single.stepSize < 127 ||
                    single.stepSize > 24576) {
                    std::abort();
                }
                if (sample != bulk[2 * (at + i) + half]) std::abort();
            }
        }
        if (single.predictor != whole.predictor || single.stepSize != whole.stepSize) std::abort();
    }
    return 0;
}
