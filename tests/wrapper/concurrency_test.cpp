// Many threads on one object (clean under ThreadSanitizer), and many
// create / load / render / release cycles (clean under LeakSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/host_work_image.h"
#include "wrapper/wrapper_rig.h"

namespace winfmp::test {
namespace {

namespace layout = host_work_layout;

// Fewer rounds under Wine, where every thread switch costs more.
#if defined(_WIN32)
constexpr int32_t kRounds = 150;
constexpr int32_t kCycles = 40;
#else
constexpr int32_t kRounds = 2000;
constexpr int32_t kCycles = 150;
#endif

void CueNote(uint8_t* work) {
    LowPartImage(work + layout::PartRecordOffset(3))
        .pcmRoute(0x0F).lengthCount(100).partVolume(3).note(48).newNote(0x8000).voice(0);
}

TEST(ConcurrencyTest, ManyThreadsOnOneObject) {
    BankTree tree;
    const std::string dir = tree.Directory("d");
    tree.Put(dir, "stress.pzi", BankWithSample(RampSample(3000)));
    auto* host = new SubstituteHost();
    host->SetLogFrameCalls(false);
    host->SetTickPeriod(7);
    host->SetFrameValue(100, -100);
    WriteDirectory(host->WorkArea(), 0, dir);
    host->SetDefinedPpzName("stress.pzi");
    // The host's sequencer cues a new note now and then, at its ticks, under
    // its own lock: the driver sees it at its next Tick.
    host->SetTickHook([](SubstituteHost& h, int64_t frame) {
        if (frame % 21 == 0) CueNote(h.WorkArea());
    });
    auto* wrapper = new WrappedDriver(host);
    wrapper->setpcmrate(22050);

    CountingListener listeners[2];
    const std::vector<uint8_t> songs[] = {MakeSong(SongKind::LineMarkers), MakeSong(SongKind::Tarq),
                                          MakeSong(SongKind::Both), MakeSong(SongKind::Neither)};
    std::atomic<bool> go{false};
    std::atomic<int64_t> rendered{0};
    auto wait = [&] {
        while (!go.load()) std::this_thread::yield();
    };

    std::vector<std::thread> threads;
    // Two renderers.
    for (int32_t t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            wait();
            std::vector<StereoFrame16> frames(static_cast<size_t>(48 + 16 * t));
            for (int32_t i = 0; i < kRounds; ++i) {
                wrapper->getpcmdata(frames.data(), static_cast<int32_t>(frames.size()));
                rendered.fetch_add(static_cast<int64_t>(frames.size()));
            }
        });
    }
    // A loader: songs of every kind, start now and then.
    threads.emplace_back([&] {
        wait();
        for (int32_t i = 0; i < kRounds / 4; ++i) {
            const auto& song = songs[i % 4];
            EXPECT_EQ(wrapper->load2(song.data(), static_cast<int32_t>(song.size())), 0);
            if (i % 3 == 0) wrapper->start();
            char name[256];
            wrapper->getmusicfilename(name);
        }
    });
    // Listener registrations, replacing and re-registering.
    threads.emplace_back([&] {
        wait();
        for (int32_t i = 0; i < kRounds; ++i) {
            TickListener* previous = nullptr;
            const bool take = i % 2 == 0;
            wrapper->setticklistener(&listeners[i % 2], take ? &previous : nullptr);
            if (previous != nullptr) previous->Release();
        }
    });
    // Identities and counts through both interfaces.
    threads.emplace_back([&] {
        wait();
        for (int32_t i = 0; i < kRounds * 4; ++i) {
            void* out = nullptr;
            const Guid& iid = i % 2 == 0 ? kExtensionInfoId : kHostDriverId2;
            ASSERT_EQ(wrapper->QueryInterface(&iid, &out), 0);
            if (i % 2 == 0) {
                auto* info = static_cast<ExtensionInfo*>(out);
                info->AddRef();
                info->Release();
                info->Release();
            } else {
                static_cast<HostDriver*>(out)->Release();
            }
        }
    });
    // The lock-free ExtensionInfo operations and the rate settings.
    threads.emplace_back([&] {
        wait();
        const uint32_t masks[] = {0xFFFF, 3, 9, 0, 1};
        for (int32_t i = 0; i < kRounds * 4; ++i) {
            wrapper->setdrivermask(masks[i % 5]);
            const int32_t kind = wrapper->getdetectedkind();
            EXPECT_TRUE(kind == 0 || kind == 3 || kind == 9) << kind;
            static_cast<void>(wrapper->getdrivermask());
            static_cast<void>(wrapper->getextensionversion());
            void* at = nullptr;
            wrapper->gettarqwork(&at);
            wrapper->getlinemarkerwork(&at);
            if (i % 50 == 0) {
                wrapper->setppzinterpolation(static_cast<uint32_t>(i / 50 % 2));
                wrapper->setppzrate(i % 100 == 0 ? 44100 : 33075);
                static_cast<void>(wrapper->getloopcount());
            }
        }
    });

