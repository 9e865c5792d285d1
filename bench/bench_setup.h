// What the benchmark programs share: where the generated input files live,
// the mixing scene that BM_Mix and BM_MixReference time, and the checks run
// once before any timing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/bank_writer.h"
#include "pcm/pcm_engine.h"

namespace winfmp::bench {

// One host tick of 50 Hz at 44.1 kHz: the run length the wrapper hands Mix.
inline constexpr int32_t kFramesPerMix = 882;
inline constexpr int32_t kMixRate = 44100;

// The directory of the generated files: $WINFMP_BENCH_DATA, or a folder in
// the system's temporary directory.
const std::string& DataDir();
std::string DataPath(const char* name);

// Writes every input file the benchmarks read. False (with a message on
// stderr) if one cannot be written.
bool PrepareInputFiles();

// An engine with the mixing scene keyed: eight looped channels, all audible,
// every pan pattern but one, steps from 0.27 to 1.45, at 44.1 kHz.
std::unique_ptr<PcmEngine> MakeMixScene(bool interpolate);

// Runs the engine's Mix and the reference mixer side by side over many runs
// of the scene, in both modes; false (with a message) at the first frame or
// channel state that differs.
bool ReferenceMatchesEngine();

// The bank and decode inputs.
inline constexpr uint32_t kLargePziDataBytes = 8u << 20;  // 8 MiB of samples
inline constexpr uint32_t kPviEntries = 8;
inline constexpr uint32_t kPviAddressesPerEntry = 16384;      // 1 Mi samples each
inline constexpr uint32_t kSamplesPerAddress = tools::kPviSamplesPerAddress;
inline constexpr int64_t kPviSamples = int64_t{kPviEntries} * kPviAddressesPerEntry * kSamplesPerAddress;

extern const char* const kLargePziNames[2];  // differ only in a header byte
extern const char* const kPviNames[2];       // differ only in the order of two entries

// The render scene's bank (null_host.h gives its voices), named by the null
// host's fgetdefinedppzfilename and found by the wrapper through the work
// area's directory entry 0, RenderBankDirectory(). The file is written where
// the wrapper looks: directory, a backslash, the name. Under Windows that is
// inside the directory; on POSIX the backslash is part of a file name, so the
// file lies beside the directory, named "render-pcm\render.pzi".
inline constexpr const char* kRenderBankName = "render.pzi";
std::string RenderBankDirectory();
std::string RenderBankPath();

}  // namespace winfmp::bench
