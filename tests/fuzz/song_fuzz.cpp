// libFuzzer target: the whole wrapper around the substitute host, with
// arbitrary song bytes and arbitrary host state.
//
// One input is one session: a fresh host and WrappedDriver, the rates (odd
// values included), a driver mask, a song given to load2 (so both drivers'
// Detect see it, with their markers spliced in often enough that each driver
// gets selected), optionally a small PZI or PVI bank found through
// pcmDirectories entry 0 (or a PPZ name and a directory list of any bytes),
// start, and a few hundred frames rendered in several
// getpcmdata calls. The host ticks every few frames; at each tick the hook
// writes the next slice of the input into the work area (part records 3-5 and
// 14-16, the rhythm work, statusWord, volumeDown, the tick counter), so every
// Tick reads arbitrary host state, and between render calls a byte goes into
// each driver's exposed records as a player may write them. ASan and UBSan
// report any fault on the way.
//
// Layout of an input (FuzzedDataProvider: scalars come from the end, byte
// runs from the front): the song bytes first, then the work-area stream, and
// the settings taken from the tail.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/files.h"
#include "common/bank_writer.h"
#include "extension/host_work.h"
#include "substitute_host/substitute_host.h"
#include "wrapper/wrapped_driver.h"

namespace {

using winfmp::HostDriver;
using winfmp::StereoFrame16;
using winfmp::TickListener;
using winfmp::WrappedDriver;
using winfmp::substitute::SubstituteHost;
namespace layout = winfmp::host_work_layout;

constexpr char kPziName[] = "fuzz.pzi";
constexpr char kPviName[] = "fuzz.pvi";

// The bank files, written once per process into a directory of its own (so
// that parallel jobs never share one). The wrapper forms "directory\name";
// natively the backslash is part of the file name beside the directory.
struct BankFiles {
    std::string directory;
    std::string pziPath;
    std::string pviPath;

    BankFiles() {
        char pattern[] = "/tmp/winfmp-song-fuzz-XXXXXX";
        if (mkdtemp(pattern) == nullptr) std::abort();
        directory = pattern;
        pziPath = directory + "\\" + kPziName;
        pviPath = directory + "\\" + kPviName;

        // 1024 bytes of a loud, uneven wave, and 128 entries over it: short and
        // long samples, loops inside and past the sample, entries that run
        // past the data or start beyond it, several source rates.
        std::vector<uint8_t> data(1024);
        for (size_t i = 0; i < data.size(); ++i) {
            data[i] = static_cast<uint8_t>((i * 37u) ^ (i >> 3) ^ ((i & 64) ? 0xC0 : 0x20));
        }
        std::vector<winfmp::tools::PziEntry> entries(winfmp::tools::kFileEntryCount);
        for (uint32_t i = 0; i < entries.size(); ++i) {
            auto& e = entries[i];
            e.start = (i * 97u) % 1100u;
            e.length = i == 7 ? 0u : 1u + (i * 53u) % 700u;
            switch (i % 4) {
                case 0: e.loopStart = winfmp::tools::kNoLoop; e.loopEnd = winfmp::tools::kNoLoop; break;
                case 1: e.loopStart = e.length / 4; e.loopEnd = e.length / 2 + 1; break;
                case 2: e.loopStart = 0; e.loopEnd = e.length + 50; break;
                default: e.loopStart = e.length + 3; e.loopEnd = e.length + 9; break;
            }
            e.rate = static_cast<uint16_t>(i % 5 == 0 ? 44100 : 8000 + 1000 * (i % 9));
        }
        std::vector<std::vector<uint8_t>> pcm;
        for (size_t k = 0; k < 6; ++k) {
            pcm.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(k * 100),
                             data.begin() + static_cast<std::ptrdiff_t>(k * 100 + 40 + k * 70));
        }
        std::string error;
        if (!winfmp::tools::WriteFileAtomically(pziPath, winfmp::tools::BuildPziFile(entries, data), error) ||
            !winfmp::tools::WriteFileAtomically(pviPath, winfmp::tools::BuildPviFromPcm(pcm), error)) {
            std::abort();
        }
    }

