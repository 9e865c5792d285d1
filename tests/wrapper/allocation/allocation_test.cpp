// Allocation on the audio path and allocation failure. This program replaces
// the global operator new and delete: every allocation is counted, and the
// forms that may fail quietly (new (std::nothrow), the only forms the
// library uses) can be made to fail, one chosen allocation at a time. The test doubles
// (the substitute host, the fixtures) allocate with the throwing forms, which
// never fail here, so a failure always lands in the library.
//
// Native only. Under ASan the replacement allocates through malloc, which
// the sanitizer intercepts, so reads and writes outside a block and leaks are
// still reported; only a new/delete mismatch goes unseen in this program.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "fixtures/host_work_image.h"
#include "fixtures/pcm_bank_files.h"
#include "fixtures/temp_file.h"
#include "pcm/pcm_engine.h"
#include "wrapper/wrapper_rig.h"

namespace {

std::atomic<int64_t> allocations{0};
// The quiet allocation of this number fails (counted from 1 since the
// counter was armed); 0: none fails.
std::atomic<int64_t> quietCount{0};
std::atomic<int64_t> failFrom{0};
std::atomic<int64_t> failed{0};

void* Allocate(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size != 0 ? size : 1);
}

void* AllocateQuietly(std::size_t size) {
    const int64_t n = quietCount.fetch_add(1, std::memory_order_relaxed) + 1;
    const int64_t from = failFrom.load(std::memory_order_relaxed);
    if (from != 0 && n == from) {
        failed.fetch_add(1, std::memory_order_relaxed);
        return nullptr;
    }
    return Allocate(size);
}