    // MixingControl, asked for and set while the renderers run.
    threads.emplace_back([&] {
        wait();
        void* out = nullptr;
        ASSERT_EQ(wrapper->QueryInterface(&kMixingControlId, &out), 0);
        auto* mixing = static_cast<MixingControl*>(out);
        for (int32_t i = 0; i < kRounds * 4; ++i) {
            mixing->setpcmmask(static_cast<uint32_t>(i) * 0x1111u);
            mixing->sethostmute(i % 3);
            EXPECT_LE(mixing->getpcmmask(), kPcmMaskAll);
            const int32_t mute = mixing->gethostmute();
            EXPECT_TRUE(mute == 0 || mute == 1) << mute;
        }
        mixing->Release();
    });

    const auto begin = std::chrono::steady_clock::now();
    go.store(true);
    for (std::thread& t : threads) t.join();
    const auto took = std::chrono::steady_clock::now() - begin;

    EXPECT_EQ(wrapper->RefCount(), 1);
    EXPECT_GT(rendered.load(), 0);
    EXPECT_EQ(wrapper->Release(), 0u);
    EXPECT_EQ(listeners[0].refCount.load(), 1) << "no reference lost or kept";
    EXPECT_EQ(listeners[1].refCount.load(), 1);
    EXPECT_EQ(host->RefCount(), 1);
    host->Release();
    RecordProperty("milliseconds",
                   static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
}

TEST(LeakTest, CreateLoadRenderReleaseCycles) {
    // Every cycle allocates bank data, a song name, mix buffers per chunk
    // and takes references on the host and a listener; LeakSanitizer reports
    // anything left at exit, and the counts show every reference returned.
    BankTree tree;
    const std::string dir = tree.Directory("d");
    tree.Put(dir, "leak.pzi", BankWithSample(RampSample(5000)));
    TempFile song("leak.fmp", MakeSong(SongKind::LineMarkers));
    TempFile tarq("tarq.fmp", MakeSong(SongKind::Tarq));
    CountingListener listener;
    for (int32_t cycle = 0; cycle < kCycles; ++cycle) {
        auto* host = new SubstituteHost();
        host->SetLogFrameCalls(false);
        host->SetTickPeriod(5);
        WriteDirectory(host->WorkArea(), 0, dir);
        host->SetDefinedPpzName("leak.pzi");
        auto* wrapper = new WrappedDriver(host);
        wrapper->setpcmrate(cycle % 2 == 0 ? 44100 : 22050);
        if (cycle % 3 != 0) wrapper->setticklistener(&listener, nullptr);
        ASSERT_EQ(wrapper->load(cycle % 4 == 0 ? tarq.path() : song.path()), 0);
        ASSERT_TRUE(wrapper->Engine().Bank(0).HasData());
        CueNote(host->WorkArea());
        wrapper->start();
        StereoFrame16 frames[100];
        for (int32_t i = 0; i < 4; ++i) wrapper->getpcmdata(frames, 100);
        // A second load of another bank name that is missing: bank 0 freed.
        if (cycle % 5 == 0) {
            host->SetDefinedPpzName("missing.pzi");
            EXPECT_EQ(wrapper->load(song.path()), 6);
        }
        void* ext = nullptr;
        wrapper->QueryInterface(&kExtensionInfoId, &ext);
        static_cast<ExtensionInfo*>(ext)->Release();
        EXPECT_EQ(wrapper->Release(), 0u);
        EXPECT_EQ(host->RefCount(), 1);
        host->Release();
        EXPECT_EQ(listener.refCount.load(), 1);
    }
}

}  // namespace
}  // namespace winfmp::test
