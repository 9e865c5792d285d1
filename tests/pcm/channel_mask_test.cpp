// The channel mask: a masked channel adds nothing but moves through its
// sample exactly as a heard one (stretches, end tests, loop jumps, stopping,
// holding), so that unmasking it continues where it would have been, and the
// frames of two complementary masks add up to the frames of no mask.
#include <gtest/gtest.h>

#include <random>

#include "pcm_test_util.h"

namespace winfmp::test {
namespace {

std::vector<MixFrame32> Zeros(size_t n) { return std::vector<MixFrame32>(n, MixFrame32{0, 0}); }

// One channel, masked in some calls and heard in others, against the same
// channel heard in every call: the same state after every call, the same
// frames where it is heard, silence where it is masked.
TEST(ChannelMask, AMaskedChannelMovesAsIfHeard) {
    struct Case {
        const char* name;
        bool interpolate;
        int32_t frequency;  // 0x8000: step 1.0 (mix rate = source rate)
        uint32_t loopStart, loopEnd;
        bool loop;
        size_t length;
        int32_t volume, pan;
    };
    const Case cases[] = {
        {"no loop, stops mid-run", false, 0x8000, 0, 0, false, 1500, 12, 5},
        {"no loop, interpolated, fractional step", true, 0x9A3D, 0, 0, false, 1500, 12, 3},
        {"loop, step 1", false, 0x8000, 100, 300, true, 400, 15, 2},
        {"loop, interpolated, fractional step", true, 0xC123, 100, 300, true, 400, 9, 8},
        {"loop, steps beyond the loop length", false, 0x8000 * 150, 100, 120, true, 400, 10, 7},
        {"loop of length 0 when interpolated", true, 0x8000, 299, 300, true, 400, 10, 5},
        {"sample of one byte, interpolated", true, 0x4000, 0, 0, false, 1, 10, 5},
        {"step 0 holds the position", false, 0, 0, 0, false, 400, 10, 5},
        {"pan 0 stops it", false, 0x8000, 0, 0, false, 4000, 10, 0},
        {"pan 12 holds it", true, 0x8000, 0, 0, false, 4000, 10, 12},
        {"volume 0 advances silently", false, 0x9000, 100, 300, true, 400, 0, 5},
    };
    // Which calls mask the channel, and the runs they mix.
    const bool masked[] = {true, false, true, true, false, false, true, false, true, false};
    const int32_t runs[] = {37, 1, 250, 2, 611, 64, 1, 999, 3, 700};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig maskedRig;
        Rig heardRig;
        for (Rig* rig : {&maskedRig, &heardRig}) {
            rig->LoadSamples({Ramp(c.length, 3)}, c.interpolate);
            PcmEngine& e = rig->engine;
            e.SetFrequency(0, c.frequency);
            e.SetVolume(0, c.volume);
            e.SetPan(0, c.pan);
            if (c.loop) e.SetLoop(0, c.loopStart, c.loopEnd);
            ASSERT_TRUE(e.KeyOn(0, 0, 0));
        }
        size_t heardFrames = 0;
        for (size_t call = 0; call < std::size(runs); ++call) {
            SCOPED_TRACE(call);
            maskedRig.engine.SetChannelMask(masked[call] ? 0x01 : 0x00);
            const auto got = maskedRig.Render(runs[call]);
            const auto want = heardRig.Render(runs[call]);
            EXPECT_EQ(ChannelSnapshot::Of(maskedRig.engine.Channel(0)), ChannelSnapshot::Of(heardRig.engine.Channel(0)));
            if (masked[call]) {
                EXPECT_EQ(got, Zeros(got.size()));
            } else {
                EXPECT_EQ(got, want);
                heardFrames += static_cast<size_t>(std::count_if(
                    want.begin(), want.end(), [](const MixFrame32& f) { return f.left != 0 || f.right != 0; }));
            }
        }
        // The mask bit of another channel changes nothing for this one.
        maskedRig.engine.SetChannelMask(0xFE);
        EXPECT_EQ(maskedRig.Render(300), heardRig.Render(300));
        EXPECT_EQ(ChannelSnapshot::Of(maskedRig.engine.Channel(0)), ChannelSnapshot::Of(heardRig.engine.Channel(0)));
        if (c.volume != 0 && c.pan >= 1 && c.pan <= 9 && c.frequency != 0 && c.length > 1) {
            EXPECT_GT(heardFrames, 0u) << "the heard calls sound";
        }
    }
}

// Eight channels of every kind, set up alike in three engines: one with mask
// m, one with the complementary mask, one with none. Call after call, with the
// mask and the channels' volume and pan changing between calls, the first two
// add up to the third, and all three keep the same channel states.
TEST(ChannelMask, ComplementaryMasksAddUpToTheWholeMix) {
    std::mt19937 rng(20261219);
    auto pick = [&](int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(rng); };
    for (int scenario = 0; scenario < 60; ++scenario) {
        SCOPED_TRACE(::testing::Message() << "scenario " << scenario);
        std::vector<std::vector<uint8_t>> samples;
        for (int32_t i = 0; i < 4; ++i) samples.push_back(Ramp(static_cast<size_t>(pick(2, 3000)), static_cast<uint32_t>(i)));
        const bool interpolate = pick(0, 1) == 1;
        struct Setup {
            int32_t frequency, volume, pan, sample;
            uint32_t loopStart, loopEnd;
            bool loop;
        };
        std::vector<Setup> setups;
        for (int32_t c = 0; c < kChannelCount; ++c) {
            setups.push_back({pick(0, 5) == 0 ? pick(0x40000, 0x400000) : pick(0x1000, 0x18000), pick(0, 15),
                              pick(0, 9) == 0 ? pick(0, 15) : pick(1, 9), pick(0, 3),
                              static_cast<uint32_t>(pick(0, 2500)), static_cast<uint32_t>(pick(0, 3000)), pick(0, 1) == 1});
        }
        Rig rigs[3];  // mask m, mask ~m, none
        for (Rig& rig : rigs) {
            rig.LoadSamples(samples, interpolate);
            for (int32_t c = 0; c < kChannelCount; ++c) {
                const Setup& s = setups[static_cast<size_t>(c)];
                rig.engine.SetFrequency(c, s.frequency);
                rig.engine.SetVolume(c, s.volume);
                rig.engine.SetPan(c, s.pan);
                if (s.loop) rig.engine.SetLoop(c, s.loopStart, s.loopEnd);
                ASSERT_TRUE(rig.engine.KeyOn(c, 0, s.sample));
            }
        }
        for (int call = 0; call < 16; ++call) {
            SCOPED_TRACE(::testing::Message() << "call " << call);
            const auto mask = static_cast<uint8_t>(pick(0, 255));
            rigs[0].engine.SetChannelMask(mask);
            rigs[1].engine.SetChannelMask(static_cast<uint8_t>(~mask));
            const int32_t n = pick(1, 4) == 1 ? pick(1, 3) : pick(1, 1500);
            const auto a = rigs[0].Render(n);
            const auto b = rigs[1].Render(n);
            const auto whole = rigs[2].Render(n);
            for (int32_t i = 0; i < n; ++i) {
                ASSERT_EQ((MixFrame32{a[i].left + b[i].left, a[i].right + b[i].right}), whole[i]) << "frame " << i;
            }
            for (int32_t c = 0; c < kChannelCount; ++c) {
                const auto want = ChannelSnapshot::Of(rigs[2].engine.Channel(c));
                ASSERT_EQ(ChannelSnapshot::Of(rigs[0].engine.Channel(c)), want) << "channel " << c;
                ASSERT_EQ(ChannelSnapshot::Of(rigs[1].engine.Channel(c)), want) << "channel " << c;
            }
            const int32_t c = pick(0, 7);
            const int32_t volume = pick(0, 15);
            const int32_t pan = pick(0, 11);
            const bool newPan = pick(0, 3) == 0;
            for (Rig& rig : rigs) {
                rig.engine.SetVolume(c, volume);
                if (newPan) rig.engine.SetPan(c, pan);
            }
        }
    }
}

}  // namespace
}  // namespace winfmp::test
