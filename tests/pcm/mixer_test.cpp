// Mix: pan gains, end and loop tests, the silent advance, interpolation, and
// state carried from one call to the next.
#include <gtest/gtest.h>

#include <climits>
#include <random>

#include "pcm_test_util.h"

namespace winfmp::test {
namespace {

// The value of each element equals its index, so with step 1 and a start at position 0 the frame
// number is also the byte being played, and tests can index the output by byte.
std::vector<uint8_t> AllBytes() {
    std::vector<uint8_t> v(256);
    std::iota(v.begin(), v.end(), uint8_t{0});
    return v;
}

// Frames with a non-zero left or right value.
size_t Heard(const std::vector<MixFrame32>& frames) {
    return static_cast<size_t>(std::count_if(frames.begin(), frames.end(),
                                             [](const MixFrame32& f) { return f.left != 0 || f.right != 0; }));
}

// Sends one table value through the model's own pan rule, so the exhaustive test below compares
// the mixer with the model. The literal numbers in GainsTruncateTowardZero pin the same gains
// without the model.
MixFrame32 Panned(int32_t pan, int32_t s) {
    MixFrame32 f{0, 0};
    ModelChannel m;
    m.pan = pan;
    m.AddPanned(f, s);
    return f;
}

TEST(MixPan, EveryPanVolumeAndByte) {
    for (bool interpolate : {false, true}) {
        // Volume 0 is left out because it takes the silent advance and writes nothing; the
        // MixSilent tests cover it.
        for (int32_t volume = 1; volume < kVolumeLevels; ++volume) {
            for (int32_t pan = 1; pan <= 9; ++pan) {
                Rig rig;
                rig.LoadSamples({AllBytes()}, interpolate);
                rig.engine.SetVolume(0, volume);
                rig.engine.SetPan(0, pan);
                rig.engine.KeyOn(0, 0, 0);
                const auto frames = rig.Render(256);
                // Fraction 0 throughout: interpolation reads exactly the table value.
                const int32_t played = interpolate ? 255 : 256;
                for (int32_t b = 0; b < played; ++b) {
                    const int32_t s = ExpectedVolume(volume, b);
                    ASSERT_EQ(frames[b], Panned(pan, s))
                        << "interpolate " << interpolate << " volume " << volume << " pan " << pan << " byte " << b;
                }
                // Past the end the mixer must leave the frames as they were, here the zeros they
                // started with.
                for (int32_t b = played; b < 256; ++b) ASSERT_EQ(frames[b], (MixFrame32{0, 0}));
            }
        }
    }
}

// Values this small show the rounding. At pan 3 the right side gets two quarters of s: 2 * -5 =
// -10, and -10 / 4 is -2 when cut toward zero, where an arithmetic shift would give -3.
TEST(MixPan, GainsTruncateTowardZero) {
    struct Case {
        int32_t volume, byte;  // s = table value
        int32_t pan, left, right;
    };
    // The order of operations shows at pan 4 with s = -7: 3 * -7 = -21, then / 4 gives -5.
    // Dividing first would give -1, times 3 = -3. Pan 6 mirrors pan 4, 7 mirrors 3 and 8 mirrors
    // 2, with left and right exchanged.
    const Case cases[] = {
        {2, 127, 3, -5, -2},  // s = -5
        {2, 127, 4, -5, -3},
        {1, 129, 2, 3, 0},    // s = 3
        {1, 126, 4, -7, -5},  // s = -7: 3 * s first, then / 4
        {1, 126, 6, -5, -7},  {1, 126, 7, -3, -7}, {1, 126, 8, -1, -7}, {1, 126, 2, -7, -1},
        {1, 126, 3, -7, -3},  {1, 126, 1, -7, 0},  {1, 126, 9, 0, -7},
        {1, 130, 4, 7, 5},    // s = 7
        {1, 130, 6, 5, 7},    {1, 130, 8, 1, 7},   {1, 127, 8, 0, -3}, {1, 127, 7, -1, -3},
    };
    for (const Case& c : cases) {
        Rig rig;
        // One byte is enough: without interpolation a one-byte sample still plays one frame.
        rig.LoadSamples({{static_cast<uint8_t>(c.byte)}});
        rig.engine.SetVolume(0, c.volume);
        rig.engine.SetPan(0, c.pan);
        rig.engine.KeyOn(0, 0, 0);
        EXPECT_EQ(rig.Render(1)[0], (MixFrame32{c.left, c.right}))
            << "volume " << c.volume << " byte " << c.byte << " pan " << c.pan;
    }
}

// Seven channels play byte 0 at volume 15 (-61787) on both sides, and channel 1 adds byte 255
// (61305) on the right only. The sums go far beyond 16 bits, so this also fails if Mix clamps or
// narrows what it accumulates.
TEST(Mix, AddsIntoTheFramesAndChannelsSum) {
    Rig rig;
    rig.LoadSamples({{0, 0, 0}, {255, 255, 255}});
    rig.engine.SetVolume(0, 15);
    rig.engine.SetVolume(1, 15);
    rig.engine.SetPan(1, 9);
    rig.engine.KeyOn(0, 0, 0);
    rig.engine.KeyOn(1, 0, 1);
    for (int32_t c = 2; c < kChannelCount; ++c) {
        rig.engine.SetVolume(c, 15);
        rig.engine.KeyOn(c, 0, 0);
    }
    // The frames start non-zero and unequal, so overwriting instead of adding, or exchanging the
    // sides, would show.
    std::vector<MixFrame32> frames(4, MixFrame32{1000, -1000});
    rig.engine.Mix(frames.data(), 4);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(frames[i], (MixFrame32{1000 - 7 * 61787, -1000 - 7 * 61787 + 61305}));
    // The samples are three bytes long; the fourth frame must keep its starting values after the
    // channels have ended.
    EXPECT_EQ(frames[3], (MixFrame32{1000, -1000}));
}

TEST(MixEnd, WithoutLoopNFramesOrNMinusOneWithInterpolation) {
    // Lengths 1 and 2 are the edge cases with interpolation: both give exactly one frame, since n
    // - 1 would be 0 for a one-byte sample but its first frame is still played before the end
    // test.
    for (size_t n : {1u, 2u, 3u, 10u, 300u}) {
        for (bool interpolate : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "length " << n << " interpolate " << interpolate);
            Rig rig;
            // A loud sample right behind: any read past the end would be heard.
            rig.LoadSamples({std::vector<uint8_t>(n, 200), std::vector<uint8_t>(50, 0)}, interpolate);
            rig.engine.KeyOn(0, 0, 0);
            // 400 frames outlast the longest sample, 300 bytes, so the end is reached within this
            // one call at every length.
            const auto frames = rig.Render(400);
            const size_t expected = interpolate ? std::max<size_t>(n - 1, 1) : n;
            for (size_t i = 0; i < expected; ++i) ASSERT_EQ(frames[i].left, ExpectedVolume(8, 200)) << i;
            EXPECT_EQ(Heard(frames), expected);
            EXPECT_EQ(rig.engine.Channel(0).playing, 0);
        }
    }
}

TEST(MixEnd, SampleAtTheEndOfTheDataWithInterpolation) {
    // The last frame interpolates between the sample's last two bytes; nothing
    // after the bank's last byte is read (the sanitiser build checks that).
    Rig rig;
    // The sample under test is the second one, which puts its last byte at the very end of the
    // bank's data.
    rig.LoadSamples({{0}, {100, 200, 60}}, true);
    rig.engine.SetFrequency(0, 0x2000);  // step 0.25
    rig.engine.KeyOn(0, 0, 1);
    const auto frames = rig.Render(12);
    const int64_t a = ExpectedVolume(8, 100), b = ExpectedVolume(8, 200), c = ExpectedVolume(8, 60);
    // The right shifts round down for negative sums as the mixer's interpolation does; a division
    // would cut toward zero and could differ by one. Eight frames at step 0.25 cover positions 0
    // to 1.75; the next position is 2, the last byte, where the channel stops.
    const int64_t expected[] = {a, (3 * a + b) >> 2, (a + b) >> 1, (a + 3 * b) >> 2,
                                b, (3 * b + c) >> 2, (b + c) >> 1, (b + 3 * c) >> 2};
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(frames[i].left, expected[i]) << i;
    for (size_t i = 8; i < 12; ++i) EXPECT_EQ(frames[i], (MixFrame32{0, 0})) << i;
}

// Channels 0 and 2 play the ten-byte sample on the left and channel 1 the longer one on the right.
// Full separation by pan lets one run show both that the left falls silent after frame 9 and that
// the right goes on undisturbed.
TEST(MixEnd, AChannelStoppingMidRunLeavesTheOthersWhole) {
    Rig rig;
    rig.LoadSamples({std::vector<uint8_t>(10, 200), std::vector<uint8_t>(100, 60)});
    rig.engine.SetPan(0, 1);
    rig.engine.SetPan(1, 9);
    rig.engine.KeyOn(0, 0, 0);
    rig.engine.KeyOn(1, 0, 1);
    rig.engine.SetPan(2, 1);
    rig.engine.KeyOn(2, 0, 0);
    const auto frames = rig.Render(50);
    for (size_t i = 0; i < 50; ++i) {
        EXPECT_EQ(frames[i].left, i < 10 ? 2 * ExpectedVolume(8, 200) : 0) << i;
        EXPECT_EQ(frames[i].right, ExpectedVolume(8, 60)) << i;
    }
}

TEST(MixLoop, OneHundredToThreeHundredAtStepOne) {
    const std::vector<uint8_t> data = Ramp(500);
    for (bool interpolate : {false, true}) {
        SCOPED_TRACE(::testing::Message() << "interpolate " << interpolate);
        Rig rig;
        rig.LoadSamples({data}, interpolate);
        rig.engine.SetLoop(0, 100, 300);
        rig.engine.KeyOn(0, 0, 0);
        const auto frames = rig.Render(1000);
        // Positions 0..last, then 100..last over and over; last = 299, or 298 with interpolation.
        const int64_t last = interpolate ? 298 : 299;
        int64_t p = 0;
        for (size_t i = 0; i < frames.size(); ++i) {
            ASSERT_EQ(frames[i].left, ExpectedVolume(8, data[p])) << "frame " << i << " position " << p;
            // At step 1 the position lands exactly on the end, so the jump goes to 100 with
            // nothing left over and the fraction stays 0; interpolation then gives plain table
            // values.
            p = p == last ? 100 : p + 1;
        }
        EXPECT_EQ(rig.engine.Channel(0).position, static_cast<uint32_t>(p));
    }
}

TEST(MixLoop, JumpKeepsTheFraction) {
    Rig rig;
    rig.LoadSamples({Ramp(30)});
    rig.engine.SetFrequency(0, 0x6000);  // step 0.75
    rig.engine.SetLoop(0, 10, 20);
    rig.engine.KeyOn(0, 0, 0);
    // 26 * 0.75 = 19.5, still inside the loop. The fraction is held in 1/65536, so one half reads
    // as 32768.
    rig.Render(26);
    EXPECT_EQ(rig.engine.Channel(0).position, 19u);
    EXPECT_EQ(rig.engine.Channel(0).fraction, 32768);
    rig.Render(1);  // 19.5 + 0.75 = 20.25: at the end, back to 10 with .25 kept
    EXPECT_EQ(rig.engine.Channel(0).position, 10u);
    EXPECT_EQ(rig.engine.Channel(0).fraction, 16384);
}

// One step here is almost 32768 bytes, many times the loop or the sample. An audible channel past
// its loop end is put on the loop start itself, so the position is 3 after each frame; the silent
// advance instead keeps the overshoot, as RunsEndingOrOvershootingTheEnd shows.
TEST(MixLoop, StepsBeyondTheLoopAndTheSampleStayInside) {
    for (bool interpolate : {false, true}) {
        Rig rig;
        rig.LoadSamples({Ramp(40), Ramp(5)}, interpolate);
        rig.engine.SetFrequency(0, 0x7FFFFFFF);  // the largest step
        rig.engine.SetLoop(0, 3, 7);
        rig.engine.KeyOn(0, 0, 0);
        rig.engine.SetFrequency(1, 0x7FFFFFFF);
        rig.engine.KeyOn(1, 0, 1);
        const auto frames = rig.Render(5);
        EXPECT_EQ(rig.engine.Channel(0).position, 3u);
        EXPECT_EQ(rig.engine.Channel(0).playing, 1);
        EXPECT_EQ(rig.engine.Channel(1).playing, 0);
        const std::vector<uint8_t> data = Ramp(40);
        // Both channels play their first byte before the first step takes them past the end, so
        // the first frame is the sum of the two.
        EXPECT_EQ(frames[0].left, ExpectedVolume(8, data[0]) + ExpectedVolume(8, Ramp(5)[0]));
    }
}

TEST(MixSilent, VolumeZeroAdvancesWithoutOutputAndResumesInStep) {
    const std::vector<uint8_t> data = Ramp(1000);
    // Two identical rigs differ only in volume for the first 301 frames. Once the silent one is
    // turned up, equal output proves that position and fraction moved exactly as in the audible
    // path.
    Rig silent, heard;
    for (Rig* r : {&silent, &heard}) {
        r->LoadSamples({data});
        r->engine.SetFrequency(0, 0x6000);  // step 0.75
        r->engine.KeyOn(0, 0, 0);
    }
    silent.engine.SetVolume(0, 0);
    // The run stays well inside the 1000 bytes, so neither the end nor a loop takes part; 200 more
    // frames end at 375.75.
    const auto quiet = silent.Render(301);
    EXPECT_EQ(Heard(quiet), 0u);
    EXPECT_EQ(silent.engine.Channel(0).position, 225u);  // 301 * 0.75 = 225.75
    EXPECT_EQ(silent.engine.Channel(0).fraction, 49152);
    EXPECT_EQ(silent.engine.Channel(0).playing, 1);
    heard.Render(301);
    silent.engine.SetVolume(0, 8);
    EXPECT_EQ(silent.Render(200), heard.Render(200));
}

TEST(MixSilent, RunsEndingOrOvershootingTheEnd) {
    struct Case {
        uint32_t loopStart, loopEnd;  // 0xFFFF: no loop
        int32_t frames;
        bool playing;
        uint32_t position;
    };
    // Frequency is left at its default, which is step 1, so the frame count is the distance
    // covered. With loop 100..300 the test point is 299 and each jump takes off 199: 350 - 199 =
    // 151, and 10000 - 49 * 199 = 249.
    const Case cases[] = {
        {0xFFFF, 0xFFFF, 498, true, 498},  // the silent advance stops at the end - 1, loop or not
        {0xFFFF, 0xFFFF, 499, false, 0},
        {0xFFFF, 0xFFFF, 5000, false, 0},
        {100, 300, 298, true, 298},
        {100, 300, 299, true, 100},        // 299 - (299 - 100)
        {100, 300, 350, true, 151},
        {100, 300, 10000, true, 249},      // the whole overshoot kept
        {0, 500, 1000, true, 2},           // 1000 - 2 * 499
        {299, 300, 1000, true, 299},       // zero-length loop: parked on its position
        {600, 700, 1000, true, 499},       // loop start beyond the sample: last byte
        {499, 0xFFFFFFFF, 498, true, 498},
        {499, 0xFFFFFFFF, 499, true, 499},
    };
    for (const Case& c : cases) {
        // For an audible channel pan 0 stops it and pan 12 holds it in place. Here both must give
        // the same positions as pan 5.
        for (int32_t pan : {5, 0, 12}) {  // the silent advance does not look at the pan
            SCOPED_TRACE(::testing::Message() << "loop " << c.loopStart << ".." << c.loopEnd << " frames "
                                              << c.frames << " pan " << pan);
            Rig rig;
            rig.LoadSamples({Ramp(500), Ramp(10)});
            rig.engine.SetVolume(0, 0);
            rig.engine.SetPan(0, pan);
            rig.engine.SetLoop(0, c.loopStart, c.loopEnd);
            rig.engine.KeyOn(0, 0, 0);
            const auto frames = rig.Render(c.frames);
            EXPECT_EQ(Heard(frames), 0u);
            EXPECT_EQ(rig.engine.Channel(0).playing != 0, c.playing);
            // The position is compared only while the channel plays; the 0 in the rows that stop
            // is a filler.
            if (c.playing) {
                EXPECT_EQ(rig.engine.Channel(0).position, c.position);
            }
        }
    }
}

TEST(MixSilent, TheFractionCarriesAcrossCalls) {
    Rig rig;
    rig.LoadSamples({Ramp(500)});
    rig.engine.SetVolume(0, 0);
    rig.engine.SetFrequency(0, 0x6000);  // step 0.75
    rig.engine.KeyOn(0, 0, 0);
    // 7 * 0.75 = 5.25, and a quarter is 16384 in 1/65536. If the second call started from 5
    // instead of 5.25, it would end at 7.25 and not at 7.5.
    rig.Render(7);
    EXPECT_EQ(rig.engine.Channel(0).position, 5u);
    EXPECT_EQ(rig.engine.Channel(0).fraction, 16384);
    rig.Render(3);  // 5.25 + 2.25
    EXPECT_EQ(rig.engine.Channel(0).position, 7u);
    EXPECT_EQ(rig.engine.Channel(0).fraction, 32768);
}

TEST(MixSilent, ExactForARunLongerThanThirtyTwoBitsOfBytes) {
    // 131073 frames of the largest step cover 2^32 + 32765 bytes: a position
    // kept in 32 bits would come back inside the sample.
    const int32_t count = 131073;
    // The largest step is 0x7FFFFFFF in 1/65536 of a byte, a little under 32768 bytes per frame.
    // The product needs 64 bits before the division.
    const int64_t distance = static_cast<int64_t>(count) * 0x7FFFFFFF / 65536;
    ASSERT_EQ(distance, (int64_t{1} << 32) + 32765);
    for (bool loop : {false, true}) {
        SCOPED_TRACE(loop ? "loop" : "no loop");
        Rig rig;
        // The sample must be longer than 32765 bytes: a position wrapped to 32 bits would land
        // there, and the channel without a loop would wrongly seem to be still playing.
        rig.LoadSamples({std::vector<uint8_t>(40000, 200)});
        rig.engine.SetVolume(0, 0);
        rig.engine.SetFrequency(0, 0x7FFFFFFF);
        if (loop) rig.engine.SetLoop(0, 1000, 39000);
        rig.engine.KeyOn(0, 0, 0);
        rig.Render(count);
        EXPECT_EQ(rig.engine.Channel(0).playing != 0, loop);
        if (loop) {
            // The loop's last position is 38999, so a jump takes off 37999. The remainder of
            // distance - 1000 is 10090, which gives position 11090; a wrapped position would have
            // stayed at 32765 with no jump.
            EXPECT_EQ(rig.engine.Channel(0).position, static_cast<uint32_t>(1000 + (distance - 1000) % 37999));
        }
    }
}

TEST(MixVolume, OutsideZeroToFifteenIsLimitedToTheTable) {
    struct Case {
        int32_t volume, heardAs;
    };
    // The two extremes of int32_t check that the limit is applied by comparison and holds for the
    // whole range, with no arithmetic on the volume that could overflow first.
    for (const Case& c : {Case{16, 15}, Case{1000, 15}, Case{INT32_MAX, 15}, Case{-1, 0}, Case{INT32_MIN, 0}}) {
        SCOPED_TRACE(::testing::Message() << "volume " << c.volume);
        Rig rig;
        rig.LoadSamples({{0, 255, 10, 20, 30}});
        rig.engine.SetVolume(0, c.volume);
        // For the volumes limited to 0 the pan of 0 tells two silent outcomes apart: a channel
        // treated as audible would be stopped by it, while one in the silent advance plays on and
        // reaches position 3.
        rig.engine.SetPan(0, c.heardAs == 0 ? 0 : 5);  // pan 0 would stop an audible channel
        rig.engine.KeyOn(0, 0, 0);
        const auto frames = rig.Render(3);
        if (c.heardAs == 0) {
            EXPECT_EQ(Heard(frames), 0u);
            EXPECT_EQ(rig.engine.Channel(0).playing, 1) << "silent advance, not stopped by pan 0";
            EXPECT_EQ(rig.engine.Channel(0).position, 3u);
        } else {
            // These are the table values of bytes 0 and 255 at volume 15, the loudest of the
            // engine's own table, reached by each of the too-large volumes.
            EXPECT_EQ(frames[0].left, -61787);
            EXPECT_EQ(frames[1].left, 61305);
        }
    }
}

// Channels 0 and 1 both have pan 0 when Mix runs and differ in volume, 8 against 0. So volume is
// tested before pan: the first channel is stopped, the second advances by ten bytes.
TEST(MixPan, PanZeroStopsAnAudibleChannelWithoutOutput) {
    Rig rig;
    rig.LoadSamples({Ramp(100)});
    rig.engine.SetPan(0, 0);
    rig.engine.KeyOn(0, 0, 0);
    rig.engine.SetPan(1, 5);
    rig.engine.KeyOn(1, 0, 0);
    rig.engine.SetPan(1, 0);
    rig.engine.SetVolume(1, 0);  // volume 0: pan 0 does not stop it
    EXPECT_EQ(Heard(rig.Render(10)), 0u);
    EXPECT_EQ(rig.engine.Channel(0).playing, 0);
    EXPECT_EQ(rig.engine.Channel(1).playing, 1);
    EXPECT_EQ(rig.engine.Channel(1).position, 10u);
    // A valid pan does not bring the stopped channel back, as stopping cleared its playing flag
    // and was not just a mute.
    rig.engine.SetPan(0, 5);
    EXPECT_EQ(Heard(rig.Render(10)), 0u) << "stopped until the next KeyOn";
}

// Holding differs from both other silent cases: the channel neither advances, as at volume 0, nor
// stops, as at pan 0. Negative pans are held in the same way as those above nine.
TEST(MixPan, PanAboveNineHoldsTheChannelWhereItIs) {
    const std::vector<uint8_t> data = Ramp(100);
    for (int32_t pan : {10, 11, 15, 16, -1, INT32_MIN, INT32_MAX}) {
        SCOPED_TRACE(::testing::Message() << "pan " << pan);
        Rig rig;
        rig.LoadSamples({data});
        rig.engine.SetFrequency(0, 0x6000);
        rig.engine.KeyOn(0, 0, 0);
        rig.Render(5);  // position 3.75
        rig.engine.SetPan(0, pan);
        // 50 frames at step 0.75 would move the channel by 37.5 bytes if it advanced; it must stay
        // at 3.75, fraction 49152 included.
        EXPECT_EQ(Heard(rig.Render(50)), 0u);
        EXPECT_EQ(rig.engine.Channel(0).playing, 1);
        EXPECT_EQ(rig.engine.Channel(0).position, 3u);
        EXPECT_EQ(rig.engine.Channel(0).fraction, 49152);
        rig.engine.SetPan(0, 5);
        const auto frames = rig.Render(2);
        // Play resumes at 3.75 and then 4.5, which without interpolation reads bytes 3 and 4.
        EXPECT_EQ(frames[0].left, ExpectedVolume(8, data[3]));
        EXPECT_EQ(frames[1].left, ExpectedVolume(8, data[4]));
    }
}

// Expected values are checked twice, against a formula and against literals, so a mistake shared
// by the formula and the mixer would still show in the literals.
TEST(MixInterpolation, ExactValues) {
    struct Case {
        int32_t volume;
        uint8_t first, second;
        int32_t frequency;      // at mix rate = source rate: 0x2000 is step 0.25, 0x4000 0.5
        int32_t expected[4];    // the first four frames, pan 1, left value
    };
    const Case cases[] = {
        {15, 0, 0, 0x2000, {-61787, -61787, -61787, -61787}},   // no wrap at volume 15
        {15, 0, 255, 0x2000, {-61787, -31014, -241, 30532}},    // products beyond 32 bits
        {14, 255, 0, 0x2000, {43349, 21589, -171, -21931}},
        {1, 127, 129, 0x2000, {-3, -2, 0, 1}},                  // -1.5 rounds down to -2
        {1, 129, 127, 0x2000, {3, 1, 0, -2}},                   // 1.5 -> 1; -1.5 -> -2
        {8, 60, 200, 0x4000, {-2901, 85, 3072, 1536}},          // step 0.5 over both pairs
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "volume " << c.volume << " bytes " << int(c.first) << ", "
                                          << int(c.second));
        Rig rig;
        // The third byte, 128, has table value 0. It keeps the sample long enough for four frames
        // and is the right-hand neighbour once the position reaches 1.
        rig.LoadSamples({{c.first, c.second, 128}}, true);
        rig.engine.SetVolume(0, c.volume);
        rig.engine.SetPan(0, 1);
        rig.engine.SetFrequency(0, c.frequency);
        rig.engine.KeyOn(0, 0, 0);
        const auto frames = rig.Render(4);
        for (int i = 0; i < 4; ++i) {
            const int64_t a = ExpectedVolume(c.volume, c.first), b = ExpectedVolume(c.volume, c.second);
            // At equal mix and source rates the step in 1/65536 is twice the frequency: 0x4000 * 2
            // = 32768, one half. For frame 3 that makes 98304, so position 1 and fraction 32768.
            const int64_t f = (static_cast<int64_t>(c.frequency) * 2 * i) % 65536;
            const int64_t pos = (static_cast<int64_t>(c.frequency) * 2 * i) / 65536;
            const int64_t lo = pos == 0 ? a : b, hi = pos == 0 ? b : 0;
            const int64_t sum = (65536 - f) * lo + f * hi;
            // Integer division cuts toward zero, so negative sums are rounded down by hand. For
            // -1.5 the sum is -98304; (98304 + 65535) / 65536 = 2, hence -2, where plain division
            // would give -1.
            const int64_t formula = sum >= 0 ? sum / 65536 : -((-sum + 65535) / 65536);
            EXPECT_EQ(frames[i].left, formula) << "frame " << i;
            EXPECT_EQ(frames[i].left, c.expected[i]) << "frame " << i;
        }
    }
}