void* AllocateOrThrow(std::size_t size) {
    void* p = Allocate(size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

}  // namespace

void* operator new(std::size_t size) { return AllocateOrThrow(size); }
void* operator new[](std::size_t size) { return AllocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return AllocateQuietly(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return AllocateQuietly(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace winfmp::test {
namespace {

namespace layout = host_work_layout;

// Makes the n-th quiet allocation made while the object lives fail (n >= 1);
// Failed() tells whether the operation got that far.
class FailingAllocations {
public:
    explicit FailingAllocations(int64_t n) {
        quietCount.store(0);
        failed.store(0);
        failFrom.store(n);
    }
    ~FailingAllocations() { failFrom.store(0); }
    FailingAllocations(const FailingAllocations&) = delete;
    FailingAllocations& operator=(const FailingAllocations&) = delete;
    bool Failed() const { return failed.load() != 0; }
};

void CueNote(uint8_t* work, uint8_t note) {
    LowPartImage(work + layout::PartRecordOffset(3))
        .pcmRoute(0x0F).lengthCount(100).partVolume(2).note(note).newNote(0x8000).voice(0);
}

// A long song through the wrapper: the host ticks every 368 frames and cues a
// new note every fourth tick; the player pulls buffers of varying sizes. After
// the first getpcmdata, no call allocates, at equal rates and converted ones,
// with chunks far longer than the wrapper's mix block.
TEST(AudioPathAllocation, ALongSongAllocatesNothingAfterTheFirstCall) {
    struct Case {
        int32_t outputRate;
        int32_t ppzRate;
        uint32_t interpolation;
    };
    for (const Case c : {Case{44100, 44100, 1}, Case{44100, 44100, 0}, Case{22050, 44100, 1},
                         Case{48000, 22050, 1}, Case{8000, 96000, 1}}) {
        SCOPED_TRACE(testing::Message() << c.outputRate << " <- " << c.ppzRate);
        WrapperRig rig;
        BankTree tree;
        rig.ServeBank(tree, "song.pzi", RampSample(40000));
        rig.host->SetLogFrameCalls(false);
        rig.host->SetTickPeriod(368);
        rig.host->SetFrameValue(10, -10);
        int64_t ticks = 0;
        rig.host->SetTickHook([&ticks](SubstituteHost& h, int64_t) {
            if (ticks++ % 4 == 0) CueNote(h.WorkArea(), static_cast<uint8_t>(36 + ticks % 24));
        });
        rig.primary()->setpcmrate(c.outputRate);
        rig.primary()->setppzrate(c.ppzRate);
        rig.primary()->setppzinterpolation(c.interpolation);
        ASSERT_EQ(rig.LoadSong(SongKind::LineMarkers), 0);
        ASSERT_EQ(rig.wrapper->SelectedDriver(), &rig.wrapper->LineMarker());
        CountingListener listener;  // from the rig
        rig.extension()->setticklistener(&listener, nullptr);
        rig.primary()->start();

        std::vector<StereoFrame16> frames(8192);
        rig.primary()->getpcmdata(frames.data(), 4096);  // the first call may allocate
        int64_t pcmFrames = 0;
        for (int32_t call = 0; call < 300; ++call) {
            const int32_t count = 1 + (call * 2903) % 8192;
            rig.host->ClearCalls();  // the host's own log, outside the counted call
            const int64_t before = allocations.load();
            rig.primary()->getpcmdata(frames.data(), count);
            ASSERT_EQ(allocations.load() - before, 0) << "call " << call << " of " << count << " frames";
            for (int32_t i = 0; i < count; ++i) pcmFrames += frames[i].left != 10 ? 1 : 0;
        }
        EXPECT_GT(ticks, 1000) << "a long song";
        EXPECT_GT(pcmFrames, 100000) << "and the PCM part was heard";
        rig.extension()->setticklistener(nullptr, nullptr);
    }
}

// The host used for the audio path's figures must not allocate either: with
// its call log off, the substitute host renders a long song (a tick every 368
// frames, so a getworks call each time) through the wrapper without one
// allocation, where its log would otherwise grow its storage as it goes.
TEST(AudioPathAllocation, TheSubstituteHostWithItsLogOffAllocatesNothing) {
    WrapperRig rig;
    BankTree tree;
    rig.ServeBank(tree, "song.pzi", RampSample(40000));
    rig.host->SetLogCalls(false);
    rig.host->SetTickPeriod(368);
    rig.host->SetFrameValue(10, -10);
    rig.primary()->setpcmrate(44100);
    ASSERT_EQ(rig.LoadSong(SongKind::LineMarkers), 0);
    rig.primary()->start();
    std::vector<StereoFrame16> frames(441);
    rig.primary()->getpcmdata(frames.data(), 441);  // the first call may allocate
    const int64_t before = allocations.load();
    for (int32_t call = 0; call < 3000; ++call) rig.primary()->getpcmdata(frames.data(), 441);
    EXPECT_EQ(allocations.load() - before, 0);
    EXPECT_TRUE(rig.host->Calls().empty());
}

// Every allocation that a bank load makes, failed in turn: the load gives 99,
// leaves the bank empty and the engine usable, and the same file then loads.
TEST(AllocationFailure, BankLoads) {
    const std::vector<uint8_t> sample = RampSample(5000);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"bank.pzi", BuildPzi({sample, sample})},
        {"bank.pvi", tools::BuildPviFromPcm({sample, RampSample(3000)})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempFile file(c.name, c.bytes);
        int64_t points = 0;
        for (int64_t n = 1;; ++n) {
            PcmEngine engine;
            ASSERT_EQ(engine.LoadBank(file.path(), 0), BankLoaded);  // a bank to lose
            engine.ReleaseBank(0);
            BankLoadResult result;
            bool failedOne;
            {
                FailingAllocations failing(n);
                result = engine.LoadBank(file.path(), 0);
                failedOne = failing.Failed();
            }
            if (!failedOne) {
                EXPECT_EQ(result, BankLoaded);
                break;
            }
            ++points;
            SCOPED_TRACE(n);
            EXPECT_EQ(result, BankOutOfMemory);
            EXPECT_FALSE(engine.Bank(0).HasData());
            EXPECT_FALSE(engine.KeyOn(0, 0, 0));
            EXPECT_EQ(engine.LoadBank(file.path(), 0), BankLoaded) << "the engine is still usable";
            EXPECT_TRUE(engine.KeyOn(0, 0, 0));
        }
        EXPECT_GE(points, 1) << "the load allocates";
    }
}

// Every allocation of a song load through the wrapper, failed in turn: the
// song file's buffer, the bank's buffers and the copy of the name. The load
// never reports success: 1 (the file or its name could not be held) or 6 (no
// bank could be loaded). The object stays usable: the same load then
// succeeds, names the song and mixes its PCM part.
TEST(AllocationFailure, SongLoads) {
    WrapperRig rig;
    BankTree tree;
    rig.ServeBank(tree, "song.pzi", RampSample(20000));
    const TempFile song("song.m", MakeSong(SongKind::LineMarkers));
    rig.host->SetFrameValue(0, 0);
    rig.host->SetTickPeriod(100);
    int64_t points = 0;
    for (int64_t n = 1;; ++n) {
        rig.primary()->init(0);  // empties the bank, so every load reads it afresh
        int32_t result;
        bool failedOne;
        {
            FailingAllocations failing(n);
            result = rig.primary()->load(song.path());
            failedOne = failing.Failed();
        }
        SCOPED_TRACE(n);
        if (!failedOne) {
            EXPECT_EQ(result, 0);
            break;
        }
        ++points;
        EXPECT_TRUE(result == 1 || result == 6) << result;
        rig.primary()->init(0);
        ASSERT_EQ(rig.primary()->load(song.path()), 0) << "the object is still usable";
        char name[512] = {};
        EXPECT_EQ(std::string(rig.primary()->getmusicfilename(name)), song.path());
        CueNote(rig.work(), 48);
        rig.primary()->start();
        std::vector<StereoFrame16> frames(256);
        rig.primary()->getpcmdata(frames.data(), 256);
        bool pcm = false;
        for (const StereoFrame16& f : frames) pcm = pcm || f.left != 0;
        EXPECT_TRUE(pcm) << "the bank plays";
    }
    EXPECT_GE(points, 3) << "file buffer, bank buffer and name copy";
}

}  // namespace
}  // namespace winfmp::test
