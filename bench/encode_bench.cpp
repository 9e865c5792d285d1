// BM_EncodeAdpcm: the toolkit's ADPCM encoder (16 trial decodes per sample) on
// one second of a sine sweep and of white noise at 16000 Hz, counted in
// samples, with the SNR it reaches as a counter; BM_DecodeAdpcmEncoded: the
// engine's decoder on the same encoded bytes, beside it.
#include <benchmark/benchmark.h>

#include <vector>

#include "common/bank_writer.h"
#include "common/test_signals.h"
#include "pcm/adpcm.h"

namespace winfmp::bench {
namespace {

constexpr size_t kSamples = 16000;

std::vector<int16_t> Signal(int64_t which) {
    return which == 0 ? tools::SineSweep(kSamples, 16000, 20, 7000, 29000) : tools::WhiteNoise(kSamples, 11000);
}

void BM_EncodeAdpcm(benchmark::State& state) {
    const std::vector<int16_t> source = Signal(state.range(0));
    std::vector<uint8_t> decoded;
    for (auto _ : state) {
        std::vector<uint8_t> adpcm = tools::EncodeAdpcm(source, &decoded);
        benchmark::DoNotOptimize(adpcm.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kSamples));
    state.counters["snr_db"] = tools::SnrDb(source, decoded);
    state.SetLabel(state.range(0) == 0 ? "sweep 20 Hz-7 kHz" : "white noise");
}

void BM_DecodeAdpcmEncoded(benchmark::State& state) {
    const std::vector<uint8_t> adpcm = tools::EncodeAdpcm(Signal(state.range(0)));
    std::vector<uint8_t> out(kSamples);
    for (auto _ : state) {
        AdpcmDecoder decoder;
        DecodeAdpcm(decoder, adpcm.data(), static_cast<uint32_t>(adpcm.size()), out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kSamples));
    state.SetLabel(state.range(0) == 0 ? "sweep 20 Hz-7 kHz" : "white noise");
}

BENCHMARK(BM_EncodeAdpcm)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeAdpcmEncoded)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace winfmp::bench