TEST(MixInterpolation, NeighbourBeyondTheSampleIsTheCurrentByte) {
    // A one-byte sample looping on itself and a loop parked on the sample's last
    // byte, each followed in the bank by very different bytes: with a fraction,
    // interpolation must not pull those in.
    struct Case {
        std::vector<uint8_t> sample;
        uint32_t loopStart, loopEnd;
        uint8_t heard;
    };
    // Only the last byte differs from the rest, so hearing 220 also proves that the channel is on
    // that byte.
    std::vector<uint8_t> long_(500, 140);
    long_.back() = 220;
    // Three ways to stay on the last byte: a loop end limited to a one-byte sample, a loop start
    // beyond the sample, and a loop starting on its last byte and running to the sample's end.
    const Case cases[] = {{{220}, 0, 5, 220}, {long_, 600, 700, 220}, {long_, 499, 0xFFFFFFFF, 220}};
    for (const Case& c : cases) {
        Rig rig;
        rig.LoadSamples({c.sample, std::vector<uint8_t>(16, 0)}, true);
        rig.engine.SetFrequency(0, 0x2000);  // step 0.25
        rig.engine.SetLoop(0, c.loopStart, c.loopEnd);
        rig.engine.KeyOn(0, 0, 0);
        if (c.sample.size() > 1) {
            // Four frames per byte at step 0.25: 2000 frames cover the 500 bytes, more than the
            // 499 needed. The one-byte sample is already on its last byte.
            rig.Render(static_cast<int32_t>(4 * c.sample.size()));  // reach the last byte
        }
        ASSERT_EQ(rig.engine.Channel(0).position, c.sample.size() - 1);
        // At step 0.25 the fraction goes on changing while the position stays, so the 40 frames
        // weigh the neighbour with 0, 0.25, 0.5 and 0.75. With the zero bytes behind the sample as
        // neighbour, the value would drop.
        const auto frames = rig.Render(40);
        for (size_t i = 0; i < frames.size(); ++i) {
            ASSERT_EQ(frames[i].left, ExpectedVolume(8, c.heard)) << "sample size " << c.sample.size() << " frame " << i;
        }
    }
}

