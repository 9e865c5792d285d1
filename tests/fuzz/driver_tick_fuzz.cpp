// libFuzzer target: one song-extension driver alone (WINFMP_FUZZ_DRIVER names
// it) over an arbitrary sequence of host work-area images. An input is a
// program of steps: write bytes anywhere in the fields the drivers read
// (part records, rhythm work, the global words), write bytes into the
// driver's own exposed work area as a player may through ExtensionInfo, Tick,
// Reset, mix the engine, change its rate. The engine is real and holds a
// bank whose entries run past its data, so every command the driver sends is
// carried out. The work area is a heap block of exactly the layout's size and
// ASan reports any read outside it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "common/files.h"
#include "common/bank_writer.h"
#include "extension/host_work.h"
#include "extension/line_marker_driver.h"
#include "extension/tarq_driver.h"
#include "pcm/pcm_engine.h"

namespace {

namespace layout = winfmp::host_work_layout;
using Driver = winfmp::WINFMP_FUZZ_DRIVER;

// A bank of 128 entries over 600 bytes: short and long samples, loops inside
// and past the sample, entries that start or end past the data.
const std::string& BankPath() {
    static const std::string path = [] {
        std::string p = "/tmp/winfmp-tick-fuzz-" + std::to_string(std::random_device{}()) + ".pzi";
        std::vector<uint8_t> data(600);
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 29u ^ (i >> 2));
        std::vector<winfmp::tools::PziEntry> entries(winfmp::tools::kFileEntryCount);
        for (uint32_t i = 0; i < entries.size(); ++i) {
            auto& e = entries[i];
            e.start = (i * 131u) % 700u;
            e.length = i % 17 == 0 ? 0u : 1u + (i * 61u) % 500u;
            e.loopStart = i % 3 == 0 ? winfmp::tools::kNoLoop : e.length / 3;
            e.loopEnd = i % 3 == 0 ? winfmp::tools::kNoLoop : e.length + (i % 2) * 40;
            e.rate = static_cast<uint16_t>(4000 + 1000 * (i % 45));
        }
        std::string error;
        if (!winfmp::tools::WriteFileAtomically(p, winfmp::tools::BuildPziFile(entries, data), error)) std::abort();
        return p;
    }();
    return path;
}

// The program, read from the front one byte at a time (the seed generator
// writes programs in this form); reads past the end give 0.
struct Program {
    const uint8_t* at;
    const uint8_t* end;
    bool More() const { return at < end; }
    uint8_t Byte() { return at < end ? *at++ : 0; }
    uint32_t Word16() { return Byte() | (uint32_t{Byte()} << 8); }
};

// Where a work-area write lands: one of the records the drivers read, the
// rhythm work, or the global words (never the directory list, which only
// song loading reads).
int32_t WorkOffset(Program& in) {
    static constexpr int32_t kRecords[] = {3, 4, 5, 14, 15, 16};
    const uint8_t region = in.Byte() % 8;
    const uint32_t where = in.Word16();
    if (region == 6) {
        return layout::rhythmWorkOffset +
               static_cast<int32_t>(where % (layout::pcmDirectoriesOffset - layout::rhythmWorkOffset));
    }
    if (region == 7) return static_cast<int32_t>(where % 64);
    return layout::PartRecordOffset(kRecords[region]) + static_cast<int32_t>(where % layout::partRecordSize);
}

constexpr int32_t kRates[] = {44100, 22050, 48000, 16000, 8000, 96000, 1, 0, -1, 131071};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static winfmp::PcmEngine engine;
    Program in{data, data + size};
    engine.ResetEngine(44100, (in.Byte() & 1) != 0);
    const winfmp::BankLoadResult loaded = engine.LoadBank(BankPath().c_str(), 0);
    if (loaded != winfmp::BankLoaded && loaded != winfmp::BankAlreadyLoaded) std::abort();

    std::vector<uint8_t> work(static_cast<size_t>(layout::size));
    winfmp::HostWork view(work.data());
    Driver driver;
    auto* own = reinterpret_cast<uint8_t*>(driver.ChannelRecords());
    // The whole exposed area (780 bytes for TARQ, 45 for the line markers).
    constexpr uint32_t ownSize = sizeof(std::conditional_t<std::is_same_v<Driver, winfmp::TarqDriver>,
                                                           winfmp::TarqWork, winfmp::LineMarkerWork>);

    winfmp::MixFrame32 frames[64];
    while (in.More()) {
        const uint8_t op = in.Byte();
        switch (op % 8) {
            case 0:
            case 1: {  // bytes into the host's work area
                const auto at = static_cast<size_t>(WorkOffset(in));
                const size_t n = 1 + in.Byte() % 8;
                for (size_t k = 0; k < n; ++k) {
                    const uint8_t v = in.Byte();
                    if (at + k < work.size()) work[at + k] = v;
                }
                break;
            }
            case 2: {  // bytes into the driver's exposed records
                const uint32_t at = in.Word16() % ownSize;
                const uint32_t n = 1 + in.Byte() % 4;
                for (uint32_t k = 0; k < n; ++k) {
                    const uint8_t v = in.Byte();
                    if (at + k < ownSize) own[at + k] = v;
                }
                break;
            }
            case 3:
            case 4:
                driver.Tick(view, engine);
                break;
            case 5:
                driver.Reset(engine);
                break;
            case 6:
                std::memset(frames, 0, sizeof frames);
                engine.Mix(frames, 1 + in.Byte() % 64);
                break;
            default: {
                const uint8_t v = in.Byte();
                engine.SetMixRate(kRates[v % std::size(kRates)], (v & 0x80) != 0);
                break;
            }
        }
    }
    return 0;
}
