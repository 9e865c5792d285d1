// BM_Render: WrappedDriver's getpcmdata on its frame-by-frame path, over the
// null host, with the TARQ driver selected by a real load and eight PCM
// channels playing; BM_RenderHostOnly: the null host's own getpcmdata for the
// same buffer. BM_Render minus BM_RenderHostOnly is what the wrapper adds per
// output frame: a host call per frame, the tick watch, the driver's ticks and
// the mixing with saturation.
//
// Which channels play, and why: the wrapper hands out its engine read-only,
// so the driver is what keys channels, from the null host's part records.
// The TARQ driver drives seven channels: 0-5 from the six parts, each looped
// by the part's loop command and re-keyed at each of its notes, and 6 from the
// rhythm part, re-keyed every 16 ticks with a sample that lasts about 14 times
// as long (the driver never sets channel 6's loop, so it is not looped, but it
// never falls silent). No driver drives channel 7. BM_Render/channels:7 is
// the scene exactly as the driver makes it; BM_Render/channels:8 also keys a
// looped note on channel 7 directly, through a const_cast of Engine() (the
// engine itself is not const, and nothing else touches it while the
// single-threaded benchmark holds no other call), so that all eight channels
// mix. The goal is judged on channels:8 with interpolation on, which is what
// a player gets unless it calls setppzinterpolation(0) (the wrapper starts
// with ppzInterpolation 1 and init hands it to the engine); interp:0 shows
// how much of the figure the interpolating mixer is.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_setup.h"
#include "null_host.h"
#include "wrapper/wrapped_driver.h"

namespace winfmp::bench {
namespace {

constexpr int32_t kFramesPerCall = 4096;
// Enough ticks for every part to have keyed its first note and the rhythm
// channel its first instrument.
constexpr int32_t kWarmupTicks = 64;

// The song: the first word is W = 16, the text region begins at W + 4 = 20
// and holds the TARQ marker.
std::vector<uint8_t> TarqSong() {
    static constexpr char kText[] = "#Title render benchmark, using TARQ\r\n";  // with its NUL
    std::vector<uint8_t> song(20 + sizeof kText, 0);
    song[0] = 0x10;
    std::memcpy(song.data() + 20, kText, sizeof kText);
    return song;
}

benchmark::Counter NsPerFrame() {
    return benchmark::Counter(1e-9 * kFramesPerCall,
                              benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The null host and a WrappedDriver around it, set up as a player would:
// init, the two rates, load2 of a TARQ song, start.
class RenderRig {
public:
    RenderRig() : host(RenderBankDirectory(), kRenderBankName), driver(new WrappedDriver(&host)) {}
    ~RenderRig() { driver->Release(); }
    RenderRig(const RenderRig&) = delete;
    RenderRig& operator=(const RenderRig&) = delete;

    // An empty string when the scene is as intended, else what is wrong.
    std::string Prepare(int32_t channels, bool interpolate) {
        if (!driver->init(0)) return "init failed";
        driver->setpcmrate(44100);
        driver->setppzrate(44100);
        driver->setppzinterpolation(interpolate ? 1 : 0);
        if (driver->Engine().Interpolate() != interpolate) return "the engine's interpolation is not as asked";
        const std::vector<uint8_t> song = TarqSong();
        const int32_t loaded = driver->load2(song.data(), static_cast<int32_t>(song.size()));
        if (loaded != 0) return "load2 gave " + std::to_string(loaded);
        if (!driver->Engine().Bank(0).HasData()) return "the bank was not loaded from " + RenderBankPath();
        if (driver->SelectedDriver() != &driver->Tarq() || driver->getdetectedkind() != 9) {
            return "the TARQ driver was not selected";
        }
        driver->start();

        std::vector<StereoFrame16> frames(kFramesPerCall);
        while (host.Ticks() < kWarmupTicks) driver->getpcmdata(frames.data(), kFramesPerCall);
        if (channels == 8) {
            // Channel 7, which no driver drives: keyed directly (see the top).
            auto& engine = const_cast<PcmEngine&>(driver->Engine());
            const RenderVoice& v = kRenderVoices[7];
            engine.SetVolume(7, 11);
            engine.SetPan(7, 3);
            engine.SetSourceRate(7, 22050);
            engine.SetFrequency(7, 0x9838);
            engine.SetLoop(7, v.loopStart, v.loopEnd);
            engine.KeyOn(7, 0, 7);
        }
        driver->getpcmdata(frames.data(), kFramesPerCall);
        bool mixed = false;
        for (const StereoFrame16& f : frames) mixed |= f.left != kHostFrame.left || f.right != kHostFrame.right;
        if (!mixed) return "nothing was mixed into the host's frames";
        return Check(channels);
    }

    // Every channel below `channels` plays, audibly, and all but the rhythm
    // channel loop.
    std::string Check(int32_t channels) const {
        for (int32_t c = 0; c < kChannelCount; ++c) {
            const PcmChannel& ch = driver->Engine().Channel(c);
            const bool wanted = c < channels;
            const bool playing = ch.playing != 0 && ch.volume > 0 && ch.pan > 0;
            if (wanted != playing) {
                return "channel " + std::to_string(c) + (wanted ? " is not playing" : " plays unexpectedly");
            }
            if (wanted && c != 6 && ch.loopEnabled == 0) return "channel " + std::to_string(c) + " is not looped";
        }
        return {};
    }

    int32_t Playing() const {
        int32_t n = 0;
        for (int32_t c = 0; c < kChannelCount; ++c) n += driver->Engine().Channel(c).playing != 0 ? 1 : 0;
        return n;
    }

    NullHost host;
    WrappedDriver* driver;
};

void BM_Render(benchmark::State& state) {
    const auto channels = static_cast<int32_t>(state.range(0));
    auto rig = std::make_unique<RenderRig>();
    if (const std::string problem = rig->Prepare(channels, state.range(1) != 0); !problem.empty()) {
        state.SkipWithError(problem.c_str());
        return;
    }
    std::vector<StereoFrame16> frames(kFramesPerCall);
    const int64_t ticksBefore = rig->host.Ticks();
    for (auto _ : state) {
        rig->driver->getpcmdata(frames.data(), kFramesPerCall);
        benchmark::DoNotOptimize(frames.data());
        benchmark::ClobberMemory();
    }
    // Still the scene that was measured: a channel that stopped during the
    // loop would have made it cheaper.
    if (const std::string problem = rig->Check(channels); !problem.empty()) {
        state.SkipWithError(("after the loop: " + problem).c_str());
        return;
    }
    state.counters["ns_per_frame"] = NsPerFrame();
    state.counters["playing"] = rig->Playing();
    state.counters["ticks_per_call"] =
        static_cast<double>(rig->host.Ticks() - ticksBefore) / static_cast<double>(state.iterations());
}

void BM_RenderHostOnly(benchmark::State& state) {
    NullHost host(RenderBankDirectory(), kRenderBankName);
    std::vector<StereoFrame16> frames(kFramesPerCall);
    HostDriver* target = &host;  // called through the interface, as the wrapper calls it
    benchmark::DoNotOptimize(target);
    for (auto _ : state) {
        target->getpcmdata(frames.data(), kFramesPerCall);
        benchmark::DoNotOptimize(frames.data());
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_frame"] = NsPerFrame();
}

BENCHMARK(BM_Render)->ArgNames({"channels", "interp"})->Args({7, 1})->Args({8, 1})->Args({8, 0});
BENCHMARK(BM_RenderHostOnly);

}  // namespace
}  // namespace winfmp::bench