TEST(MixInterpolation, TheSwitchAppliesFromTheNextMix) {
    Rig rig;
    rig.LoadSamples({{0, 255, 128}});
    rig.engine.SetFrequency(0, 0x4000);  // step 0.5
    rig.engine.KeyOn(0, 0, 0);
    EXPECT_EQ(rig.Render(2)[1].left, ExpectedVolume(8, 0));
    rig.engine.KeyOn(0, 0, 0);
    // Interpolation is switched on after KeyOn on purpose: the mode is taken from the engine when
    // mixing and is not fixed when the note starts. KeyOn before it rewinds the channel, so both
    // renders look at the same position 0.5.
    rig.engine.SetMixRate(16000, true);
    EXPECT_EQ(rig.Render(2)[1].left, (ExpectedVolume(8, 0) + ExpectedVolume(8, 255)) >> 1);
}

TEST(MixBanks, AChannelPlaysTheBankItWasKeyedOn) {
    Rig rig;
    rig.LoadSamples({std::vector<uint8_t>(50, 200)}, false, 0);
    ASSERT_EQ(rig.Load(BuildPzi({std::vector<uint8_t>(50, 40)}), 1), BankLoaded);
    rig.engine.SetMixRate(16000, false);
    rig.engine.SetPan(0, 1);
    rig.engine.SetPan(1, 9);
    rig.engine.KeyOn(0, 0, 0);
    rig.engine.KeyOn(1, 1, 0);
    EXPECT_EQ(rig.Render(1)[0], (MixFrame32{ExpectedVolume(8, 200), ExpectedVolume(8, 40)}));
    // Releasing a bank silences the channel keyed on it and must leave the one playing from the
    // other bank alone.
    rig.engine.ReleaseBank(0);
    const auto frames = rig.Render(49);
    EXPECT_EQ(frames[0], (MixFrame32{0, ExpectedVolume(8, 40)}));
    // One frame was rendered before the release and 49 after it, so this is the 50th and last byte
    // of the sample in bank 1.
    EXPECT_EQ(frames[48], (MixFrame32{0, ExpectedVolume(8, 40)}));
}

