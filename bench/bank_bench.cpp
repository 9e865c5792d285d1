// BM_LoadPzi and BM_ReadFile: an 8 MiB bank through LoadBank against a plain
// read of the same bytes. BM_DecodePvi: a PVI bank through LoadBank, counted
// in decoded samples; BM_DecodeAdpcm: the decoder alone on the same bytes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/bank_writer.h"
#include "bench_setup.h"
#include "pcm/adpcm.h"

namespace winfmp::bench {
namespace {

int64_t FileBytes(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return -1;
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::fclose(f);
    return size;
}

// The two files alternate: each differs from the bank's current one in its
// header, so every load releases the bank and reads all the sample data.
void BM_LoadPzi(benchmark::State& state) {
    const std::string paths[2] = {DataPath(kLargePziNames[0]), DataPath(kLargePziNames[1])};
    const int64_t bytes = FileBytes(paths[0]);
    auto engine = std::make_unique<PcmEngine>();
    uint32_t turn = 0;
    for (auto _ : state) {
        if (engine->LoadBank(paths[turn & 1].c_str(), 0) != BankLoaded) {
            state.SkipWithError("LoadBank did not load the bank");
            break;
        }
        ++turn;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
}

// What reading the same files costs at the least: open, one fread into a
// buffer allocated once, close.
void BM_ReadFile(benchmark::State& state) {
    const std::string paths[2] = {DataPath(kLargePziNames[0]), DataPath(kLargePziNames[1])};
    const int64_t bytes = FileBytes(paths[0]);
    std::vector<uint8_t> buffer(static_cast<size_t>(bytes > 0 ? bytes : 1));
    uint32_t turn = 0;
    for (auto _ : state) {
        std::FILE* f = std::fopen(paths[turn & 1].c_str(), "rb");
        if (f == nullptr) {
            state.SkipWithError("cannot open the bank file");
            break;
        }
        const size_t got = std::fread(buffer.data(), 1, buffer.size(), f);
        std::fclose(f);
        if (static_cast<int64_t>(got) != bytes) {
            state.SkipWithError("short read");
            break;
        }
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
        ++turn;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
}

// The two files differ in their entry tables only, so neither is ever
// "already loaded" and each load decodes every sample.
void BM_DecodePvi(benchmark::State& state) {
    const std::string paths[2] = {DataPath(kPviNames[0]), DataPath(kPviNames[1])};
    auto engine = std::make_unique<PcmEngine>();
    uint32_t turn = 0;
    for (auto _ : state) {
        if (engine->LoadBank(paths[turn & 1].c_str(), 0) != BankLoaded ||
            engine->Bank(0).dataSize != kPviSamples) {
            state.SkipWithError("LoadBank did not decode the bank");
            break;
        }
        ++turn;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kPviSamples);
}

void BM_DecodeAdpcm(benchmark::State& state) {
    // The ADPCM bytes of the PVI file, after its header.
    std::vector<uint8_t> adpcm;
    if (std::FILE* f = std::fopen(DataPath(kPviNames[0]).c_str(), "rb")) {
        adpcm.resize(static_cast<size_t>(kPviSamples / 2));
        std::fseek(f, static_cast<long>(tools::kPviDataOffset), SEEK_SET);
        adpcm.resize(std::fread(adpcm.data(), 1, adpcm.size(), f));
        std::fclose(f);
    }
    if (static_cast<int64_t>(adpcm.size()) != kPviSamples / 2) {
        state.SkipWithError("cannot read the PVI file");
        return;
    }
    std::vector<uint8_t> out(static_cast<size_t>(kPviSamples));
    const uint32_t bytesPerEntry = static_cast<uint32_t>(adpcm.size() / kPviEntries);
    for (auto _ : state) {
        for (uint32_t k = 0; k < kPviEntries; ++k) {
            AdpcmDecoder decoder;  // fresh for every entry, as LoadBank does
            DecodeAdpcm(decoder, adpcm.data() + size_t{k} * bytesPerEntry, bytesPerEntry,
                        out.data() + size_t{k} * bytesPerEntry * 2);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kPviSamples);
}

BENCHMARK(BM_LoadPzi)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodePvi)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeAdpcm)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace winfmp::bench
