/*
 * Generates the bank files the benchmarks load, builds the eight-channel mixing scene, and checks
 * that two mixers agree on it bit for bit. PrepareInputFiles has to run first, because
 * MakeMixScene loads a bank that it writes and ends the process if that load fails.
 * ReferenceMatchesEngine builds its engines through MakeMixScene, so the scene it checks is the
 * one the mixing benchmarks time. Writers and readers get their paths from DataDir, which is fixed
 * at its first call, so they agree on the location.
 */
#include "bench_setup.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "common/files.h"
#include "common/bank_writer.h"
#include "null_host.h"
#include "reference_mixer.h"
#include "tone.h"

namespace winfmp::bench {

const char* const kLargePziNames[2] = {"bank-a.pzi", "bank-b.pzi"};
const char* const kPviNames[2] = {"decode-a.pvi", "decode-b.pvi"};

namespace {

constexpr const char* kMixBankName = "mix-scene.pzi";

// The scene: sample lengths and loops of several thousand bytes, volumes
// 8..15, and steps (frequency * rate * 2 / 44100, in 16.16) that are never a
// whole number, so the fraction carries at irregular frames.
struct Voice {
    int32_t volume;
    int32_t pan;
    int32_t sourceRate;
    // Scales sourceRate: 0x6000 is three quarters of 0x8000, so a 16000 Hz sample is read at 12000
    // Hz, and 12000 / 44100 gives the step 0.2721.
    int32_t frequency;  // 0x8000: the sample's own rate
    uint32_t length;
    uint32_t loopStart;
    uint32_t loopEnd;
};
// The row index is at once the channel, the entry in the mixing bank and the offset of the tone's
// seed. Each row keeps loopStart < loopEnd < length, so a loop stays inside its sample; keep this
// when changing a length.
constexpr Voice kVoices[kChannelCount] = {
    {12, 5, 16000, 0x8000, 6000, 800, 5900},     // step 0.3628
    {10, 1, 16000, 0x6000, 4500, 300, 4400},     // 0.2721
    {15, 9, 22000, 0x8000, 9000, 1200, 8800},    // 0.4989
    {9, 3, 32000, 0x9000, 7000, 2000, 6900},     // 0.8163
    {14, 7, 44100, 0x9A00, 12000, 500, 11800},   // 1.2031
    {11, 6, 16000, 0x11000, 5000, 100, 4990},    // 0.7710
    {13, 8, 48000, 0xA000, 10000, 3000, 9900},   // 1.3605
    {8, 4, 11025, 0xE800, 3500, 400, 3450},      // 0.4531
};

// A variable that is set but empty counts as unset. The error_code overload reports a missing
// temporary directory without throwing, and the current directory then takes its place.
std::string DefaultDataDir() {
    if (const char* dir = std::getenv("WINFMP_BENCH_DATA"); dir != nullptr && dir[0] != '\0') return dir;
    std::error_code error;
    const std::filesystem::path temp = std::filesystem::temp_directory_path(error);
    return ((error ? std::filesystem::path(".") : temp) / "winfmp-bench").string();
}

// Takes a bare file name and puts DataDir() in front of it, so a path that is already complete
// must not go through here.
bool Write(const char* name, const std::vector<uint8_t>& bytes) {
    std::string error;
    if (tools::WriteFileAtomically(DataPath(name), bytes, error)) return true;
    std::fprintf(stderr, "bench: %s\n", error.c_str());
    return false;
}

std::vector<int16_t> ToneSamples(uint32_t count, uint32_t seed) {
    // The 8-bit tone widened to 16 bits at about 0.8 of full scale.
    const std::vector<uint8_t> tone = MakeTone(count, seed);
    std::vector<int16_t> out(count);
    // Bytes are centred on 128, so 0 becomes -25600 and 255 becomes 25400. Both fit in 16 bits; a
    // factor above 256 would overflow at the low end.
    for (uint32_t i = 0; i < count; ++i) out[i] = static_cast<int16_t>((tone[i] - 128) * 200);
    return out;
}

// A PZI file of `dataBytes` sample bytes spread over the 128 entries.
std::vector<uint8_t> LargePzi(uint32_t dataBytes, uint8_t tag) {
    const uint32_t entries = static_cast<uint32_t>(tools::kFileEntryCount);
    std::vector<std::vector<uint8_t>> samples(entries);
    const uint32_t each = dataBytes / entries;
    // The last entry takes what the division leaves over, so the sizes add up to exactly
    // dataBytes. For 8 MiB over 128 entries each gets 65536 bytes and nothing is left over.
    for (uint32_t i = 0; i < entries; ++i) samples[i] = MakeTone(i + 1 < entries ? each : dataBytes - each * i, i);
    return tools::BuildPzi(samples, tag);
}

}  // namespace

// The environment is read once, at the first call; changing the variable later does not move the
// directory.
const std::string& DataDir() {
    static const std::string dir = DefaultDataDir();
    return dir;
}

std::string DataPath(const char* name) { return DataDir() + "/" + name; }

std::string RenderBankDirectory() { return DataPath("render-pcm"); }
std::string RenderBankPath() { return RenderBankDirectory() + "\\" + kRenderBankName; }

bool PrepareInputFiles() {
    std::error_code error;
    // Success is judged by the error code, since the return value is also false when the directory
    // already exists.
    std::filesystem::create_directories(DataDir(), error);
    if (error) {
        std::fprintf(stderr, "bench: cannot create %s: %s\n", DataDir().c_str(), error.message().c_str());
        return false;
    }

    std::vector<std::vector<uint8_t>> voices(kChannelCount);
    for (int32_t i = 0; i < kChannelCount; ++i) voices[i] = MakeTone(kVoices[i].length, 100 + i);
    if (!Write(kMixBankName, tools::BuildPzi(voices, 'M'))) return false;

    std::filesystem::create_directories(RenderBankDirectory(), error);
    if (error) {
        std::fprintf(stderr, "bench: cannot create %s: %s\n", RenderBankDirectory().c_str(), error.message().c_str());
        return false;
    }
    std::vector<std::vector<uint8_t>> renderVoices;
    for (uint32_t i = 0; i < 8; ++i) renderVoices.push_back(MakeTone(kRenderVoices[i].length, 300 + i));
    std::string reason;
    // RenderBankPath() already includes the data directory, so this calls the writer directly;
    // Write would add the directory a second time.
    if (!tools::WriteFileAtomically(RenderBankPath(), tools::BuildPzi(renderVoices, 'R'), reason)) {
        std::fprintf(stderr, "bench: %s\n", reason.c_str());
        return false;
    }

    std::vector<uint8_t> large = LargePzi(kLargePziDataBytes, 'A');
    if (!Write(kLargePziNames[0], large)) return false;
    large[tools::kPziTagOffset] = 'B';  // a different header: the second file is never "already loaded"
    if (!Write(kLargePziNames[1], large)) return false;

    // Eight entries of 16384 addresses, contiguous in the ADPCM data (the
    // decoder does not seek) and each encoded from a fresh decoder state.
    std::vector<uint8_t> adpcm;
    std::vector<tools::PviEntry> entries;
    const uint32_t samplesPerEntry = kPviAddressesPerEntry * kSamplesPerAddress;
    for (uint32_t k = 0; k < kPviEntries; ++k) {
        const std::vector<uint8_t> part = tools::EncodeAdpcm(ToneSamples(samplesPerEntry, 200 + k));
        adpcm.insert(adpcm.end(), part.begin(), part.end());
        // Addresses are 16 bits wide, so eight entries of 16384 cannot all have their own range.
        // Entries 0 to 3 start at 0, 16384, 32768 and 49152, the last ending at 65535, and entries
        // 4 to 7 repeat those ranges.
        const uint16_t start = static_cast<uint16_t>((k % 4) * kPviAddressesPerEntry);
        entries.push_back({start, static_cast<uint16_t>(start + kPviAddressesPerEntry - 1)});
    }
    if (!Write(kPviNames[0], tools::BuildPviFile(entries, adpcm))) return false;
    // The swapped entries must have different ranges: 0 and 1 do, while swapping 0 and 4 would
    // leave the table, and so the file, unchanged.
    std::swap(entries[0], entries[1]);  // other entries, the same amount of decoding
    return Write(kPviNames[1], tools::BuildPviFile(entries, adpcm));
}

// Never returns null: a failed load or a channel in the wrong state exits the process, so callers
// use the result unchecked.
std::unique_ptr<PcmEngine> MakeMixScene(bool interpolate) {
    auto engine = std::make_unique<PcmEngine>();
    if (engine->LoadBank(DataPath(kMixBankName).c_str(), 0) != BankLoaded) {
        std::fprintf(stderr, "bench: cannot load %s\n", DataPath(kMixBankName).c_str());
        std::exit(1);
    }
    engine->SetMixRate(kMixRate, interpolate);
    for (int32_t i = 0; i < kChannelCount; ++i) {
        const Voice& v = kVoices[i];
        engine->SetVolume(i, v.volume);
        engine->SetPan(i, v.pan);
        engine->SetSourceRate(i, v.sourceRate);
        engine->SetFrequency(i, v.frequency);
        engine->SetLoop(i, v.loopStart, v.loopEnd);
        engine->KeyOn(i, 0, i);
        const PcmChannel& ch = engine->Channel(i);
        // The time per channel frame is divided by all kChannelCount channels, so one that is
        // stopped, silent or stepping by whole samples would distort the figure without any other
        // sign.
        if (!ch.playing || !ch.loopEnabled || ch.volume == 0 || (ch.stepFraction == 0)) {
            std::fprintf(stderr, "bench: channel %d of the mixing scene is not set up as intended\n", i);
            std::exit(1);
        }
    }
    return engine;
}

bool ReferenceMatchesEngine() {
    // 400 runs move every channel through its loop many times over.
    constexpr int32_t kRuns = 400;
    for (const bool interpolate : {false, true}) {
        std::unique_ptr<PcmEngine> engine = MakeMixScene(interpolate);
        auto reference = std::make_unique<ReferenceMixer>();
        // The state is copied before either side has mixed a frame, so both start from the same
        // positions.
        reference->CopyFrom(*engine);
        std::vector<MixFrame32> a(kFramesPerMix), b(kFramesPerMix);
        // 400 runs of 882 frames are 352800 frames, or 8 seconds. Channel 0 reads 128000 bytes in
        // that time, about 25 passes through its 5100-byte loop.
        for (int32_t run = 0; run < kRuns; ++run) {
            std::memset(a.data(), 0, a.size() * sizeof a[0]);
            std::memset(b.data(), 0, b.size() * sizeof b[0]);
            engine->Mix(a.data(), kFramesPerMix);
            reference->Mix(b.data(), kFramesPerMix);
            for (int32_t i = 0; i < kFramesPerMix; ++i) {
                // The match is exact, with no tolerance for rounding.
                if (a[i].left != b[i].left || a[i].right != b[i].right) {
                    std::fprintf(stderr,
                                 "bench: interp %d, run %d, frame %d: Mix gives (%d, %d), the reference mixer (%d, %d)\n",
                                 interpolate ? 1 : 0, run, i, a[i].left, a[i].right, b[i].left, b[i].right);
                    return false;
                }
            }
            // Equal frames do not prove equal state: a wrong position or fraction at the end of a
            // run may only be heard in the next one, and after the last run not at all.
            for (int32_t c = 0; c < kChannelCount; ++c) {
                const PcmChannel& e = engine->Channel(c);
                const ReferenceChannel& r = reference->channels[c];
                if ((e.playing != 0) != r.playing || e.position != r.position || e.fraction != r.fraction) {
                    std::fprintf(stderr,
                                 "bench: interp %d, run %d, channel %d: Mix leaves (playing %d, position %u, "
                                 "fraction %d), the reference mixer (%d, %u, %d)\n",
                                 interpolate ? 1 : 0, run, c, e.playing, e.position, e.fraction, r.playing ? 1 : 0,
                                 r.position, r.fraction);
                    return false;
                }
            }
        }
    }
    return true;
}

}  // namespace winfmp::bench