// Eight channels with different steps, loops, pans, volumes and samples.
void SetUpBusyEngine(Rig& rig, bool interpolate) {
    std::vector<std::vector<uint8_t>> samples;
    // Lengths run from 1 to 680 bytes in steps of 97, so within one run some channels end early
    // and others are still going.
    for (uint32_t i = 0; i < 8; ++i) samples.push_back(Ramp(1 + 97 * i, i));
    rig.LoadSamples(samples, interpolate);
    PcmEngine& e = rig.engine;
    e.SetMixRate(44100, interpolate);
    struct Setup {
        int32_t frequency, volume, pan;
        uint32_t loopStart, loopEnd;
    };
    // The rows cover the paths together: channels 3 and 6 have volume 0 and advance silently, 1
    // and 7 loop over a single byte, and 4 loops over its whole sample. Source rates that differ
    // from the mix rate add fractions to the steps.
    const Setup setups[8] = {
        {0x8000, 8, 5, 0xFFFF, 0xFFFF},  {0x11111, 15, 1, 0, 1},      {0x3456, 12, 9, 10, 90},
        {0xF1A5, 0, 3, 5, 200},          {0x8000 * 9, 7, 4, 0, 0xFFFFFFFF}, {0x1234, 10, 6, 0xFFFF, 0},
        {0x9999, 0, 8, 0xFFFF, 0xFFFF},  {0x2A000, 13, 2, 300, 301},
    };
    for (int32_t c = 0; c < 8; ++c) {
        e.SetSourceRate(c, c % 2 ? 16000 : 32000);
        e.SetFrequency(c, setups[c].frequency);
        e.SetVolume(c, setups[c].volume);
        e.SetPan(c, setups[c].pan);
        e.SetLoop(c, setups[c].loopStart, setups[c].loopEnd);
        e.KeyOn(c, 0, c);
    }
}

