// BM_Mix: the engine's Mix over the mixing scene; BM_MixReference: the plain
// reference mixer over the same scene, so that their ratio comes from one run;
// BM_MixMasked: the scene with every channel masked, which must cost no more
// than BM_Mix (the channels move on as heard, stretch by stretch).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "bench_setup.h"
#include "reference_mixer.h"

namespace winfmp::bench {
namespace {

// Nanoseconds per frame of one channel: the counter is a rate over the
// iterations, scaled by 1e-9 and inverted.
benchmark::Counter NsPerChannelFrame() {
    return benchmark::Counter(1e-9 * kChannelCount * kFramesPerMix,
                              benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Both loops zero the run first, as the wrapper does before every Mix.
void MixScene(benchmark::State& state, uint8_t mask) {
    std::unique_ptr<PcmEngine> engine = MakeMixScene(state.range(0) != 0);
    engine->SetChannelMask(mask);
    std::vector<MixFrame32> frames(kFramesPerMix);
    for (auto _ : state) {
        std::memset(frames.data(), 0, frames.size() * sizeof frames[0]);
        engine->Mix(frames.data(), kFramesPerMix);
        benchmark::DoNotOptimize(frames.data());
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_channel_frame"] = NsPerChannelFrame();
}

void BM_Mix(benchmark::State& state) { MixScene(state, 0x00); }
void BM_MixMasked(benchmark::State& state) { MixScene(state, 0xFF); }

void BM_MixReference(benchmark::State& state) {
    std::unique_ptr<PcmEngine> engine = MakeMixScene(state.range(0) != 0);
    auto reference = std::make_unique<ReferenceMixer>();
    reference->CopyFrom(*engine);
    std::vector<MixFrame32> frames(kFramesPerMix);
    for (auto _ : state) {
        std::memset(frames.data(), 0, frames.size() * sizeof frames[0]);
        reference->Mix(frames.data(), kFramesPerMix);
        benchmark::DoNotOptimize(frames.data());
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_channel_frame"] = NsPerChannelFrame();
}

BENCHMARK(BM_Mix)->ArgName("interp")->Arg(0)->Arg(1);
BENCHMARK(BM_MixMasked)->ArgName("interp")->Arg(0)->Arg(1);
BENCHMARK(BM_MixReference)->ArgName("interp")->Arg(0)->Arg(1);

}  // namespace
}  // namespace winfmp::bench
