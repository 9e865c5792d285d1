// Bad input and faults through the real WinFMP.dll under the Windows loader,
// against the substitute host: damaged and extreme bank files found through
// the song path, damaged songs and unreadable song files, bad PCM directory
// lists and bank names, hosts that misbehave, and listeners that call back,
// release the object or are replaced many times. Every case must give a
// result code and leave the object usable; playback must stay inside the
// bank's data.
//
// How "inside the data" is seen without a sanitizer: the banks hold only
// bytes at or above 128 (silence or louder), the host writes silent frames,
// and the TARQ driver plays sample s on channel 0 at centre pan. Every mixed
// frame must then be at or above 0 on both sides; a read of other memory
// shows up as a negative value sooner or later.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "boundary_harness.h"
#include "fixtures/host_work_image.h"
#include "fixtures/pcm_bank_files.h"

namespace winfmp::test {
namespace {

constexpr int32_t kFrames = 600;

// An operation's number in the host's call log: its place in the list.
int32_t OpIndex(std::string_view name) {
    static constexpr std::string_view kNames[] = {
#define WINFMP_TEST_NAME(name, Result, params, args, role, exported) #name,
        WINFMP_HOST_OPERATIONS(WINFMP_TEST_NAME)
#undef WINFMP_TEST_NAME
    };
    for (int32_t i = 0; i < static_cast<int32_t>(std::size(kNames)); ++i) {
        if (kNames[i] == name) return i;
    }
    return -1;
}

std::vector<uint8_t> Song(std::string_view text, uint16_t word = 0x10) {
    std::vector<uint8_t> s(static_cast<size_t>(word) + 4 + text.size(), 0);
    s[0] = static_cast<uint8_t>(word);
    s[1] = static_cast<uint8_t>(word >> 8);
    for (size_t i = 0; i < text.size(); ++i) s[static_cast<size_t>(word) + 4 + i] = static_cast<uint8_t>(text[i]);
    return s;
}

const std::vector<uint8_t>& TarqSong() {
    static const std::vector<uint8_t> song = Song("#Title test; using TARQ\r\n");
    return song;
}

// Record 14 plays sample `voice` on channel 0, a new event at every tick;
// records 15 and 16 are off; the directory list as given.
HostWorkImage NoteImage(uint32_t voice, const std::vector<std::string>& directories) {
    HostWorkImage image;
    for (size_t i = 0; i < directories.size(); ++i) image.pcmDirectory(static_cast<int32_t>(i), directories[i]);
    image.high(14).noteFlags(0).note(60).lengthCount(100).gateCount(0).partVolume(16).voice(voice);
    image.high(15).noteFlags(0x08);
    image.high(16).noteFlags(0x08);
    return image;
}

// A wrapper of the process: the DLL loaded beside the host, ticks every 37
// frames, silent host frames.
struct Player {
    LoadedPair pair;
    bool ready = false;

    Player() {
        if (!pair.hostLoaded()) return;
        pair.api().subhost_set_tick_period(37);
        pair.api().subhost_set_log_frame_calls(0);
        ready = pair.Load();
        if (ready) pair.Call("fmp_setpcmrate", {44100});
    }
    SubHostApi& api() { return pair.api(); }
    ScenarioDir& dir() { return pair.dir(); }