TEST(MixChunks, OneCallEqualsManyCallsOfAnySize) {
    constexpr int32_t kTotal = 6000;
    // Each list must add up to kTotal, which is asserted after the loop. They range from single
    // frames to calls of several thousand, so call boundaries fall at many different points of the
    // loops and fractions.
    const std::vector<std::vector<int32_t>> chunkings = {
        std::vector<int32_t>(kTotal, 1), {1, 7, 13, 64, 3, 999, 2, 1, 4000, 910}, {2999, 3001}, {4096, 1904}};
    for (bool interpolate : {false, true}) {
        Rig whole;
        SetUpBusyEngine(whole, interpolate);
        const auto reference = whole.Render(kTotal);
        // Guards against an empty comparison: if the channels had ended early, two silent outputs
        // would match whatever the chunking.
        ASSERT_GT(Heard(reference), 1000u);
        for (const auto& chunks : chunkings) {
            SCOPED_TRACE(::testing::Message() << "interpolate " << interpolate << ", " << chunks.size() << " chunks");
            Rig parts;
            SetUpBusyEngine(parts, interpolate);
            std::vector<MixFrame32> frames(kTotal, MixFrame32{0, 0});
            int32_t at = 0;
            for (int32_t n : chunks) {
                parts.engine.Mix(frames.data() + at, n);
                at += n;
            }
            ASSERT_EQ(at, kTotal);
            for (int32_t i = 0; i < kTotal; ++i) ASSERT_EQ(frames[i], reference[i]) << "frame " << i;
            for (int32_t c = 0; c < kChannelCount; ++c) {
                auto got = ChannelSnapshot::Of(parts.engine.Channel(c));
                auto want = ChannelSnapshot::Of(whole.engine.Channel(c));
                if (!want.playing) {  // where a stopped channel was left does not matter
                    got.position = want.position;
                    got.fraction = want.fraction;
                }
                EXPECT_EQ(got, want) << "channel " << c;
            }
        }
    }
}

