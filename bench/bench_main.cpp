// The benchmark program: writes its input files, proves the reference mixer
// renders what Mix renders, then runs the benchmarks.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench_setup.h"

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (!winfmp::bench::PrepareInputFiles()) return 1;
    if (!winfmp::bench::ReferenceMatchesEngine()) {
        std::fprintf(stderr, "bench: the reference mixer and Mix disagree; the Mix comparison would be meaningless\n");
        return 1;
    }
    benchmark::AddCustomContext("frames_per_mix", std::to_string(winfmp::bench::kFramesPerMix));
    benchmark::AddCustomContext("mix_channels", std::to_string(winfmp::kChannelCount));
    benchmark::AddCustomContext("input_dir", winfmp::bench::DataDir());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
