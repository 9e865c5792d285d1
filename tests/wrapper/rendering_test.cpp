// Rendering: the render paths and their chunk boundaries as a listener sees
// them, the PCM mix with rate conversion and saturation, the three rate
// settings, and a wrapper without a host.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "extension/line_marker_driver.h"
#include "fixtures/host_work_image.h"
#include "pcm/pcm_engine.h"
#include "wrapper/wrapper_rig.h"

namespace winfmp::test {
namespace {

namespace layout = host_work_layout;

// What a listener was told, with the frames as offsets into the buffer.
struct Told {
    int32_t flag;
    std::ptrdiff_t offset;
    int32_t count;
    bool operator==(const Told&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Told& t) {
    return os << "(" << t.flag << ", +" << t.offset << ", " << t.count << ")";
}

std::vector<Told> TellsOf(const RecordingListener& l, const StereoFrame16* base) {
    std::vector<Told> out;
    for (const auto& c : l.calls) out.push_back(Told{c.flag, c.frames - base, c.count});
    return out;
}

// The host's getpcmdata calls: (frame offset into base, count).
std::vector<std::pair<std::ptrdiff_t, int32_t>> RenderCalls(const WrapperRig& rig, const StereoFrame16* base) {
    std::vector<std::pair<std::ptrdiff_t, int32_t>> out;
    for (const HostCall& c : rig.CallsOf(HostOp::getpcmdata)) {
        out.emplace_back(reinterpret_cast<const StereoFrame16*>(c.args[0]) - base, static_cast<int32_t>(c.args[1]));
    }
    return out;
}

using Calls = std::vector<std::pair<std::ptrdiff_t, int32_t>>;

Calls FrameByFrame(int32_t count) {
    Calls out;
    for (int32_t j = 0; j < count; ++j) out.emplace_back(j, 1);
    return out;
}

// Ticks at the given frames of the next getpcmdata call.
void TickAt(SubstituteHost* host, std::vector<int64_t> offsets) {
    const int64_t base = host->FramesRendered();
    for (int64_t& f : offsets) f += base;
    host->SetTickFrames(std::move(offsets));
}

TEST(RenderPathTest, CountZeroWithAListener) {
    RecordingListener listener;
    WrapperRig rig;
    rig.extension()->setticklistener(&listener, nullptr);
    StereoFrame16 frames[1];
    rig.host->ClearCalls();
    rig.primary()->getpcmdata(frames, 0);
    EXPECT_TRUE(RenderCalls(rig, frames).empty()) << "no host call";
    EXPECT_EQ(TellsOf(listener, frames), (std::vector<Told>{{0, 0, 0}}));
}

TEST(RenderPathTest, NoListenerNoDriverOneCall) {
    WrapperRig rig;
    rig.primary()->start();
    rig.host->SetTickCounter(5);
    rig.host->SetFrameValue(3, -3);
    TickAt(rig.host, {2, 4});
    std::vector<StereoFrame16> frames(8);
    rig.host->ClearCalls();
    rig.primary()->getpcmdata(frames.data(), 8);
    EXPECT_EQ(RenderCalls(rig, frames.data()), (Calls{{0, 8}}));
    EXPECT_EQ(rig.wrapper->LastTick(), -1) << "lastTick unchanged";
    for (const StereoFrame16& f : frames) EXPECT_EQ(f, (StereoFrame16{3, -3}));
}

TEST(RenderPathTest, DriverWithoutWorkAreaOneCallNoPcm) {
    WrapperRig rig;
    BankTree tree;
    rig.ServeBank(tree, "b.pzi", std::vector<uint8_t>(4000, 255));
    ASSERT_EQ(rig.LoadSong(SongKind::LineMarkers), 0);
    LowPartImage(rig.work() + layout::PartRecordOffset(3))
        .pcmRoute(0x0F).lengthCount(100).partVolume(0).note(48).newNote(0x8000).voice(0);
    rig.primary()->start();
    ASSERT_NE(rig.wrapper->Engine().Channel(0).playing, 0);
    rig.host->SetWorkPresent(false);
    rig.host->SetFrameValue(10, 20);
    std::vector<StereoFrame16> frames(6);
    rig.host->ClearCalls();
    rig.primary()->getpcmdata(frames.data(), 6);
    EXPECT_EQ(RenderCalls(rig, frames.data()), (Calls{{0, 6}}));
    for (const StereoFrame16& f : frames) EXPECT_EQ(f, (StereoFrame16{10, 20})) << "no PCM output";
}

TEST(RenderPathTest, ListenerWithoutDriverChunkTable) {
    struct Case {
        const char* name;
        int32_t startCounter;       // the host's counter before the call; lastTick is -1
        std::vector<int64_t> ticks;  // frames of the call in which the counter moves
        int32_t count;
        std::vector<Told> told;
    };
    const Case cases[] = {
        {"no tick", -1, {}, 5, {{0, 0, 5}}},
        {"two ticks", -1, {3, 7}, 10, {{1, 0, 3}, {1, 3, 4}, {0, 7, 3}}},
        {"consecutive ticks: a chunk of one frame", -1, {3, 4}, 10, {{1, 0, 3}, {1, 3, 1}, {0, 4, 6}}},
        {"tick at the first frame: empty chunk", -1, {0}, 4, {{1, 0, 0}, {0, 0, 4}}},
        {"tick at the last frame", -1, {4}, 5, {{1, 0, 4}, {0, 4, 1}}},
        {"counter differs from lastTick at once", 7, {}, 3, {{1, 0, 0}, {0, 0, 3}}},
        {"every frame", -1, {0, 1, 2}, 3, {{1, 0, 0}, {1, 0, 1}, {1, 1, 1}, {0, 2, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingListener listener;
        WrapperRig rig;
        rig.extension()->setticklistener(&listener, nullptr);
        rig.primary()->start();
        rig.host->SetTickCounter(c.startCounter);
        rig.host->SetFrameValue(1, 2);
        TickAt(rig.host, c.ticks);
        std::vector<StereoFrame16> frames(static_cast<size_t>(c.count));
        rig.host->ClearCalls();
        rig.primary()->getpcmdata(frames.data(), c.count);
        EXPECT_EQ(RenderCalls(rig, frames.data()), FrameByFrame(c.count));
        EXPECT_EQ(TellsOf(listener, frames.data()), c.told);
        const int32_t finalCounter = c.startCounter + static_cast<int32_t>(c.ticks.size());
        EXPECT_EQ(rig.wrapper->LastTick(), finalCounter);
        for (const StereoFrame16& f : frames) EXPECT_EQ(f, (StereoFrame16{1, 2})) << "nothing mixed";
    }
}

TEST(RenderPathTest, LastTickCarriesOverBetweenCalls) {
    RecordingListener listener;
    WrapperRig rig;
    rig.extension()->setticklistener(&listener, nullptr);
    rig.host->SetTickCounter(-1);
    StereoFrame16 a[4];
    TickAt(rig.host, {2});
    rig.primary()->getpcmdata(a, 4);
    EXPECT_EQ(rig.wrapper->LastTick(), 0);
    listener.calls.clear();
    StereoFrame16 b[3];
    rig.host->SetTickFrames({});
    rig.primary()->getpcmdata(b, 3);
    EXPECT_EQ(TellsOf(listener, b), (std::vector<Told>{{0, 0, 3}})) << "no tick seen again";
}

TEST(RenderPathTest, ListenerWithoutWorkArea) {
    // The code's choice: the host renders the whole buffer in one call and
    // the listener is told of it as the rest of the buffer.
    RecordingListener listener;
    WrapperRig rig;
    rig.extension()->setticklistener(&listener, nullptr);
    rig.host->SetWorkPresent(false);
    std::vector<StereoFrame16> frames(9);
    rig.host->ClearCalls();
    rig.primary()->getpcmdata(frames.data(), 9);
    EXPECT_EQ(RenderCalls(rig, frames.data()), (Calls{{0, 9}}));
    EXPECT_EQ(TellsOf(listener, frames.data()), (std::vector<Told>{{0, 0, 9}}));
}

int16_t Sat(int64_t v) { return static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767)); }

// A wrapper with a line-marker song whose bank sample 0 is `sample`, channel
// 0 keyed on at start at the given volume; beside it a twin engine and driver
// driven the same way, whose Mix output is what the wrapper must add.
struct PcmRig : WrapperRig {
    PcmRig(const std::vector<uint8_t>& sample, int32_t volume, int32_t outputRate, int32_t ppzRate,
           uint32_t interpolation = 1)
        : twinWork(static_cast<size_t>(layout::size), 0) {
        bankPath = ServeBank(tree, "pcm.pzi", sample);
        primary()->setpcmrate(outputRate);
        primary()->setppzrate(ppzRate);
        primary()->setppzinterpolation(interpolation);
        EXPECT_EQ(LoadSong(SongKind::LineMarkers), 0);
        EXPECT_EQ(wrapper->SelectedDriver(), &wrapper->LineMarker());
        LowPartImage(work() + layout::PartRecordOffset(3))
            .pcmRoute(0x0F)
            .lengthCount(100)
            .partVolume(static_cast<uint8_t>(15 - volume))
            .note(48)
            .newNote(0x8000)
            .voice(0);
        host->SetTickCounter(-1);  // the first frame after start is no tick
        std::copy(work(), work() + layout::size, twinWork.begin());
        primary()->start();
        EXPECT_NE(wrapper->Engine().Channel(0).playing, 0);

        EXPECT_EQ(twin.LoadBank(bankPath.c_str(), 0), BankLoaded);
        twin.SetMixRate(ppzRate, (interpolation & 0xFF) != 0);
        twinDriver.Reset(twin);
        TwinTick();
    }
    void TwinTick() {
        HostWork view(twinWork.data());
        twinDriver.Tick(view, twin);
    }
    std::vector<MixFrame32> TwinMix(int32_t n) {
        std::vector<MixFrame32> buffer(static_cast<size_t>(n), MixFrame32{0, 0});
        twin.Mix(buffer.data(), n);
        return buffer;
    }
    // The frames the wrapper should deliver for the next chunk of n host
    // frames, from the twin: equal rates one to one; otherwise output frame j,
    // counted from start, shows twin engine frame (j * step) >> 14, the twin
    // mixing one frame at a time only when a frame beyond those it has mixed
    // is asked for (so a tick between two chunks acts on the frames after it).
    std::vector<StereoFrame16> ExpectedChunk(int32_t n, StereoFrame16 host, int32_t out, int32_t ppz) {
        std::vector<StereoFrame16> expected(static_cast<size_t>(n), host);
        if (n < 1) return expected;
        if (ppz == out) {
            const auto b = TwinMix(n);
            for (int32_t i = 0; i < n; ++i) {
                expected[i] = {Sat(int64_t{host.left} + b[i].left), Sat(int64_t{host.right} + b[i].right)};
            }
            return expected;
        }
        const int64_t step = int64_t{ppz} * 16384 / out;
        for (int32_t i = 0; i < n; ++i, ++outputFrames) {
            const int64_t k = (outputFrames * step) >> 14;
            while (twinFrames <= k) {
                twinFrame = TwinMix(1)[0];
                ++twinFrames;
            }
            expected[i] = {Sat(int64_t{host.left} + twinFrame.left), Sat(int64_t{host.right} + twinFrame.right)};
        }
        return expected;
    }
    int64_t outputFrames = 0;  // output frames expected since start
    int64_t twinFrames = 0;    // twin engine frames mixed since start
    MixFrame32 twinFrame{0, 0};

    BankTree tree;
    std::string bankPath;
    std::vector<uint8_t> twinWork;
    PcmEngine twin;
    LineMarkerDriver twinDriver;
};

TEST(MixChunkTest, HalfRateTakesEveryOtherEngineFrameAcrossCalls) {
    // Engine 44100 Hz, output 22050 Hz, three calls of 10 frames: output
    // frame j of the run shows engine frame 2j, and the engine has mixed
    // exactly frames 0 to 58 at the end, not 21 per call.
    PcmRig rig(RampSample(20000), 8, 22050, 44100);
    rig.host->SetFrameValue(100, -100);
    const std::vector<MixFrame32> engine = rig.TwinMix(59);
    for (int32_t call = 0; call < 3; ++call) {
        SCOPED_TRACE(call);
        std::vector<StereoFrame16> frames(10);
        rig.primary()->getpcmdata(frames.data(), 10);
        bool anyPcm = false;
        for (int32_t i = 0; i < 10; ++i) {
            const int32_t k = 2 * (10 * call + i);
            const MixFrame32& e = engine[static_cast<size_t>(k)];
            EXPECT_EQ(frames[i], (StereoFrame16{Sat(100 + int64_t{e.left}), Sat(-100 + int64_t{e.right})}))
                << "frame " << i << " gets engine frame " << k;
            anyPcm = anyPcm || e.left != 0;
        }
        EXPECT_TRUE(anyPcm) << "the channel really plays";
    }
    EXPECT_EQ(rig.wrapper->Engine().Channel(0).position, rig.twin.Channel(0).position);
    EXPECT_EQ(rig.wrapper->Engine().Channel(0).fraction, rig.twin.Channel(0).fraction);
}

// The part volume that the song sets at tick t of a run: a different level
// at each tick, so that which engine frames are mixed before and after each
// tick shows in the output.
uint8_t PartVolumeAtTick(int64_t t) { return static_cast<uint8_t>(15 - (4 + t % 9)); }

// A run of `total` output frames with ticks every `tickPeriod` frames (the
// song's volume changing at each), rendered in calls of `block` frames, and
// the frames that the conversion rule gives for it, worked out on the twin.
struct BlockRun {
    std::vector<StereoFrame16> rendered;
    std::vector<StereoFrame16> expected;
    bool enginesAgree;  // the wrapper's engine mixed exactly the twin's frames
};

BlockRun RenderInBlocks(int32_t outputRate, int32_t ppzRate, int32_t block, int32_t total, int32_t tickPeriod) {
    PcmRig rig(RampSample(200000), 9, outputRate, ppzRate);
    rig.host->SetFrameValue(-20, 30);
    rig.host->SetLogFrameCalls(false);
    std::vector<int64_t> ticks;
    for (int64_t f = tickPeriod; f < total; f += tickPeriod) ticks.push_back(f);
    TickAt(rig.host, ticks);
    int64_t hostTicks = 0;
    rig.host->SetTickHook([&hostTicks](SubstituteHost& h, int64_t) {
        LowPartImage(h.WorkArea() + layout::PartRecordOffset(3)).partVolume(PartVolumeAtTick(hostTicks++));
    });

    BlockRun run;
    run.rendered.resize(static_cast<size_t>(total));
    for (int32_t done = 0; done < total; done += block) {
        rig.primary()->getpcmdata(run.rendered.data() + done, std::min(block, total - done));
    }

    int64_t at = 0;
    int64_t twinTicks = 0;
    for (size_t t = 0; t <= ticks.size(); ++t) {
        const int64_t end = t < ticks.size() ? ticks[t] : total;
        const auto chunk = rig.ExpectedChunk(static_cast<int32_t>(end - at), {-20, 30}, outputRate, ppzRate);
        run.expected.insert(run.expected.end(), chunk.begin(), chunk.end());
        at = end;
        if (t < ticks.size()) {
            LowPartImage(rig.twinWork.data() + layout::PartRecordOffset(3)).partVolume(PartVolumeAtTick(twinTicks++));
            rig.TwinTick();
        }
    }
    const PcmChannel& a = rig.wrapper->Engine().Channel(0);
    const PcmChannel& b = rig.twin.Channel(0);
    run.enginesAgree = a.position == b.position && a.fraction == b.fraction && a.playing == b.playing &&
                       a.volume == b.volume;
    return run;
}

// However a player cuts the output into calls, the frames are the same, and
// they are those of the conversion rule counted from start: the engine's
// pitch does not depend on the block size.
TEST(MixChunkTest, BlockSizeChangesNoFrame) {
    struct Pair {
        int32_t outputRate;
        int32_t ppzRate;
    };
    const Pair pairs[] = {
        {44100, 11025}, {44100, 22050}, {44100, 32000}, {44100, 48000}, {44100, 96000},
        {22050, 44100}, {11025, 44100}, {48000, 44100}, {96000, 44100}, {48000, 48000},
    };
    const int32_t blocks[] = {1, 7, 64, 441, 1024, 4099};
    constexpr int32_t kTotal = 9000;
    constexpr int32_t kTickPeriod = 313;  // a tick now and then inside a call, as a host's ticks fall
    for (const Pair& p : pairs) {
        SCOPED_TRACE(testing::Message() << p.outputRate << " <- " << p.ppzRate);
        std::vector<StereoFrame16> first;
        for (int32_t block : blocks) {
            SCOPED_TRACE(testing::Message() << "block " << block);
            const BlockRun run = RenderInBlocks(p.outputRate, p.ppzRate, block, kTotal, kTickPeriod);
            EXPECT_EQ(run.rendered, run.expected);
            EXPECT_TRUE(run.enginesAgree) << "the engine mixed exactly the frames the output shows";
            if (first.empty()) {
                first = run.rendered;
            } else {
                EXPECT_EQ(run.rendered, first) << "the same frames as in calls of 1";
            }
        }
    }
}

// The pitch a listener hears: a sample holding 64-byte sine periods at the
// engine's 16000 Hz source rate sounds at 250 Hz at every rate pair and
// block size, within 0.1 %. Measured from the rising zero crossings of the
// PCM part, interpolated between frames.
TEST(MixChunkTest, PitchOfAKnownSample) {
    std::vector<uint8_t> sine(60000);
    for (size_t i = 0; i < sine.size(); ++i) {
        sine[i] = static_cast<uint8_t>(128 + std::lround(100 * std::sin(2 * std::numbers::pi * static_cast<double>(i % 64) / 64)));
    }
    struct Pair {
        int32_t outputRate;
        int32_t ppzRate;
    };
    const Pair pairs[] = {
        {44100, 11025}, {44100, 22050}, {44100, 32000}, {44100, 48000}, {44100, 96000}, {22050, 44100},
    };
    for (const Pair& p : pairs) {
        for (int32_t block : {1, 7, 64, 441, 1024, 4099}) {
            SCOPED_TRACE(testing::Message() << p.outputRate << " <- " << p.ppzRate << ", block " << block);
            PcmRig rig(sine, 12, p.outputRate, p.ppzRate, 0);
            rig.host->SetFrameValue(0, 0);
            rig.host->SetLogFrameCalls(false);
            rig.host->SetTickPeriod(p.outputRate / 60);
            const int32_t total = p.outputRate / 2;  // half a second
            std::vector<StereoFrame16> frames(static_cast<size_t>(total));
            for (int32_t done = 0; done < total; done += block) {
                rig.primary()->getpcmdata(frames.data() + done, std::min(block, total - done));
            }
            double firstCrossing = -1;
            double lastCrossing = -1;
            int32_t crossings = 0;
            for (int32_t j = 1; j < total; ++j) {
                const double a = frames[j - 1].left;
                const double b = frames[j].left;
                if (a < 0 && b >= 0) {
                    const double at = (j - 1) + (-a) / (b - a);
                    if (crossings == 0) firstCrossing = at;
                    lastCrossing = at;
                    ++crossings;
                }
            }
            ASSERT_GT(crossings, 50);
            const double hz = (crossings - 1) * p.outputRate / (lastCrossing - firstCrossing);
            EXPECT_NEAR(hz, 250.0, 0.25);
        }
    }
}

TEST(MixChunkTest, EqualRatesOneToOne) {
    PcmRig rig(RampSample(20000), 10, 44100, 44100);
    rig.host->SetFrameValue(-7, 7);
    for (int32_t call = 0; call < 3; ++call) {
        std::vector<StereoFrame16> frames(13);
        rig.primary()->getpcmdata(frames.data(), 13);
        const std::vector<MixFrame32> engine = rig.TwinMix(13);
        for (int32_t i = 0; i < 13; ++i) {
            EXPECT_EQ(frames[i], (StereoFrame16{Sat(-7 + int64_t{engine[i].left}), Sat(7 + int64_t{engine[i].right})}));
        }
    }
}

TEST(MixChunkTest, RateTable) {
    struct Case {
        int32_t outputRate;
        int32_t ppzRate;
        uint32_t interpolation;
    };
    const Case cases[] = {
        {22050, 44100, 1}, {44100, 22050, 1}, {48000, 44100, 0}, {44100, 48000, 1},
        {55555, 44100, 1},  // outputRate 44100: equal rates
        {8000, 44100, 0},  {44100, 131071, 0}, {96000, 16000, 1},
        // Equal rates need no conversion step, so no limit applies to them.
        {192000, 192000, 1}, {131072, 131072, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.outputRate << " <- " << c.ppzRate);
        PcmRig rig(RampSample(30000), 9, c.outputRate, c.ppzRate, c.interpolation);
        const int32_t out = c.outputRate == 55555 ? 44100 : c.outputRate;
        EXPECT_EQ(rig.wrapper->OutputRate(), out);
        rig.host->SetFrameValue(50, 60);
        for (int32_t n : {1, 7, 64, 3}) {
            std::vector<StereoFrame16> frames(static_cast<size_t>(n));
            rig.primary()->getpcmdata(frames.data(), n);
            EXPECT_EQ(frames, rig.ExpectedChunk(n, {50, 60}, out, c.ppzRate)) << n;
        }
    }
}

TEST(MixChunkTest, ChunksAroundTicks) {
    // Ticks at frames 3 and 7 of 10: chunks 0-2, 3-6 and 7-9, the conversion
    // running on from one to the next, the driver ticking between them; the
    // listener sees each chunk with its PCM output already added.
    RecordingListener listener;
    PcmRig rig(RampSample(30000), 9, 22050, 44100);
    rig.extension()->setticklistener(&listener, nullptr);
    rig.host->SetFrameValue(5, 5);
    TickAt(rig.host, {3, 7});
    std::vector<StereoFrame16> frames(10);
    rig.primary()->getpcmdata(frames.data(), 10);

    std::vector<StereoFrame16> expected;
    for (int32_t n : {3, 4, 3}) {
        const auto chunk = rig.ExpectedChunk(n, {5, 5}, 22050, 44100);
        expected.insert(expected.end(), chunk.begin(), chunk.end());
        rig.TwinTick();
    }
    EXPECT_EQ(frames, expected);
    EXPECT_EQ(TellsOf(listener, frames.data()), (std::vector<Told>{{1, 0, 3}, {1, 3, 4}, {0, 7, 3}}));
    ASSERT_EQ(listener.calls.size(), 3u);
    EXPECT_EQ(listener.calls[0].copy, std::vector<StereoFrame16>(expected.begin(), expected.begin() + 3));
    EXPECT_EQ(listener.calls[1].copy, std::vector<StereoFrame16>(expected.begin() + 3, expected.begin() + 7));
    EXPECT_EQ(listener.calls[2].copy, std::vector<StereoFrame16>(expected.begin() + 7, expected.end()));
}

TEST(MixChunkTest, TickChangesTheChannelForTheNextChunk) {
    // A new note cued during the call (by the host's tick hook at frame 4):
    // frames 0-3 carry the old state, frames 4-7 the new one.
    PcmRig rig(RampSample(30000), 9, 44100, 44100);
    rig.host->SetFrameValue(0, 0);
    TickAt(rig.host, {4});
    rig.host->SetTickHook([](SubstituteHost& h, int64_t) {
        LowPartImage(h.WorkArea() + layout::PartRecordOffset(3)).partVolume(15 - 4).note(60).newNote(0x8000);
    });
    std::vector<StereoFrame16> frames(8);
    rig.primary()->getpcmdata(frames.data(), 8);
    auto expected = rig.ExpectedChunk(4, {0, 0}, 44100, 44100);
    LowPartImage(rig.twinWork.data() + layout::PartRecordOffset(3)).partVolume(15 - 4).note(60).newNote(0x8000);
    rig.TwinTick();
    const auto after = rig.ExpectedChunk(4, {0, 0}, 44100, 44100);
    expected.insert(expected.end(), after.begin(), after.end());
    EXPECT_EQ(frames, expected);
    EXPECT_EQ(rig.wrapper->Engine().Channel(0).volume, 4);
}

TEST(MixChunkTest, Saturation) {
    struct Case {
        int16_t host;
        uint8_t sampleByte;
        int32_t volume;
        int32_t expected;  // 99999: the exact sum, which does not reach the limits
    };
    const Case cases[] = {
        {30000, 255, 15, 32767},
        {-30000, 0, 15, -32768},
        {32767, 255, 15, 32767},
        {-32768, 0, 15, -32768},
        {30000, 0, 15, 99999},   // the sum moves away from the limit
        {1000, 140, 8, 99999},
        {-1000, 120, 8, 99999},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.host << " + byte " << int{c.sampleByte});
        PcmRig rig(std::vector<uint8_t>(20000, c.sampleByte), c.volume, 44100, 44100);
        rig.host->SetFrameValue(c.host, c.host);
        std::vector<StereoFrame16> frames(16);
        rig.primary()->getpcmdata(frames.data(), 16);
        const std::vector<MixFrame32> engine = rig.TwinMix(16);
        for (int32_t i = 0; i < 16; ++i) {
            const int64_t sum = int64_t{c.host} + engine[i].left;
            if (c.expected == 99999) {
                ASSERT_GT(sum, -32768);
                ASSERT_LT(sum, 32767);
                EXPECT_EQ(frames[i].left, sum);
            } else {
                ASSERT_TRUE(sum > 32767 || sum < -32768) << "the engine value " << engine[i].left << " crosses the limit";
                EXPECT_EQ(frames[i].left, c.expected);
                EXPECT_EQ(frames[i].right, c.expected);
            }
        }
    }
}

TEST(RateTest, Settings) {
    WrapperRig rig;
    // The code's choices before the first setpcmrate and start.
    EXPECT_EQ(rig.wrapper->OutputRate(), 44100);
    EXPECT_EQ(rig.wrapper->LastTick(), -1);
    rig.primary()->setpcmrate(55555);
    EXPECT_EQ(rig.CallsOf(HostOp::setpcmrate).back().args[0], 55555u);
    EXPECT_EQ(rig.wrapper->OutputRate(), 44100);
    rig.primary()->setpcmrate(22050);
    EXPECT_EQ(rig.CallsOf(HostOp::setpcmrate).back().args[0], 22050u);
    EXPECT_EQ(rig.wrapper->OutputRate(), 22050);
    EXPECT_EQ(rig.wrapper->Engine().MixRate(), 44100) << "setpcmrate passes ppzRate on";

    rig.primary()->setppzrate(33075);
    EXPECT_EQ(rig.CallsOf(HostOp::setppzrate).back().args[0], 33075u);
    EXPECT_EQ(rig.wrapper->Engine().MixRate(), 33075);
    EXPECT_TRUE(rig.wrapper->Engine().Interpolate()) << "ppzInterpolation 1 at construction";

    struct Flag {
        uint32_t flag;
        bool interpolate;
    };
    for (const Flag f : {Flag{0, false}, Flag{1, true}, Flag{0x100, false}, Flag{0x1FF, true}, Flag{0xFF, true},
                         Flag{0xFFFFFF00u, false}, Flag{2, true}}) {
        SCOPED_TRACE(f.flag);
        rig.primary()->setppzinterpolation(f.flag);
        EXPECT_EQ(static_cast<uint32_t>(rig.CallsOf(HostOp::setppzinterpolation).back().args[0]), f.flag)
            << "the host gets the value unchanged";
        EXPECT_EQ(rig.wrapper->Engine().Interpolate(), f.interpolate) << "the low 8 bits";
        EXPECT_EQ(rig.wrapper->Engine().MixRate(), 33075);
    }
    // None of the three checks its value.
    rig.primary()->setpcmrate(-5);
    EXPECT_EQ(rig.wrapper->OutputRate(), -5);
    rig.primary()->setppzrate(0);
    EXPECT_EQ(rig.wrapper->Engine().MixRate(), 0);
}

TEST(RateTest, RatesOutsideTheRangeMixNothing) {
    struct Case {
        const char* name;
        int32_t outputRate;
        int32_t ppzRate;
    };
    const Case cases[] = {
        {"output 0", 0, 44100},         {"output negative", -22050, 44100}, {"ppz 0", 44100, 0},
        {"ppz negative", 44100, -1},    {"ppz 131072", 44100, 131072},      {"ppz 192000", 192001, 192000},
        {"ppz far above", 22050, 0x7FFFFFFF}, {"both 0", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Start from rates that mix, so that the note is keyed on with a sane step.
        RecordingListener listener;
        PcmRig rig(std::vector<uint8_t>(20000, 255), 15, 44100, 44100);
        rig.primary()->setpcmrate(c.outputRate);
        rig.primary()->setppzrate(c.ppzRate);
        rig.extension()->setticklistener(&listener, nullptr);
        rig.host->SetFrameValue(11, 12);
        TickAt(rig.host, {2});
        std::vector<StereoFrame16> frames(6);
        rig.primary()->getpcmdata(frames.data(), 6);
        for (const StereoFrame16& f : frames) EXPECT_EQ(f, (StereoFrame16{11, 12}));
        EXPECT_EQ(TellsOf(listener, frames.data()), (std::vector<Told>{{1, 0, 2}, {0, 2, 4}}))
            << "the driver and the listener go on as usual";
    }
}

// A wrapper without a host: every forwarded operation gives 0, false or
// nothing; loads give 1; getpcmdata writes silence (the code's choice).
template <typename R, typename... P>
void ExpectZero(R (WINFMP_STDCALL HostDriver::*op)(P...), HostDriver* d, const char* name) {
    if constexpr (std::is_void_v<R>) {
        (d->*op)(P{}...);
    } else {
        EXPECT_EQ((d->*op)(P{}...), R{}) << name;
    }
}

TEST(HostlessTest, OperationsGiveZero) {
    auto* w = new WrappedDriver(nullptr);
    HostDriver* d = w->PrimaryInterface();
#define WINFMP_EXPECT_ZERO_Forwards(name) ExpectZero(&HostDriver::name, d, #name);
#define WINFMP_EXPECT_ZERO_Adds(name)
#define WINFMP_EXPECT_ZERO(name, Result, params, args, role, exported) WINFMP_EXPECT_ZERO_##role(name)
    WINFMP_HOST_OPERATIONS(WINFMP_EXPECT_ZERO)
#undef WINFMP_EXPECT_ZERO
#undef WINFMP_EXPECT_ZERO_Adds
#undef WINFMP_EXPECT_ZERO_Forwards
    EXPECT_FALSE(d->init(1));
    TempFile song("s.fmp", MakeSong(SongKind::Tarq));
    EXPECT_EQ(d->load(song.path()), 1);
    const std::vector<uint8_t> bytes = MakeSong(SongKind::Tarq);
    EXPECT_EQ(d->load2(bytes.data(), static_cast<int32_t>(bytes.size())), 1);
    EXPECT_EQ(w->getdetectedkind(), 0);
    char name[8] = "xxxxxxx";
    EXPECT_STREQ(d->getmusicfilename(name), "");
    d->start();
    EXPECT_EQ(w->LastTick(), -1);
    d->setpcmrate(55555);
    EXPECT_EQ(w->OutputRate(), 44100);
    d->setppzrate(22050);
    d->setppzinterpolation(0);
    EXPECT_EQ(w->Engine().MixRate(), 22050);

    std::vector<StereoFrame16> frames(32, StereoFrame16{0x7777, -0x7777});
    d->getpcmdata(frames.data(), 32);
    for (const StereoFrame16& f : frames) EXPECT_EQ(f, (StereoFrame16{0, 0}));
    // With a listener: still silence, and the listener hears of the buffer.
    RecordingListener listener;
    w->setticklistener(&listener, nullptr);
    std::fill(frames.begin(), frames.end(), StereoFrame16{1, 1});
    d->getpcmdata(frames.data(), 32);
    for (const StereoFrame16& f : frames) EXPECT_EQ(f, (StereoFrame16{0, 0}));
    EXPECT_EQ(TellsOf(listener, frames.data()), (std::vector<Told>{{0, 0, 32}}));
    d->getpcmdata(nullptr, 0);
    EXPECT_EQ(w->Release(), 0u);
    EXPECT_EQ(listener.refCount.load(), 1);
}

// Chunks longer than the wrapper's mix block are mixed in segments; the frames
// must be those of one whole mix of the chunk, at every rate pair the
// conversion serves, for chunk lengths around and well past the block.
TEST(MixChunkTest, LongChunksMatchOneWholeMix) {
    struct Case {
        int32_t outputRate;
        int32_t ppzRate;
        uint32_t interpolation;
    };
    const Case cases[] = {
        {44100, 44100, 1}, {44100, 44100, 0}, {22050, 44100, 1}, {44100, 22050, 0},
        {48000, 44100, 1}, {8000, 96000, 1},  {6000, 96000, 0},  {11025, 131071, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.outputRate << " <- " << c.ppzRate);
        PcmRig rig(RampSample(200000), 12, c.outputRate, c.ppzRate, c.interpolation);
        rig.host->SetFrameValue(-3, 4);
        for (int32_t n : {1023, 1024, 1025, 3001, 1, 4099}) {
            std::vector<StereoFrame16> frames(static_cast<size_t>(n));
            rig.primary()->getpcmdata(frames.data(), n);
            ASSERT_EQ(frames, rig.ExpectedChunk(n, {-3, 4}, c.outputRate, c.ppzRate)) << n;
        }
        EXPECT_NE(rig.wrapper->Engine().Channel(0).playing, 0) << "the note still plays: every chunk was heard";
    }
}

// An engine rate more than 16 times the output rate gives no PCM output, like
// engine rates of 131072 and above; up to 16 times it mixes.
TEST(MixChunkTest, RatioBoundTable) {
    struct Case {
        int32_t outputRate;
        int32_t ppzRate;
        bool pcm;
    };
    const Case cases[] = {
        {6000, 96000, true},  {5999, 96000, false}, {8, 96000, false},    {2757, 44100, true},
        {2756, 44100, false}, {8192, 131071, true}, {8000, 131071, false}, {8192, 131072, false},
        {96000, 8000, true},  {8, 8, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.outputRate << " <- " << c.ppzRate);
        PcmRig rig(std::vector<uint8_t>(200000, 255), 15, c.outputRate, c.ppzRate);
        rig.host->SetFrameValue(0, 0);
        std::vector<StereoFrame16> frames(64);
        rig.primary()->getpcmdata(frames.data(), 64);
        const bool pcm = std::any_of(frames.begin(), frames.end(),
                                     [](const StereoFrame16& f) { return f.left != 0 || f.right != 0; });
        EXPECT_EQ(pcm, c.pcm);
        if (c.pcm) {
            EXPECT_EQ(frames, rig.ExpectedChunk(64, {0, 0}, c.outputRate, c.ppzRate));
        }
    }
}

}  // namespace
}  // namespace winfmp::test