// Random scenarios against the frame-by-frame model, chunk by chunk, with
// volume and pan changes between chunks.
TEST(MixModel, RandomScenariosMatchTheRules) {
    // The fixed seed repeats the same scenarios with a given standard library. The distribution's
    // results and the order in which function arguments are evaluated are not fixed by the
    // language, so a scenario number may mean something else on another toolchain.
    std::mt19937 rng(20240611);
    auto pick = [&](int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(rng); };
    for (int scenario = 0; scenario < 150; ++scenario) {
        SCOPED_TRACE(::testing::Message() << "scenario " << scenario);
        Rig rig;
        std::vector<PziEntry> entries;
        std::vector<uint8_t> data;
        const int32_t sampleCount = pick(1, 6);
        for (int32_t i = 0; i < sampleCount; ++i) {
            const int32_t kind = pick(0, 5);
            // One sample in six on average is one to three bytes long, where the end test, the
            // loop jump and the interpolation neighbour meet.
            const uint32_t length = kind == 0 ? static_cast<uint32_t>(pick(1, 3)) : static_cast<uint32_t>(pick(4, 700));
            entries.push_back({static_cast<uint32_t>(data.size()), length});
            for (uint32_t b = 0; b < length; ++b) data.push_back(static_cast<uint8_t>(pick(0, 255)));
        }
        // One entry reaching past the data's end.
        entries.push_back({static_cast<uint32_t>(data.size()) - 1u - static_cast<uint32_t>(pick(0, 20) % data.size()),
                           static_cast<uint32_t>(pick(1, 100000))});
        // The last entry starts inside the data, at least at offset 0 thanks to the modulo, but
        // its length may run far past the end. Loading must accept it, and the channels must then
        // stay within the data that exists.
        ASSERT_EQ(rig.Load(BuildPziFile(entries, data)), BankLoaded);
        const bool interpolate = pick(0, 1) == 1;
        const int32_t rates[] = {8000, 16000, 22050, 44100, 48000};
        rig.engine.SetMixRate(rates[pick(0, 4)], interpolate);
        for (int32_t c = 0; c < kChannelCount; ++c) {
            PcmEngine& e = rig.engine;
            e.SetSourceRate(c, rates[pick(0, 4)]);
            // About one frequency in ten comes from the full positive range, which gives steps
            // longer than a whole sample; the others go up to six times the normal 0x8000.
            e.SetFrequency(c, pick(0, 9) == 0 ? pick(0, 0x7FFFFFFF) : pick(0, 0x30000));
            e.SetVolume(c, pick(0, 3) == 0 ? 0 : pick(1, 15));
            e.SetPan(c, pick(0, 9) == 0 ? pick(0, 15) : pick(1, 9));
            const int32_t loopKind = pick(0, 3);
            if (loopKind == 1) e.SetLoop(c, static_cast<uint32_t>(pick(0, 800)), static_cast<uint32_t>(pick(0, 800)));
            if (loopKind == 2) e.SetLoop(c, static_cast<uint32_t>(pick(0, 50)), 0xFFFFFFFF);
            // The upper limit is inclusive, so an index one past the last entry comes up too. The
            // model copies whatever state KeyOn leaves, so that case needs no special handling
            // here.
            e.KeyOn(c, 0, pick(0, static_cast<int32_t>(entries.size())));
            // Changing the loop after KeyOn gives bounds that did not exist when the note started,
            // possibly lying behind the position or beyond the sample.
            if (pick(0, 5) == 0) e.SetLoop(c, static_cast<uint32_t>(pick(0, 800)), static_cast<uint32_t>(pick(0, 800)));
        }
        std::vector<ModelChannel> model;
        // The model takes its starting state from the engine, so it must be built after the setup
        // above. From here on it runs by itself, and an error in one call carries into the
        // comparisons of later ones.
        for (int32_t c = 0; c < kChannelCount; ++c) model.push_back(ModelChannel::Of(rig.engine, c));
        for (int call = 0; call < 12; ++call) {
            // A third of the calls are one to three frames long, the rest up to 700, so very short
            // runs mix with long ones on the same carried state.
            const int32_t n = pick(1, 3) == 1 ? pick(1, 3) : pick(1, 700);
            std::vector<ChannelSnapshot> before;
            for (int32_t c = 0; c < kChannelCount; ++c) before.push_back(ChannelSnapshot::Of(rig.engine.Channel(c)));
            const auto got = rig.Render(n);
            for (int32_t c = 0; c < kChannelCount; ++c) {  // Mix changes nothing but these three
                auto after = ChannelSnapshot::Of(rig.engine.Channel(c));
                // Position, fraction and playing are overwritten with their old values, so the
                // comparison covers the remaining fields of the snapshot.
                after.position = before[c].position;
                after.fraction = before[c].fraction;
                after.playing = before[c].playing;
                ASSERT_EQ(after, before[c]) << "call " << call << " channel " << c;
            }
            std::vector<MixFrame32> want(static_cast<size_t>(n), MixFrame32{0, 0});
            for (auto& m : model) m.Mix(want.data(), n, interpolate);
            for (int32_t i = 0; i < n; ++i) ASSERT_EQ(got[i], want[i]) << "call " << call << " frame " << i;
            for (int32_t c = 0; c < kChannelCount; ++c) {
                const PcmChannel& ch = rig.engine.Channel(c);
                ASSERT_EQ(ch.playing != 0, model[c].playing) << "call " << call << " channel " << c;
                // Where a stopped channel was left is not part of the contract, so position and
                // fraction are compared only for playing ones.
                if (!model[c].playing) continue;
                ASSERT_EQ(ch.position, model[c].position) << "call " << call << " channel " << c;
                ASSERT_EQ(ch.fraction, model[c].fraction) << "call " << call << " channel " << c;
                ASSERT_LT(ch.position, static_cast<uint32_t>(data.size()));
            }
            const int32_t c = pick(0, 7);
            if (pick(0, 1)) {
                const int32_t v = pick(0, 15);
                // Engine and model must get the same change, as the model has its own copy. The
                // ranges include volume 0, pan 0 and pans 10 to 12, so channels move between
                // audible, silent, stopped and held during a scenario.
                rig.engine.SetVolume(c, v);
                model[c].volume = v;
            } else {
                const int32_t p = pick(0, 12);
                rig.engine.SetPan(c, p);
                model[c].pan = p;
            }
        }
    }
}

