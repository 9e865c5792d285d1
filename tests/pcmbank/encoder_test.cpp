// The ADPCM encoder: what the bank loader decodes is what the encoder said it
// would, each code is the best of the 16, and the quality it reaches.
#include <gtest/gtest.h>

#include <cmath>

#include <algorithm>
#include <cstdlib>

#include "common/bank_writer.h"
#include "fixtures/pcm_bank_files.h"
#include "fixtures/temp_file.h"
#include "pcm/pcm_engine.h"
#include "pcmbank_test_util.h"

namespace winfmp::test {
namespace {

using tools::EncodeAdpcm;
using tools::EncodePvi;
using tools::ToSample8;

std::vector<int16_t> Widen(const std::vector<uint8_t>& bytes) {
    std::vector<int16_t> out;
    for (uint8_t b : bytes) out.push_back(static_cast<int16_t>((b - 128) * 256));
    return out;
}

TEST(ToSample8Test, RoundsToTheNearestByte) {
    struct Case { int16_t value; uint8_t byte; };
    const Case cases[] = {
        {0, 128},     {127, 128},   {128, 129},  {-128, 128}, {-129, 127}, {256, 129},
        {-256, 127},  {32767, 255}, {32639, 255}, {32638, 255}, {-32768, 0}, {-32641, 0},
        {-32640, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(ToSample8(c.value), c.byte) << c.value;
    // The 8-bit widening comes back unchanged.
    for (int b = 0; b < 256; ++b) EXPECT_EQ(ToSample8(static_cast<int16_t>((b - 128) * 256)), b);
}

// Entries of awkward lengths (an odd one, one unit less one, exactly one unit,
// one more) and content that drives the step to both clamps.
std::vector<std::vector<int16_t>> MixedEntries() {
    std::vector<int16_t> square(700);
    for (size_t i = 0; i < square.size(); ++i) square[i] = (i / 50) % 2 ? 32767 : -32768;
    return {SineSweep(1001, 16000, 50, 7000, 26000), WhiteNoise(63, 20000), WhiteNoise(64, 300, 7), {12345},
            square, SineSweep(65, 16000, 400, 400, 3000)};
}

TEST(EncoderTest, TheBankLoaderDecodesExactlyTheEncodersReconstruction) {
    std::vector<uint8_t> file;
    std::vector<uint8_t> decoded;
    std::string error;
    ASSERT_TRUE(EncodePvi(MixedEntries(), file, error, &decoded)) << error;
    TempFile pvi("mixed.pvi", file);
    PcmEngine engine;
    ASSERT_EQ(engine.LoadBank(pvi.path(), 0), BankLoaded);
    const PcmBank& bank = engine.Bank(0);
    ASSERT_EQ(static_cast<size_t>(bank.dataSize), decoded.size());
    EXPECT_TRUE(std::equal(decoded.begin(), decoded.end(), bank.sampleData.get()));
    // And the independent reference decoder agrees.
    EXPECT_EQ(DecodePviReference(file), decoded);
}

TEST(EncoderTest, EntriesTakeWholeAddressUnitsContiguouslyPaddedWithSilence) {
    std::vector<uint8_t> file;
    std::vector<uint8_t> decoded;
    std::string error;
    const std::vector<std::vector<int16_t>> entries = MixedEntries();
    ASSERT_TRUE(EncodePvi(entries, file, error, &decoded)) << error;
    TempFile pvi("mixed.pvi", file);
    PcmEngine engine;
    ASSERT_EQ(engine.LoadBank(pvi.path(), 0), BankLoaded);
    uint32_t next = 0;
    for (size_t k = 0; k < entries.size(); ++k) {
        const uint32_t units = static_cast<uint32_t>((entries[k].size() + 63) / 64);
        const PcmSample& e = engine.Bank(0).entries[k];
        EXPECT_EQ(+e.start, next * 64) << k;
        EXPECT_EQ(+e.length, units * 64) << k;
        next += units;
    }
    EXPECT_EQ(file.size(), tools::kPviDataOffset + next * 32);
    // The padding after a sample aims at silence: quiet after the sweep's tail
    // of a quiet sine (entry 5 ends 63 samples into its second unit).
    const uint32_t lastStart = engine.Bank(0).entries[5].start;
    EXPECT_NEAR(decoded[lastStart + 127], 128, 2);
}

// Each code is the best of the 16 for its sample: no other code, given the
// decoder state the earlier codes left, decodes to a byte nearer the target.
// Checked by changing one code at a time and decoding with the reference.
TEST(EncoderTest, NoOtherCodeComesNearerAtAnySample) {
    const std::vector<int16_t> source = [] {
        std::vector<int16_t> s = SineSweep(96, 16000, 300, 6000, 30000);
        const std::vector<int16_t> noise = WhiteNoise(96, 32000, 3);
        s.insert(s.end(), noise.begin(), noise.end());  // jumps the step cannot follow
        return s;
    }();
    std::vector<uint8_t> file;
    std::vector<uint8_t> decoded;
    std::string error;
    ASSERT_TRUE(EncodePvi({source}, file, error, &decoded)) << error;
    for (size_t i = 0; i < source.size(); ++i) {
        const int target = ToSample8(source[i]);
        const int chosen = std::abs(decoded[i] - target);
        uint8_t& byte = file[tools::kPviDataOffset + i / 2];
        const uint8_t original = byte;
        const int shift = i % 2 == 0 ? 4 : 0;
        for (uint32_t code = 0; code < 16; ++code) {
            byte = static_cast<uint8_t>((original & ~(0xF << shift)) | code << shift);
            const int other = std::abs(DecodePviReference(file)[i] - target);
            EXPECT_LE(chosen, other) << "sample " << i << " code " << code;
        }
        byte = original;
    }
}

TEST(EncoderTest, ReachesEveryByteOfAnEightBitSourceThatMovesSlowly) {
    // A ramp of one byte per sample is within the smallest step's reach.
    std::vector<uint8_t> ramp;
    for (int b = 128; b < 200; ++b) ramp.push_back(static_cast<uint8_t>(b));
    for (int b = 200; b > 60; --b) ramp.push_back(static_cast<uint8_t>(b));
    std::vector<uint8_t> decoded;
    EncodeAdpcm(ramp, &decoded);
    EXPECT_EQ(decoded, ramp);
    // The 16-bit form of the same bytes encodes the same.
    EXPECT_EQ(EncodeAdpcm(Widen(ramp)), EncodeAdpcm(ramp));
}

// A sine sweeping linearly from f0 to f1 Hz: each part of the band gets the
// same time, as none does in an exponential sweep.
std::vector<int16_t> LinearSweep(size_t n, double rate, double f0, double f1, double amplitude) {
    std::vector<int16_t> out(n);
    double phase = 0;
    for (size_t i = 0; i < n; ++i) {
        out[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(phase)));
        phase += 2 * 3.14159265358979323846 * (f0 + (f1 - f0) * static_cast<double>(i) / static_cast<double>(n)) / rate;
    }
    return out;
}

// The quality figures over the band PVI plays (16000 Hz: up to 8 kHz), the
// ones docs/pcmbank.md states. The error grows with frequency, about 6 dB an
// octave, so a figure for "a sweep" depends on where the sweep spends its
// time: an exponential one mostly low, a linear one evenly. The 8-bit output
// alone limits a full-scale sine to about 50 dB.
TEST(EncoderTest, SignalToNoiseRatio) {
    const auto tone = [](double f) { return SineSweep(16000, 16000, f, f, 29000); };
    struct Case { const char* name; std::vector<int16_t> source; double atLeast; };
    const Case cases[] = {
        {"sweep 20 Hz to 7 kHz, exponential", SineSweep(16000 * 4, 16000, 20, 7000, 29000), 23.5},  // 24.2 measured
        {"sweep 50 Hz to 7.9 kHz, exponential", SineSweep(16000 * 4, 16000, 50, 7900, 29000), 22.3},  // 22.9
        {"sweep 50 Hz to 7.9 kHz, linear", LinearSweep(16000 * 4, 16000, 50, 7900, 29000), 17.4},    // 17.9
        {"white noise", WhiteNoise(16000 * 4, 11000), 14.5},                                         // 15.1
        {"tone 250 Hz", tone(250), 39.5},    // 40.2
        {"tone 1 kHz", tone(1000), 27.8},    // 28.4
        {"tone 2 kHz", tone(2000), 22.5},    // 23.1
        {"tone 4 kHz", tone(4000), 18.3},    // 18.8
        {"tone 6 kHz", tone(6000), 14.6},    // 15.2
        {"tone 7.9 kHz", tone(7900), 14.7},  // 15.2
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> decoded;
        EncodeAdpcm(c.source, &decoded);
        const double snr = SnrDb(c.source, decoded);
        std::printf("SNR %s: %.2f dB\n", c.name, snr);
        EXPECT_GE(snr, c.atLeast) << c.name;
    }
}

TEST(EncoderTest, RefusesWhatThePviFormatCannotHold) {
    struct Case { std::vector<std::vector<int16_t>> samples; const char* message; };
    const Case cases[] = {
        {{}, "no samples"},
        {std::vector<std::vector<int16_t>>(129, std::vector<int16_t>(1)), "too many samples: 129"},
        {{std::vector<int16_t>(65536 * 64 + 1)}, "too long"},
        {{std::vector<int16_t>(65535 * 64), std::vector<int16_t>(65)}, "too long"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> file;
        std::string error;
        EXPECT_FALSE(EncodePvi(c.samples, file, error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
    // The largest that fits: all 65536 addresses.
    std::vector<uint8_t> file;
    std::string error;
    EXPECT_TRUE(EncodePvi({std::vector<int16_t>(65535 * 64), std::vector<int16_t>(64)}, file, error)) << error;
    EXPECT_EQ(file.size(), tools::kPviDataOffset + 65536 * 32);
}

}  // namespace
}  // namespace winfmp::test
