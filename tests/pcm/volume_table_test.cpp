// The volume table: 16 levels 3 dB apart, level 8 + master level 12 around
// 2^10/24 per step of the byte, column 128 silent.
#include <gtest/gtest.h>

#include "pcm_test_util.h"

namespace winfmp::test {
namespace {

// The table is computed in double precision and must come out exact: the even
// rows hold 84 entries each that are whole numbers, and any excess precision
// (x87 extended arithmetic in the 32-bit build) leaves them one short.
TEST(VolumeTable, EveryEntryIsTheExactTruncatedValue) {
    PcmEngine engine;
    EXPECT_EQ(engine.LevelScale(), 4096);
    EXPECT_EQ(engine.MasterLevel(), 12);
    int32_t wrong = 0;
    for (int32_t v = 0; v < kVolumeLevels; ++v) {
        for (int32_t b = 0; b < 256; ++b) {
            if (engine.VolumeTable(v, b) == ExpectedVolume(v, b)) continue;
            if (++wrong <= 20) {
                ADD_FAILURE() << "volume " << v << " byte " << b << ": " << engine.VolumeTable(v, b) << ", expected "
                              << ExpectedVolume(v, b);
            }
        }
    }
    EXPECT_EQ(wrong, 0) << "entries differing from the exact value";
}

TEST(VolumeTable, KnownValues) {
    struct Case {
        int32_t volume, byte, value;
    };
    // The oracle above is checked against these hand-computed values too.
    const Case cases[] = {
        {8, 0, -5461},   {8, 255, 5418},   {15, 0, -61787}, {15, 255, 61305},
        {0, 255, 338},   {12, 129, 170},   {0, 0, -341},    {0, 129, 2},
        {1, 127, -3},    {2, 127, -5},     {1, 129, 3},     {8, 129, 42},
        {8, 127, -42},   {14, 0, -43690},  {14, 255, 43349},
    };
    PcmEngine engine;
    for (const Case& c : cases) {
        EXPECT_EQ(engine.VolumeTable(c.volume, c.byte), c.value) << "volume " << c.volume << " byte " << c.byte;
        EXPECT_EQ(ExpectedVolume(c.volume, c.byte), c.value) << "oracle, volume " << c.volume << " byte " << c.byte;
    }
    for (int32_t v = 0; v < kVolumeLevels; ++v) EXPECT_EQ(engine.VolumeTable(v, 128), 0) << "volume " << v;
}

}  // namespace
}  // namespace winfmp::test