// Long runs, against the frame-by-frame model, at every pan and at the volumes
// whose interpolation products exceed 32 bits, with the four-frame loop and with the
// one-frame loops: the frame loops work in stretches and segments, and runs
// longer than any of them must come out as one frame at a time would.
TEST(MixModel, LongRunsAtEveryPanMatchTheRules) {
    std::vector<uint8_t> sample(3000);
    for (size_t i = 0; i < sample.size(); ++i) sample[i] = static_cast<uint8_t>((i * 97 + (i >> 3) * 31) & 0xFF);
    // Bytes 0 and 255 side by side give the widest gap between two neighbouring table values, the
    // hardest case for the width of the interpolation products.
    sample[10] = 0;  // the extremes, next to each other
    sample[11] = 255;
    struct Mode {
        bool interpolate;
        bool wide;
    };
    // Wide selects the four-frame loop. Interpolation runs with and without it; playing without
    // interpolation is covered with the switch on.
    for (const Mode mode : {Mode{true, true}, Mode{true, false}, Mode{false, true}}) {
        const bool interpolate = mode.interpolate;
        const bool wide = mode.wide;
        for (int32_t pan = 1; pan <= 9; ++pan) {
            for (const int32_t volume : {1, 14, 15}) {
                // At the default equal rates these are steps of about 0.27, 1 and 1.9. The 10122
                // frames of the runs below stay short of the loop end at the slowest step and pass
                // it several times at the other two.
                for (const int32_t frequency : {0x22D3, 0x8000, 0xF333}) {
                    SCOPED_TRACE(::testing::Message() << "interpolate " << interpolate << " wide " << wide << " pan "
                                                      << pan << " volume " << volume << " frequency " << frequency);
                    Rig rig;
                    rig.engine.UseFourFrameLoop(wide);
                    rig.LoadSamples({sample}, interpolate);
                    rig.engine.SetVolume(0, volume);
                    rig.engine.SetPan(0, pan);
                    rig.engine.SetFrequency(0, frequency);
                    rig.engine.SetLoop(0, 5, 2990);
                    ASSERT_TRUE(rig.engine.KeyOn(0, 0, 0));
                    ModelChannel model = ModelChannel::Of(rig.engine, 0);
                    // The lengths lie on 1024, one to either side of it and one past 2048, with a
                    // single frame and a long run between them. Rig and model are kept across the
                    // six runs, so a lost fraction in one shows in the next.
                    for (const int32_t n : {1025, 1, 5000, 1024, 2049, 1023}) {
                        const auto got = rig.Render(n);
                        std::vector<MixFrame32> want(static_cast<size_t>(n), MixFrame32{0, 0});
                        model.Mix(want.data(), n, interpolate);
                        ASSERT_EQ(got, want) << n;
                        ASSERT_EQ(rig.engine.Channel(0).position, model.position) << n;
                        ASSERT_EQ(rig.engine.Channel(0).fraction, model.fraction) << n;
                    }
                }
            }
        }
    }
}

