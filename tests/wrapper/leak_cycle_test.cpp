// A long life cycle: 100,000 rounds of create, init, load2 (with its bank
// read from a file), start, render, stop and release of a wrapper, with a
// listener set and replaced on the way. LeakSanitizer reports at exit what a
// round left behind; the resident size, sampled as the rounds go, shows a
// leak of a few bytes per round where no sanitizer runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#include <psapi.h>
#else
#include <unistd.h>
#endif
#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer runtime (GCC ships no header for it).
extern "C" void __sanitizer_purge_allocator();
#endif

#include "fixtures/host_work_image.h"
#include "wrapper/wrapper_rig.h"

namespace winfmp::test {
namespace {

// ThreadSanitizer runs this suite for the concurrency tests; its shadow
// memory grows with every allocation, so there the cycle is short and the
// size is not watched.
#if defined(__SANITIZE_THREAD__)
constexpr int32_t kRounds = 2000;
constexpr bool kWatchSize = false;
#else
constexpr int32_t kRounds = 100000;
constexpr bool kWatchSize = true;
#endif
constexpr int32_t kWarmUp = 5000;
constexpr int32_t kSampleEvery = 5000;
// A round allocates a wrapper, a host with its 25 KB work area, bank data
// and mix buffers; 4 MB over 95,000 rounds is under 45 bytes a round.
constexpr int64_t kGrowthBound = 4 << 20;

int64_t ResidentBytes() {
#if defined(__SANITIZE_ADDRESS__)
    // Freed blocks wait in AddressSanitizer's quarantine; give them back
    // first, or the quarantine's filling up reads as growth.
    __sanitizer_purge_allocator();
#endif
#if defined(_WIN32)
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return -1;
    return static_cast<int64_t>(counters.WorkingSetSize);
#else
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr) return -1;
    long total = 0;
    long resident = 0;
    const int got = std::fscanf(f, "%ld %ld", &total, &resident);
    std::fclose(f);
    return got == 2 ? static_cast<int64_t>(resident) * sysconf(_SC_PAGESIZE) : -1;
#endif
}

TEST(LeakCycleTest, HundredThousandRoundsKeepTheResidentSizeFlat) {
    BankTree tree;
    const std::string dir = tree.Directory("d");
    tree.Put(dir, "cycle.pzi", BankWithSample(RampSample(3000)));
    const std::vector<uint8_t> songs[2] = {MakeSong(SongKind::Tarq), MakeSong(SongKind::LineMarkers)};
    CountingListener first;  // owned by the test, which checks every reference came back
    CountingListener second;

    int64_t baseline = -1;
    int64_t largest = -1;
    std::vector<int64_t> samples;
    StereoFrame16 frames[48];
    for (int32_t round = 0; round < kRounds; ++round) {
        auto* host = new SubstituteHost();
        host->SetLogFrameCalls(false);
        host->SetTickPeriod(11);
        WriteDirectory(host->WorkArea(), 0, dir);
        host->SetDefinedPpzName("cycle.pzi");
        LowPartImage(host->WorkArea() + layout::PartRecordOffset(3))
            .pcmRoute(0x0F).lengthCount(100).partVolume(3).note(48).newNote(0x8000).voice(0);
        auto* wrapper = new WrappedDriver(host);
        host->Release();  // the wrapper holds the host alone

        wrapper->setpcmrate(round % 3 == 0 ? 22050 : 44100);
        ASSERT_TRUE(wrapper->init(0)) << "round " << round;
        ASSERT_EQ(wrapper->setticklistener(&first, nullptr), kResultNotImplemented);
        ASSERT_EQ(wrapper->load2(songs[round % 2].data(), static_cast<int32_t>(songs[round % 2].size())), 0)
            << "round " << round;
        wrapper->start();
        wrapper->getpcmdata(frames, 48);
        // Replaced on the way: through previous every other round (the
        // caller then owns the old reference), else released by the call.
        TickListener* previous = nullptr;
        ASSERT_EQ(wrapper->setticklistener(&second, round % 2 == 0 ? &previous : nullptr),
                  kResultNotImplemented);
        if (previous != nullptr) previous->Release();
        wrapper->getpcmdata(frames, 48);
        wrapper->stop();
        ASSERT_EQ(wrapper->Release(), 0u) << "round " << round;
        ASSERT_EQ(first.refCount.load(), 1) << "round " << round;
        ASSERT_EQ(second.refCount.load(), 1) << "round " << round;

        if (!kWatchSize) continue;
        if (round + 1 == kWarmUp) {
            baseline = ResidentBytes();
            ASSERT_GT(baseline, 0);
        } else if (round + 1 > kWarmUp && (round + 1) % kSampleEvery == 0) {
            samples.push_back(ResidentBytes());
            largest = std::max(largest, samples.back());
        }
    }
    EXPECT_EQ(second.frames.load() + first.frames.load(), int64_t{kRounds} * 96) << "every frame was told";
    if (kWatchSize) {
        std::string trace;
        for (const int64_t s : samples) trace += std::to_string((s - baseline) / 1024) + " KB, ";
        EXPECT_LE(largest - baseline, kGrowthBound) << "growth after warm-up at each sample: " << trace;
        RecordProperty("growth_kb", static_cast<int>((largest - baseline) / 1024));
    }
}

}  // namespace
}  // namespace winfmp::test