    void Image(const HostWorkImage& image) { api().subhost_set_work_image(image.data(), layout::size); }
    int32_t Load2(const std::vector<uint8_t>& song) {
        return static_cast<int32_t>(
            pair.Call("fmp_load2", {Word(song.data()), static_cast<uint32_t>(song.size())}));
    }
    // Starts and renders; gives the frames.
    std::vector<StereoFrame16> Play(int32_t frames = kFrames) {
        pair.Call("fmp_start", {});
        std::vector<StereoFrame16> out(static_cast<size_t>(frames), StereoFrame16{-1, -1});
        pair.Call("fmp_getpcmdata", {Word(out.data()), static_cast<uint32_t>(frames)});
        return out;
    }
};

// Whether every frame is at or above silence; how many are above it.
struct Loudness {
    bool insideData = true;
    int32_t louder = 0;
};
Loudness Measure(const std::vector<StereoFrame16>& frames) {
    Loudness l;
    for (const StereoFrame16& f : frames) {
        if (f.left < 0 || f.right < 0) l.insideData = false;
        if (f.left > 0 || f.right > 0) ++l.louder;
    }
    return l;
}

// ---- Banks ----

TEST(BadBankTest, TruncatedAtEveryLength) {
    // Every prefix of a good file: shorter than the header the bank is
    // refused and the song path reports 6; from the header on it loads
    // (with as much data as the file holds) and plays inside it.
    struct Format {
        const char* name;
        std::vector<uint8_t> file;
        size_t header;
        size_t longest;
    };
    const std::vector<uint8_t> loud(64, 255);
    const Format formats[] = {
        {"B.PZI", BuildPzi({loud, loud}), kPziDataOffset, 2400},
        {"B.PVI", BuildPvi({std::vector<uint8_t>(64, 0x77), std::vector<uint8_t>(32, 0x77)}), kPviDataOffset, 600},
    };
    for (const Format& f : formats) {
        SCOPED_TRACE(f.name);
        ASSERT_GE(f.file.size(), f.longest);
        Player p;
        ASSERT_TRUE(p.ready);
        const std::string dir = p.dir().Subdirectory(std::string("pcm-") + f.name);
        p.Image(NoteImage(0, {dir}));
        p.api().subhost_set_defined_ppz_name(f.name);
        int32_t loaded = 0;
        for (size_t length = 0; length <= f.longest; ++length) {
            // A fresh engine each time: a file whose header equals the
            // bank's would otherwise count as already loaded.
            p.pair.Call("fmp_init", {0});
            p.dir().Write(std::string("pcm-") + f.name + "\\" + f.name,
                          std::vector<uint8_t>(f.file.begin(), f.file.begin() + static_cast<std::ptrdiff_t>(length)));
            const int32_t result = p.Load2(TarqSong());
            ASSERT_EQ(result, length >= f.header ? 0 : 6) << "length " << length;
            // Playing costs a few milliseconds: every length near the
            // header's end, and every 16th elsewhere.
            const bool nearHeader = length + 8 >= f.header && length <= f.header + 40;
            if (!nearHeader && length % 16 != 0) continue;
            const Loudness l = Measure(p.Play(200));
            ASSERT_TRUE(l.insideData) << "length " << length;
            if (result == 0 && length >= f.header + 16) ++loaded;
            if (length == f.longest) {
                EXPECT_GT(l.louder, 0) << "the whole file plays";
            }
        }
        EXPECT_GT(loaded, 0);
    }
}

TEST(BadBankTest, EntriesPastTheDataOrOverlapping) {
    // Each entry is played in turn; the bank's bytes are all loud.
    const std::vector<uint8_t> data(500, 255);
    std::vector<PziEntry> pzi(kFileEntryCount);
    const PziEntry rows[] = {
        {0, 100, kNoLoop, kNoLoop, 16000},              // inside: the control row
        {490, 100, kNoLoop, kNoLoop, 16000},            // runs past the end
        {600, 10, kNoLoop, kNoLoop, 16000},             // starts past the end
        {0, 0xFFFFFFFFu, kNoLoop, kNoLoop, 44100},      // the longest length
        {0xFFFFFFFFu, 0xFFFFFFFFu, kNoLoop, kNoLoop, 44100},
        {100, 300, 50, 400, 16000},                     // overlaps row 0; loop end past it
        {400, 50, 10, 0xFFFE, 16000},                   // loop end past the data
        {10, 50, 40, 20, 16000},                        // loop end before its start
        {0, 500, 499, 500, 65535},                      // a one-byte loop at the very end
    };
    std::copy(std::begin(rows), std::end(rows), pzi.begin());

    std::vector<PviEntry> pvi = {{0, 1}, {1, 2}, {3, 1}, {0, 0xFFFF}, {0xFFFF, 0xFFFF}, {2, 2}};
    struct Bank {
        const char* name;
        std::vector<uint8_t> file;
        uint32_t entries;
    };
    const Bank banks[] = {
        {"E.PZI", BuildPziFile(pzi, data), static_cast<uint32_t>(std::size(rows))},
        {"E.PVI", BuildPviFile(pvi, std::vector<uint8_t>(96, 0x77)), static_cast<uint32_t>(pvi.size())},
    };
    for (const Bank& b : banks) {
        Player p;
        ASSERT_TRUE(p.ready);
        const std::string dir = p.dir().Subdirectory("pcm");
        p.dir().Write(std::string("pcm\\") + b.name, b.file);
        p.api().subhost_set_defined_ppz_name(b.name);
        for (uint32_t voice = 0; voice <= b.entries; ++voice) {  // and one empty entry
            SCOPED_TRACE(std::string(b.name) + " entry " + std::to_string(voice));
            p.Image(NoteImage(voice, {dir}));
            ASSERT_EQ(p.Load2(TarqSong()), 0);
            const Loudness l = Measure(p.Play());
            EXPECT_TRUE(l.insideData);
            if (voice == 0) {
                EXPECT_GT(l.louder, 0) << "the control entry plays";
            }
        }
    }
}

TEST(BadBankTest, BanksOfTheMaximumSize) {
    // Entry tables asking for the most a bank can describe: a PVI whose 128
    // entries each span the whole address range (over 500 MB of samples),
    // which loads with the samples its 4 KB of ADPCM bytes give, and a PZI of
    // 8 MB, which may or may not be had in a 32-bit process. Each gives a
    // result code; the object stays usable for the next load.
    std::vector<PviEntry> widest(kFileEntryCount, PviEntry{0, 0xFFFF});
    const std::vector<uint8_t> big(8 << 20, 200);
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        bool mustLoad;
    };
    const Case cases[] = {
        {"M.PVI", BuildPviFile(widest, std::vector<uint8_t>(4096, 0x77)), true},
        {"M.PZI", BuildPziFile({{0, static_cast<uint32_t>(big.size()), kNoLoop, kNoLoop, 44100},
                                {static_cast<uint32_t>(big.size()) - 1, 0xFFFFFFFFu, 0, 0xFFFF, 44100}},
                               big),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Player p;
        ASSERT_TRUE(p.ready);
        const std::string dir = p.dir().Subdirectory("pcm");
        p.dir().Write(std::string("pcm\\") + c.name, c.file);
        p.dir().Write("pcm\\SMALL.PZI", BuildPzi({std::vector<uint8_t>(300, 255)}));
        p.api().subhost_set_defined_ppz_name(c.name);
        for (uint32_t voice : {0u, 1u}) {
            p.Image(NoteImage(voice, {dir}));
            const int32_t result = p.Load2(TarqSong());
            EXPECT_TRUE(result == 0 || (result == 6 && !c.mustLoad)) << result;
            EXPECT_TRUE(Measure(p.Play(300)).insideData);
        }
        p.api().subhost_set_defined_ppz_name("SMALL.PZI");
        p.Image(NoteImage(0, {dir}));
        EXPECT_EQ(p.Load2(TarqSong()), 0) << "the next load works";
        const Loudness l = Measure(p.Play());
        EXPECT_TRUE(l.insideData);
        EXPECT_GT(l.louder, 0);
    }
}

// ---- Songs ----

// A wrapper from the factory export, for what the exports do not show (the
// detected kind).
struct Created {
    HostDriver* driver = nullptr;
    ExtensionInfo* info = nullptr;
    explicit Created(LoadedPair& pair) {
        void* out = nullptr;
        const uint32_t r = pair.Call("fmp_CoCreateInstance",
                                     {Word(&kHostDriverClassId), 0, 7, Word(&kHostDriverId), Word(&out)});
        if (r != 0 || out == nullptr) return;
        driver = static_cast<HostDriver*>(out);
        void* ext = nullptr;
        if (driver->QueryInterface(&kExtensionInfoId, &ext) == 0) {
            info = static_cast<ExtensionInfo*>(ext);
            info->Release();  // borrowed: the driver's reference keeps the object
        }
    }
    ~Created() {
        if (driver != nullptr) driver->Release();
    }
    Created(const Created&) = delete;
    Created& operator=(const Created&) = delete;
};

TEST(BadSongTest, SongDataOfAnyShape) {
    // The host takes every song here (its load2 gives 0); the drivers must
    // look only inside the bytes they are given.
    const std::vector<uint8_t> tarq = TarqSong();
    std::vector<uint8_t> pastEnd = Song("using TARQ", 0x10);
    pastEnd[0] = 0xF0;  // the text region starts past the end
    pastEnd[1] = 0xFF;
    std::vector<uint8_t> atEnd(24, 0);
    atEnd[0] = 20;  // the text region starts exactly at the end
    const uint8_t one[1] = {0x10};
    const uint8_t two[2] = {0x10, 0x00};
    struct Case {
        const char* name;
        const uint8_t* data;
        int32_t size;
        int32_t kind;
    };
    const Case cases[] = {
        {"a TARQ song (control)", tarq.data(), static_cast<int32_t>(tarq.size()), 9},
        {"size 0", tarq.data(), 0, 0},
        {"size 1", one, 1, 0},
        {"size 2", two, 2, 0},
        {"no data, size 0", nullptr, 0, 0},
        {"no data, size 64", nullptr, 64, 0},
        {"negative size", tarq.data(), -1, 0},
        {"most negative size", tarq.data(), INT32_MIN, 0},
        {"header word past the end", pastEnd.data(), static_cast<int32_t>(pastEnd.size()), 0},
        {"text region at the very end", atEnd.data(), static_cast<int32_t>(atEnd.size()), 0},
        {"TARQ text cut by the size", tarq.data(), 20 + 8, 0},
    };
    Player p;
    ASSERT_TRUE(p.ready);
    Created created(p.pair);
    ASSERT_NE(created.info, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(p.pair.Call("fmp_load2", {Word(c.data), static_cast<uint32_t>(c.size)}), 0u);
        EXPECT_EQ(created.driver->load2(c.data, c.size), 0);
        EXPECT_EQ(created.info->getdetectedkind(), c.kind);
        EXPECT_TRUE(Measure(p.Play(100)).insideData);
    }
}

TEST(BadSongTest, SongFilesThatCannotBeRead) {
    // Result 1, the host not asked, the earlier song's name kept.
    Player p;
    ASSERT_TRUE(p.ready);
    const std::string good = p.dir().Write("good.opi", TarqSong());
    const std::string locked = p.dir().Write("locked.opi", TarqSong());
    const std::string folder = p.dir().Subdirectory("folder.opi");
    const std::string empty = p.dir().Write("empty.opi", {});
    ASSERT_EQ(p.pair.Call("fmp_load", {Word(good.c_str())}), 0u);
    // Held open by another handle that shares nothing.
    HANDLE holder = CreateFileA(locked.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    const std::string missing = p.dir().File("missing.opi");
    const std::string tooLong = p.dir().File(std::string(400, 'x') + ".opi");
    struct Case {
        const char* name;
        const char* path;
        uint32_t result;
    };
    const Case cases[] = {
        {"missing", missing.c_str(), 1},
        {"a directory", folder.c_str(), 1},
        {"held without sharing", locked.c_str(), 1},
        {"a path longer than MAX_PATH", tooLong.c_str(), 1},
        {"an empty path", "", 1},
        {"no path", nullptr, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t before = p.api().subhost_latest_count_of(OpIndex("load2"));
        EXPECT_EQ(p.pair.Call("fmp_load", {Word(c.path)}), c.result);
        EXPECT_EQ(p.api().subhost_latest_count_of(OpIndex("load2")), before)
            << "the host was not asked";
        char name[MAX_PATH * 2] = {};
        p.pair.Call("fmp_getmusicfilename", {Word(name)});
        EXPECT_EQ(std::string(name), good);
    }
    CloseHandle(holder);
    EXPECT_EQ(p.pair.Call("fmp_load", {Word(empty.c_str())}), 0u) << "an empty file is a song of size 0";
    EXPECT_EQ(p.pair.Call("fmp_load", {Word(locked.c_str())}), 0u) << "readable once let go";
}

// ---- PCM directories and bank names ----

TEST(BadDirectoryTest, ListsAndNames) {
    // The directory list as the host's work area holds it, and the name the
    // song gives: result 0 when the bank was found (or none named), 6 when not.
    struct Case {
        const char* name;
        // The entries: "@" is the directory holding the banks, "!" one
        // holding a folder of the bank's name, anything else is written raw
        // (a 260-byte entry has no NUL).
        std::vector<std::string> entries;
        std::string bank;
        int32_t result;
        bool plays;
    };
    const std::string full(layout::pcmDirectoryLength, 'q');
    std::vector<std::string> allFull(layout::pcmDirectoryCount, full);
    std::vector<std::string> fullThenOurs = {full, "@"};
    std::vector<std::string> missingThenOurs(63, "C:\\no\\such\\dir");
    missingThenOurs.push_back("@");
    const Case cases[] = {
        {"bank in the listed directory (control)", {"@"}, "B.PZI", 0, true},
        {"empty list", {}, "B.PZI", 6, false},
        {"an entry of 260 bytes without NUL, then ours", fullThenOurs, "B.PZI", 0, true},
        {"64 entries of 260 bytes, no NUL anywhere", allFull, "B.PZI", 6, false},
        {"ours as the 64th entry", missingThenOurs, "B.PZI", 0, true},
        {"the name is a folder", {"!"}, "B.PZI", 6, false},
        {"no name: nothing to load", {"@"}, "", 0, false},
        {"a name of 16 bytes", {"@"}, "SIXTEEN_BYTE.PZI", 0, true},
        {"a name of 16 bytes, not there", {"@"}, "SIXTEEN_BYTE.PVI", 6, false},
        {"a name with a format directive", {"@"}, "%s%n%x.PZI", 6, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Player p;
        ASSERT_TRUE(p.ready);
        const std::string ours = p.dir().Subdirectory("pcm");
        const std::string folders = p.dir().Subdirectory("folders");
        p.dir().Subdirectory("folders\\B.PZI");
        const std::vector<uint8_t> bank = BuildPzi({std::vector<uint8_t>(300, 255)});
        p.dir().Write("pcm\\B.PZI", bank);
        p.dir().Write("pcm\\SIXTEEN_BYTE.PZI", bank);
        HostWorkImage image = NoteImage(0, {});
        for (size_t i = 0; i < c.entries.size(); ++i) {
            const std::string& e = c.entries[i];
            const std::string path = e == "@" ? ours : e == "!" ? folders : e;
            // Raw: the image builder would add a NUL, which a full entry lacks.
            std::memcpy(image.data() + layout::pcmDirectoriesOffset + layout::pcmDirectoryLength * i,
                        path.data(), std::min<size_t>(path.size(), layout::pcmDirectoryLength));
        }
        p.Image(image);
        p.api().subhost_set_defined_ppz_name(c.bank.c_str());
        EXPECT_EQ(p.Load2(TarqSong()), c.result);
        const Loudness l = Measure(p.Play());
        EXPECT_TRUE(l.insideData);
        EXPECT_EQ(l.louder > 0, c.plays);
    }
}

// ---- Hosts that misbehave ----

TEST(BadHostTest, NoWorkAreaAFailedFactoryAMovingWorkArea) {
    struct Case {
        const char* name;
        bool workPresent;
        int32_t factoryResult;
        int32_t rotation;
        uint32_t loadResult;
        bool plays;
    };
    const Case cases[] = {
        {"a good host (control)", true, 0, 0, 0, true},
        {"no work area", false, 0, 0, 0, false},
        {"the factory fails at attach", true, static_cast<int32_t>(0x80004005u), 0, 1, false},
        {"a different work area at every call", true, 0, 3, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoadedPair pair;
        ASSERT_TRUE(pair.hostLoaded());
        SubHostApi& api = pair.api();
        api.subhost_set_factory_result(c.factoryResult);
        api.subhost_set_tick_period(37);
        api.subhost_set_frame_value(0, 0);
        const std::string dir = pair.dir().Subdirectory("pcm");
        pair.dir().Write("pcm\\B.PZI", BuildPzi({std::vector<uint8_t>(300, 255)}));
        ASSERT_TRUE(pair.Load()) << "attach succeeds, with a message when the factory failed";
        const HostWorkImage image = NoteImage(0, {dir});
        api.subhost_set_work_image(image.data(), layout::size);
        api.subhost_set_work_present(c.workPresent ? 1 : 0);
        api.subhost_set_defined_ppz_name("B.PZI");
        api.subhost_set_work_rotation(c.rotation);
        pair.Call("fmp_setpcmrate", {44100});
        const std::vector<uint8_t>& song = TarqSong();
        EXPECT_EQ(pair.Call("fmp_load2", {Word(song.data()), static_cast<uint32_t>(song.size())}), c.loadResult);
        pair.Call("fmp_start", {});
        std::vector<StereoFrame16> out(kFrames, StereoFrame16{-7, -7});
        pair.Call("fmp_getpcmdata", {Word(out.data()), kFrames});
        const Loudness l = Measure(out);
        EXPECT_TRUE(l.insideData) << "every frame written, none below silence";
        EXPECT_EQ(l.louder > 0, c.plays);
        if (c.factoryResult < 0) {
            EXPECT_EQ(pair.Call("fmp_getworks", {}), 0u);
            EXPECT_EQ(pair.Call("fmp_init", {0}) & 0xFF, 0u);
        }
        api.subhost_set_work_rotation(0);
    }
}

// ---- Listeners ----

class Listener final : public TickListener {
public:
    using Action = void (*)(Listener&);
    int32_t WINFMP_STDCALL QueryInterface(const Guid*, void** out) override {
        if (out != nullptr) *out = nullptr;
        return kResultNoInterface;
    }
    uint32_t WINFMP_STDCALL AddRef() override { return static_cast<uint32_t>(++refCount); }
    uint32_t WINFMP_STDCALL Release() override {
        --refCount;
        lowest = std::min(lowest, refCount);
        // Back to the test's own reference: no object holds it any more.
        if (refCount == 1 && owned != nullptr) {
            HostDriver* last = owned;
            owned = nullptr;
            last->Release();
        }
        return static_cast<uint32_t>(refCount);
    }
    int32_t WINFMP_STDCALL onrendered(int32_t, StereoFrame16*, int32_t count) override {
        ++calls;
        frames += count;
        if (action != nullptr && depth == 0) {
            ++depth;
            action(*this);
            --depth;
        }
        return 0;
    }
    int32_t refCount = 1;
    int32_t lowest = 1;
    int32_t calls = 0;
    int64_t frames = 0;
    int32_t depth = 0;
    Action action = nullptr;
    HostDriver* driver = nullptr;  // the object it calls back
    ExtensionInfo* info = nullptr;
    HostDriver* owned = nullptr;   // a reference it gives back once no object holds it
    Listener* next = nullptr;
};

TEST(ListenerTest, CallbacksIntoTheObjectAndItsLastRelease) {
    struct Case {
        const char* name;
        Listener::Action action;
        bool ownsTheObject;
    };
    const Case cases[] = {
        {"calls back into the object from onrendered",
         [](Listener& l) {
             l.driver->getpos();
             StereoFrame16 nested[3];
             l.driver->getpcmdata(nested, 3);
             l.info->setdrivermask(l.info->getdrivermask());
             void* out = nullptr;
             if (l.driver->QueryInterface(&kHostDriverId, &out) == 0) static_cast<HostDriver*>(out)->Release();
         },
         false},
        {"releases the object's last reference from onrendered",
         [](Listener& l) {
             if (l.owned == nullptr) return;
             HostDriver* last = l.owned;
             l.owned = nullptr;
             last->Release();
         },
         true},
        {"replaces itself from onrendered while holding the last reference",
         [](Listener& l) { l.info->setticklistener(l.next, nullptr); },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoadedPair pair;
        ASSERT_TRUE(pair.hostLoaded());
        pair.api().subhost_set_tick_period(20);
        ASSERT_TRUE(pair.Load());
        auto* created = new Created(pair);
        ASSERT_NE(created->info, nullptr);
        Listener next;
        Listener listener;
        listener.action = c.action;
        listener.driver = created->driver;
        listener.info = created->info;
        listener.next = &next;
        ASSERT_EQ(created->info->setticklistener(&listener, nullptr), kResultNotImplemented);
        // The creation reference goes to the test, or to the listener: then
        // the object lives while the listener is registered.
        HostDriver* driver = created->driver;
        created->driver = nullptr;
        delete created;
        if (c.ownsTheObject) listener.owned = driver;
        EXPECT_EQ(pair.api().subhost_live_objects(), 2);
        std::vector<StereoFrame16> out(200);
        driver->getpcmdata(out.data(), 200);
        EXPECT_GE(listener.calls + next.calls, 2) << "told at every tick, by whichever is registered";
        if (c.ownsTheObject) {
            EXPECT_EQ(listener.owned, nullptr) << "the listener gave its reference back";
            EXPECT_EQ(pair.api().subhost_live_objects(), 1) << "the object and its host are gone";
        } else {
            EXPECT_EQ(driver->Release(), 0u);
        }
        EXPECT_EQ(listener.refCount, 1) << "every reference the object took came back";
        EXPECT_EQ(listener.lowest, 1) << "never released more than taken";
        EXPECT_EQ(next.refCount, 1) << "the replacement's reference went with the object";
        EXPECT_EQ(next.lowest, 1);
    }
}

TEST(ListenerTest, RegisteredAndReplacedManyTimes) {
    LoadedPair pair;
    ASSERT_TRUE(pair.hostLoaded());
    pair.api().subhost_set_tick_period(5);
    ASSERT_TRUE(pair.Load());
    Created created(pair);
    ASSERT_NE(created.info, nullptr);
    Listener a;
    Listener b;
    StereoFrame16 out[16];
    for (int32_t i = 0; i < 5000; ++i) {
        Listener& l = i % 2 == 0 ? a : b;
        TickListener* previous = nullptr;
        ASSERT_EQ(created.info->setticklistener(&l, i % 3 == 0 ? &previous : nullptr), kResultNotImplemented);
        if (previous != nullptr) previous->Release();
        if (i % 50 == 0) created.driver->getpcmdata(out, 16);
        ASSERT_EQ((i % 2 == 0 ? b : a).refCount, 1) << "replacement " << i << ": the old one given back";
    }
    // The same listener again, with itself as the one replaced.
    ASSERT_EQ(created.info->setticklistener(&b, nullptr), kResultNotImplemented);
    EXPECT_EQ(b.refCount, 2);
    EXPECT_EQ(created.driver->Release(), 0u);
    created.driver = nullptr;
    EXPECT_EQ(a.refCount, 1);
    EXPECT_EQ(b.refCount, 1);
    EXPECT_EQ(a.lowest, 1) << "never released below the test's own reference";
    EXPECT_EQ(b.lowest, 1);
    EXPECT_GT(a.calls + b.calls, 0);
}

}  // namespace
}  // namespace winfmp::test