// Louder tables than the engine's own: the four-frame loop serves values up
// to its bound (level offset 40, ten times louder) and the one-frame loops
// take over beyond it (offset 100); both must give what the one-frame loops
// give.
TEST(MixModel, LouderTablesMixAsTheOneFrameLoops) {
    std::vector<uint8_t> sample(2000);
    for (size_t i = 0; i < sample.size(); ++i) sample[i] = static_cast<uint8_t>((i * 151 + (i >> 2) * 7) & 0xFF);
    sample[20] = 0;
    sample[21] = 255;
    for (const int32_t levelOffset : {40, 100}) {
        for (int32_t pan = 1; pan <= 9; ++pan) {
            SCOPED_TRACE(::testing::Message() << "level offset " << levelOffset << " pan " << pan);
            // Index 0 holds the output with the four-frame loop enabled, index 1 the output
            // without it. The two renders are compared with each other and not with the model.
            std::vector<MixFrame32> frames[2];
            for (const bool wide : {true, false}) {
                Rig rig;
                // The tables are rebuilt for both rigs, so the loop choice is the one difference
                // between the two renders.
                rig.engine.BuildVolumeTables(levelOffset);
                rig.engine.UseFourFrameLoop(wide);
                rig.LoadSamples({sample}, true);
                rig.engine.SetVolume(0, 15);
                rig.engine.SetPan(0, pan);
                rig.engine.SetFrequency(0, 0x9A3D);
                rig.engine.SetLoop(0, 3, 1990);
                ASSERT_TRUE(rig.engine.KeyOn(0, 0, 0));
                // 4001 frames leave one over after groups of four, and at a step of about 1.2 they
                // pass the loop end twice, so the leftover frame and the jumps are compared too.
                frames[wide ? 0 : 1] = rig.Render(4001);
            }
            ASSERT_EQ(frames[0], frames[1]);
        }
    }
}

}  // namespace
}  // namespace winfmp::test
