#include "pcm/adpcm.h"

namespace winfmp {

namespace {
// The YM2608 ADPCM rule: the difference multiplier 2 * (n mod 8) + 1 with the
// sign in bit 3, and the step-size factors in 1/64.
constexpr int32_t kDifference[16] = {1, 3, 5, 7, 9, 11, 13, 15, -1, -3, -5, -7, -9, -11, -13, -15};
constexpr int32_t kStepFactor[16] = {57, 57, 57, 57, 77, 102, 128, 153, 57, 57, 57, 57, 77, 102, 128, 153};
}  // namespace

uint8_t AdpcmDecoder::Decode(uint32_t nibble) {
    nibble &= 15;
    int32_t x = predictor + kDifference[nibble] * stepSize / 8;
    x = x < -32768 ? -32768 : (x > 32767 ? 32767 : x);
    int32_t delta = kStepFactor[nibble] * stepSize / 64;
    delta = delta < 127 ? 127 : (delta > 24576 ? 24576 : delta);
    predictor = x;
    stepSize = delta;
    return static_cast<uint8_t>(x / 256 + 128);
}

void DecodeAdpcm(AdpcmDecoder& decoder, const uint8_t* in, uint32_t bytes, uint8_t* out) {
    for (uint32_t i = 0; i < bytes; ++i) {
        const uint32_t b = in[i];
        out[2 * i] = decoder.Decode(b >> 4);
        out[2 * i + 1] = decoder.Decode(b & 15);
    }
}

}  // namespace winfmp