    ~BankFiles() {
        std::error_code ignored;
        std::filesystem::remove(pziPath, ignored);
        std::filesystem::remove(pviPath, ignored);
        std::filesystem::remove(directory, ignored);
    }

    static const BankFiles& Get() {
        static const BankFiles files;
        return files;
    }
};

// A listener that only takes the calls, for the listener path of rendering.
class QuietListener final : public TickListener {
public:
    int32_t WINFMP_STDCALL QueryInterface(const winfmp::Guid*, void** out) override {
        if (out != nullptr) *out = nullptr;
        return winfmp::kResultNoInterface;
    }
    uint32_t WINFMP_STDCALL AddRef() override { return ++count; }
    uint32_t WINFMP_STDCALL Release() override { return --count; }
    int32_t WINFMP_STDCALL onrendered(int32_t, StereoFrame16* frames, int32_t n) override {
        // Touch every frame the chunk claims, so ASan sees a chunk that
        // strays outside the buffer.
        int32_t sum = 0;
        for (int32_t i = 0; i < n; ++i) sum += frames[i].left;
        seen += sum;
        return 0;
    }
    uint32_t count = 1;  // held by the harness; never deleted
    int64_t seen = 0;
};

// A substitute host and the wrapper around it, with the listener registered
// or not (a listener cannot be taken back once registered).
struct Session {
    explicit Session(bool withListener) : host(new SubstituteHost()), wrapper(new WrappedDriver(host)) {
        host->Release();  // the wrapper holds it now
        host->SetLogFrameCalls(false);
        if (withListener) wrapper->ExtensionInterface()->setticklistener(&listener, nullptr);
    }
    ~Session() { wrapper->Release(); }  // releases the host and the listener
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    static Session& Kept(bool withListener) {
        static Session* kept[2] = {};
        Session*& s = kept[withListener ? 1 : 0];
        if (s == nullptr) s = new Session(withListener);
        return *s;
    }

    QuietListener listener;  // before the wrapper: it must outlive it
    SubstituteHost* host;
    WrappedDriver* wrapper;
};

// The work-area stream: at each tick, up to three patches, each a region, an
// offset in words and one to four words of data (or one word for both rhythm
// masks). Runs out quietly.
struct WorkStream {
    std::vector<uint8_t> bytes;
    size_t at = 0;
    bool countDown = false;  // also let lengthCount run down as a sequencer would

    bool Take(uint8_t& b) {
        if (at >= bytes.size()) return false;
        b = bytes[at++];
        return true;
    }

    static void CountDown(uint8_t* work, int32_t offset) {
        int32_t v;
        std::memcpy(&v, work + offset, sizeof v);
        v = static_cast<int32_t>(static_cast<uint32_t>(v) - 1u);
        std::memcpy(work + offset, &v, sizeof v);
    }

    void Apply(uint8_t* work) {
        if (countDown) {
            for (int32_t record : {3, 4, 5, 14, 15, 16}) {
                CountDown(work, layout::PartRecordOffset(record) + layout::part::lengthCount.offset);
            }
            CountDown(work, layout::rhythm::rhythmLengthCount.offset);
        }
        uint8_t head;
        if (!Take(head)) return;
        const int32_t patches = head & 3;
        for (int32_t k = 0; k < patches; ++k) {
            uint8_t region, where;
            if (!Take(region) || !Take(where)) return;
            int32_t base, words;
            const int32_t count = 1 + ((region >> 3) & 3);
            switch (region & 7) {
                case 6:  // rhythm work: 7408 .. 7536
                    if ((region & 0x20) != 0) {
                        // One word into both instrument masks: an instrument is
                        // keyed only when its bit is set in both.
                        uint8_t v[4];
                        for (uint8_t& b : v) {
                            if (!Take(b)) return;
                        }
                        std::memcpy(work + layout::rhythm::rhythmMaskA.offset, v, 4);
                        std::memcpy(work + layout::rhythm::rhythmMaskB.offset, v, 4);
                        continue;
                    }
                    base = layout::rhythmWorkOffset + 4 * (where % 32);
                    words = std::min(count, 32 - where % 32);
                    break;
                case 7:  // statusWord, volumeDown or the tick counter itself
                    base = (where & 3) == 2   ? layout::tickCounter.offset
                           : (where & 1) != 0 ? layout::statusWord.offset
                                              : layout::volumeDown.offset;
                    words = 1;
                    break;
                default: {
                    static constexpr int32_t kRecords[6] = {3, 4, 5, 14, 15, 16};
                    const int32_t record = kRecords[(region & 7) % 6];
                    const int32_t word = where % (layout::partRecordSize / 4);
                    base = layout::PartRecordOffset(record) + 4 * word;
                    words = std::min(count, layout::partRecordSize / 4 - word);
                    break;
                }
            }
            for (int32_t w = 0; w < words; ++w) {
                for (int32_t b = 0; b < 4; ++b) {
                    uint8_t v;
                    if (!Take(v)) return;
                    work[base + 4 * w + b] = v;
                }
            }
        }
    }
};

// Rates worth trying, odd ones included; an index past the table takes a raw
// 32-bit value.
constexpr int32_t kRates[] = {44100, 22050, 48000, 55555, 11025, 8000, 16000, 96000,
                              44099, 1,     7,     0,     -1,    131071, 131072, INT32_MIN};
constexpr uint32_t kMasks[] = {0xFFFF, 0xFFFF, 3, 9, 0xFFF7, 0, 0xFFFFFFFFu};

// SONG_FUZZ_STATS=1 prints at exit how often each driver was selected and a
// bank loaded: a check that the inputs reach the drivers and the mixer.
struct Stats {
    bool enabled = std::getenv("SONG_FUZZ_STATS") != nullptr;
    int64_t runs = 0, tarq = 0, lineMarker = 0, none = 0, bankLoaded = 0;
    ~Stats() {
        if (!enabled) return;
        std::fprintf(stderr, "song_fuzz: %lld runs, TARQ %lld, line marker %lld, none %lld, bank %lld\n",
                     static_cast<long long>(runs), static_cast<long long>(tarq),
                     static_cast<long long>(lineMarker), static_cast<long long>(none),
                     static_cast<long long>(bankLoaded));
    }
};
Stats stats;

int32_t PickRate(FuzzedDataProvider& in) {
    const size_t i = in.ConsumeIntegralInRange<size_t>(0, std::size(kRates));
    return i < std::size(kRates) ? kRates[i] : in.ConsumeIntegral<int32_t>();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const BankFiles& files = BankFiles::Get();
    FuzzedDataProvider in(data, size);

    // Settings, from the tail.
    const uint8_t markers = in.ConsumeIntegralInRange<uint8_t>(0, 3);  // none, TARQ, lines, both
    const uint8_t textWord = in.ConsumeIntegralInRange<uint8_t>(0, 15);
    const size_t maskIndex = in.ConsumeIntegralInRange<size_t>(0, std::size(kMasks));
    const uint32_t mask = maskIndex < std::size(kMasks) ? kMasks[maskIndex] : in.ConsumeIntegral<uint32_t>();
    // 0-3 PZI, 4-5 PVI, 6 none, 7 missing, 8 a name of any content from the input
    const uint8_t bankChoice = in.ConsumeIntegralInRange<uint8_t>(0, 8);
    // 0: our directory (after one without the file, below); 1: a list of up
    // to 64 entries of any content, ours among them or not.
    const bool anyDirectories = in.ConsumeIntegralInRange<uint8_t>(0, 3) == 0;
    const bool directoryBefore = in.ConsumeBool();  // a directory without the file ahead of ours
    static constexpr int32_t kLoadResults[] = {0, 0, 0, 13, 16, 5};
    const int32_t load2Result = kLoadResults[in.ConsumeIntegralInRange<size_t>(0, std::size(kLoadResults) - 1)];
    int32_t outputRate = PickRate(in);
    int32_t ppzRate = PickRate(in);
    const uint32_t interpolation = in.ConsumeBool() ? in.ConsumeIntegral<uint32_t>() : in.ConsumeBool();
    // A rate ratio beyond 32 makes every chunk ask the engine for n x ratio
    // frames: correct, but slow for a fuzzer. The ratio is bounded here.
    if (ppzRate > 0 && ppzRate < 131072 && outputRate > 0 && ppzRate / 32 >= outputRate) {
        outputRate = ppzRate / 32 + 1;
    }
    const int32_t tickPeriod = in.ConsumeIntegralInRange<int32_t>(1, 16);
    const bool counterMinusOne = in.ConsumeBool();
    const bool callInit = in.ConsumeBool();
    const bool callStart = in.ConsumeIntegralInRange<uint8_t>(0, 7) != 0;
    const bool withListener = in.ConsumeIntegralInRange<uint8_t>(0, 7) == 0;
    const bool reloadMidway = in.ConsumeIntegralInRange<uint8_t>(0, 7) == 0;
    const bool rateChangeMidway = in.ConsumeIntegralInRange<uint8_t>(0, 7) == 0;
    const bool countDown = in.ConsumeBool();
    const int32_t renderCalls = in.ConsumeIntegralInRange<int32_t>(1, 4);
    int32_t renderCounts[4];
    for (int32_t& count : renderCounts) count = in.ConsumeIntegralInRange<int32_t>(0, 255);
    // Between render calls a player writes into the drivers' exposed records
    // through ExtensionInfo: one byte into each, at places from this word.
    uint32_t playerWrites = in.ConsumeIntegral<uint32_t>();
    const size_t songLength = in.ConsumeIntegralInRange<size_t>(0, 512);

    // The song: optionally a text region at word + 4 holding the markers,
    // then the input's bytes.
    std::vector<uint8_t> song;
    if (markers != 0) {
        song.assign(static_cast<size_t>(textWord) + 4, 0);
        song[0] = textWord;
        static constexpr char kTarq[] = "using TARQ";
        static constexpr char kLines[] = "\r\n\r\n\r\n\r\n";
        if (markers & 1) song.insert(song.end(), kTarq, kTarq + sizeof kTarq - 1);
        if (markers & 2) song.insert(song.end(), kLines, kLines + sizeof kLines - 1);
    }
    const std::vector<uint8_t> songBytes = in.ConsumeBytes<uint8_t>(songLength);
    song.insert(song.end(), songBytes.begin(), songBytes.end());

    // Any bytes as the PPZ name the host gives, up to the 260-byte buffer the
    // wrapper passes (no size goes with it: a longer name is the host's
    // fault), and as the directory list.
    const std::string anyName = bankChoice == 8 ? in.ConsumeRandomLengthString(259) : std::string();
    std::vector<std::string> directoryList;
    int32_t oursAt = -1;
    if (anyDirectories) {
        const int32_t entries = in.ConsumeIntegralInRange<int32_t>(0, layout::pcmDirectoryCount);
        oursAt = in.ConsumeIntegralInRange<int32_t>(-1, entries - 1);
        for (int32_t i = 0; i < entries; ++i) {
            // Up to the full 260 bytes, so that some entries have no NUL.
            directoryList.push_back(in.ConsumeRandomLengthString(layout::pcmDirectoryLength));
        }
    }
    const std::string pcmDirArgument = in.ConsumeRandomLengthString(300);

    WorkStream stream;
    stream.bytes = in.ConsumeRemainingBytes<uint8_t>();
    stream.countDown = countDown;

    // A fresh host and wrapper only when start is left out (the drivers then
    // tick in their constructed state); otherwise one kept per listener
    // choice, brought back to a known state below, because building a
    // wrapper (its volume tables) costs more than the rest of a run.
    const bool fresh = !callStart;
    Session* session = fresh ? new Session(withListener) : &Session::Kept(withListener);
    SubstituteHost* host = session->host;
    WrappedDriver* wrapper = session->wrapper;
    HostDriver* driver = wrapper->PrimaryInterface();

    host->ClearCalls();
    host->SetLoad2Result(load2Result);
    switch (bankChoice) {
        case 0: case 1: case 2: case 3: host->SetDefinedPpzName(kPziName); break;
        case 4: case 5: host->SetDefinedPpzName(kPviName); break;
        case 6: host->SetDefinedPpzName(""); break;
        case 7: host->SetDefinedPpzName("missing.pzi"); break;
        default: host->SetDefinedPpzName(anyName); break;
    }
    uint8_t* work = host->WorkArea();
    std::memset(work, 0, static_cast<size_t>(host->WorkSize()));
    {
        int32_t entry = 0;
        auto put = [&](const std::string& path) {
            std::memcpy(work + layout::pcmDirectoriesOffset + layout::pcmDirectoryLength * entry++,
                        path.c_str(), path.size() + 1);
        };
        if (!anyDirectories) {
            if (directoryBefore) put(files.directory + "/none");
            put(files.directory);
        } else {
            // An entry of any bytes forms a path that names no file: natively
            // only our bank files have a backslash in their names.
            for (int32_t i = 0; i < static_cast<int32_t>(directoryList.size()); ++i) {
                uint8_t* entry = work + layout::pcmDirectoriesOffset + layout::pcmDirectoryLength * i;
                if (i == oursAt) {
                    std::memcpy(entry, files.directory.c_str(), files.directory.size() + 1);
                } else {
                    std::memcpy(entry, directoryList[static_cast<size_t>(i)].data(),
                                directoryList[static_cast<size_t>(i)].size());
                }
            }
        }
    }
    host->SetTickCounter(counterMinusOne ? -1 : 0);
    // Every tickPeriod frames from this run's first frame on; the host counts
    // frames over its whole life.
    {
        std::vector<int64_t> ticks;
        const int64_t first = host->FramesRendered();
        for (int64_t f = 0; f < 4 * 256; f += tickPeriod) ticks.push_back(first + f);
        host->SetTickFrames(std::move(ticks));
    }
    host->SetTickHook([&stream](SubstituteHost& h, int64_t) { stream.Apply(h.WorkArea()); });

    driver->setpcmrate(outputRate);
    driver->setpcmdir(reinterpret_cast<winfmp::HostValue>(pcmDirArgument.c_str()));
    driver->setppzrate(ppzRate);
    driver->setppzinterpolation(interpolation);
    // A kept wrapper is always initialised: that clears the selection and
    // the engine's channels and banks left by the previous run.
    if (callInit || !fresh) driver->init(0);
    wrapper->ExtensionInterface()->setdrivermask(mask);
    driver->load2(song.data(), static_cast<int32_t>(song.size()));
    if (stats.enabled) {
        ++stats.runs;
        const int32_t kind = wrapper->ExtensionInterface()->getdetectedkind();
        (wrapper->SelectedDriver() == nullptr ? stats.none : kind == 9 ? stats.tarq : stats.lineMarker)++;
        if (wrapper->Engine().Bank(0).HasData()) ++stats.bankLoaded;
    }
    if (callStart) driver->start();

    // A few hundred frames in calls of uneven length.
    std::vector<StereoFrame16> frames(256);
    for (int32_t call = 0; call < renderCalls; ++call) {
        driver->getpcmdata(frames.data(), renderCounts[call]);
        if (playerWrites != 0) {
            void* tarqWork = nullptr;
            void* lineWork = nullptr;
            wrapper->ExtensionInterface()->gettarqwork(&tarqWork);
            wrapper->ExtensionInterface()->getlinemarkerwork(&lineWork);
            const auto value = static_cast<uint8_t>(playerWrites);
            static_cast<uint8_t*>(tarqWork)[(playerWrites >> 8) % sizeof(winfmp::TarqWork)] = value;
            static_cast<uint8_t*>(lineWork)[(playerWrites >> 20) % sizeof(winfmp::LineMarkerWork)] = value;
            playerWrites = playerWrites * 2654435761u + 1u;  // the next call's places
        }
        if (call == 0 && reloadMidway) driver->load2(song.data(), static_cast<int32_t>(song.size()));
        if (call == 0 && rateChangeMidway) {
            driver->setppzrate(outputRate);
            driver->setppzinterpolation(interpolation ^ 1u);
        }
    }

    host->SetTickHook(nullptr);  // the stream ends with this run
    if (fresh) delete session;
    return 0;
}
