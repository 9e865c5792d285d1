// Song loading: load from real files, load2, the song file name, the host's
// accepted and refused results, the bank search across the host's PCM
// directories, and the choice of extension driver.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#if defined(__linux__)
#include <sys/inotify.h>
#include <unistd.h>
#endif

#include "common/files.h"
#include "fixtures/host_work_image.h"
#include "wrapper/wrapper_rig.h"

namespace winfmp::test {
namespace {

namespace layout = host_work_layout;

// Joins parts by appending (GCC 12's -Wrestrict misreads "a" + std::string
// at -O3, the Win32 build's level).
std::string Join(std::initializer_list<std::string> parts) {
    std::string out;
    for (const std::string& p : parts) out.append(p);
    return out;
}

std::string MusicFileName(WrappedDriver* w) {
    char buffer[1024];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(w->getmusicfilename(buffer), buffer);
    return buffer;
}

TEST(LoadTest, MissingFileGivesOneAndCallsNoHost) {
    WrapperRig rig;
    rig.host->ClearCalls();
    EXPECT_EQ(rig.primary()->load(Join({TempDirectory(), "/no-such-song.fmp"}).c_str()), 1);
    EXPECT_TRUE(rig.host->Calls().empty());
    EXPECT_EQ(MusicFileName(rig.wrapper), "");
}

TEST(LoadTest, EmptyFileReachesTheHostWithSizeZero) {
    WrapperRig rig;
    TempFile song("empty.fmp", {});
    rig.host->ClearCalls();
    EXPECT_EQ(rig.primary()->load(song.path()), 0);
    const auto calls = rig.CallsOf(HostOp::load2);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args[1], 0u);
    EXPECT_EQ(MusicFileName(rig.wrapper), song.path()) << "the load completed";
    EXPECT_EQ(rig.CallsOf(HostOp::load).size(), 0u) << "the host's load is never called";
}

TEST(LoadTest, FileBytesReachTheHostAndTheDrivers) {
    WrapperRig rig;
    const std::vector<uint8_t> bytes = MakeSong(SongKind::Tarq);
    TempFile song("tarq.fmp", bytes);
    EXPECT_EQ(rig.primary()->load(song.path()), 0);
    EXPECT_EQ(rig.host->LastSong(), bytes);
    EXPECT_EQ(rig.wrapper->SelectedDriver(), &rig.wrapper->Tarq());
    EXPECT_EQ(rig.extension()->getdetectedkind(), 9);
}

TEST(Load2Test, PassesTheCallersBytes) {
    WrapperRig rig;
    const std::vector<uint8_t> bytes = MakeSong(SongKind::LineMarkers);
    rig.host->ClearCalls();
    EXPECT_EQ(rig.primary()->load2(bytes.data(), static_cast<int32_t>(bytes.size())), 0);
    const auto calls = rig.CallsOf(HostOp::load2);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args[0], reinterpret_cast<HostValue>(bytes.data()));
    EXPECT_EQ(calls[0].args[1], bytes.size());
    EXPECT_EQ(rig.extension()->getdetectedkind(), 3);
    // fgetdefinedppzfilename(name, 0, 0).
    const auto ppz = rig.CallsOf(HostOp::fgetdefinedppzfilename);
    ASSERT_EQ(ppz.size(), 1u);
    EXPECT_NE(ppz[0].args[0], 0u);
    EXPECT_EQ(ppz[0].args[1], 0u);
    EXPECT_EQ(ppz[0].args[2], 0u);
}

// The song file name and the selection through a sequence of loads.
TEST(MusicFileNameTest, StateTable) {
    BankTree tree;
    WrapperRig rig;
    const std::string dir = tree.Directory("pcm");
    tree.Put(dir, "song.pzi", BankWithSample(std::vector<uint8_t>(64, 100)));
    TempFile tarq("tarq.fmp", MakeSong(SongKind::Tarq));
    TempFile line("line.fmp", MakeSong(SongKind::LineMarkers));
    TempFile plain("plain.fmp", MakeSong(SongKind::Neither));
    const std::string missing = Join({TempDirectory(), "/missing.fmp"});
    const std::vector<uint8_t> lineBytes = MakeSong(SongKind::LineMarkers);

    enum How { ByName, InMemory };
    struct Step {
        const char* name;
        How how;
        const char* path;
        int32_t hostResult;
        bool bankPresent;  // the song names song.pzi and dir holds it (else names a missing file)
        int32_t result;
        std::string fileName;
        int32_t kind;
    };
    const Step steps[] = {
        {"complete load by name", ByName, tarq.path(), 0, true, 0, tarq.path(), 9},
        {"load2 empties the name", InMemory, nullptr, 0, true, 0, "", 3},
        {"by name, host 16", ByName, line.path(), 16, true, 16, line.path(), 3},
        {"missing file: 1, nothing changes", ByName, missing.c_str(), 0, true, 1, line.path(), 3},
        {"host refuses: its code, nothing changes", ByName, tarq.path(), 5, true, 5, line.path(), 3},
        // The host holds the new song: selection and name follow it.
        {"bank not found: 6, the new song's name and driver", ByName, tarq.path(), 0, false, 6, tarq.path(), 9},
        {"bank not found via load2: 6, the name emptied", InMemory, nullptr, 13, false, 6, "", 3},
        {"by name again, complete", ByName, line.path(), 0, true, 0, line.path(), 3},
        {"by name, host 13, no driver", ByName, plain.path(), 13, true, 13, plain.path(), 0},
        {"load2 refused keeps the name", InMemory, nullptr, 2, true, 2, plain.path(), 0},
        {"load2 complete", InMemory, nullptr, 0, true, 0, "", 3},
    };
    EXPECT_EQ(MusicFileName(rig.wrapper), "") << "before any load";
    WriteDirectory(rig.work(), 0, dir);
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        rig.host->SetLoad2Result(s.hostResult);
        rig.host->SetDefinedPpzName(s.bankPresent ? "song.pzi" : "absent.pzi");
        const int32_t got = s.how == ByName
                                ? rig.primary()->load(s.path)
                                : rig.primary()->load2(lineBytes.data(), static_cast<int32_t>(lineBytes.size()));
        EXPECT_EQ(got, s.result);
        EXPECT_EQ(MusicFileName(rig.wrapper), s.fileName);
        EXPECT_EQ(rig.extension()->getdetectedkind(), s.kind);
        const SongExtension* expected = s.kind == 9   ? static_cast<const SongExtension*>(&rig.wrapper->Tarq())
                                        : s.kind == 3 ? &rig.wrapper->LineMarker()
                                                      : nullptr;
        EXPECT_EQ(rig.wrapper->SelectedDriver(), expected);
    }
}

TEST(HostResultTest, AcceptedAndRefused) {
    struct Case {
        int32_t hostResult;
        bool accepted;
    };
    const Case cases[] = {
        {0, true},   {13, true},  {16, true},  {1, false},  {2, false},          {6, false},
        {12, false}, {14, false}, {15, false}, {17, false}, {-1, false},         {0x7FFFFFFF, false},
        {static_cast<int32_t>(0x80000000u), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hostResult);
        BankTree tree;
        WrapperRig rig;
        const std::string dir = tree.Directory("d");
        tree.Put(dir, "first.pzi", BankWithSample(std::vector<uint8_t>(32, 1), 1));
        tree.Put(dir, "second.pzi", BankWithSample(std::vector<uint8_t>(32, 2), 2));
        WriteDirectory(rig.work(), 0, dir);
        // A first, complete load: TARQ selected, first.pzi in bank 0.
        rig.host->SetDefinedPpzName("first.pzi");
        TempFile first("first.fmp", MakeSong(SongKind::Tarq));
        ASSERT_EQ(rig.primary()->load(first.path()), 0);
        ASSERT_EQ(rig.wrapper->Engine().Bank(0).headerImage[4], 1);

        // The second song: line markers, second.pzi.
        rig.host->SetDefinedPpzName("second.pzi");
        rig.host->SetLoad2Result(c.hostResult);
        rig.host->ClearCalls();
        TempFile second("second.fmp", MakeSong(SongKind::LineMarkers));
        EXPECT_EQ(rig.primary()->load(second.path()), c.hostResult) << "passed back unchanged";
        EXPECT_EQ(rig.CallsOf(HostOp::fgetdefinedppzfilename).size(), c.accepted ? 1u : 0u);
        EXPECT_EQ(rig.CallsOf(HostOp::getworks).size(), c.accepted ? 1u : 0u);
        EXPECT_EQ(rig.wrapper->Engine().Bank(0).headerImage[4], c.accepted ? 2 : 1);
        EXPECT_EQ(rig.extension()->getdetectedkind(), c.accepted ? 3 : 9) << "Detect ran only if accepted";
        EXPECT_EQ(MusicFileName(rig.wrapper), c.accepted ? second.path() : first.path());
    }
}

TEST(HostResultTest, DefinedNameResultOrEmptyNameLoadsNothing) {
    struct Case {
        const char* name;
        int32_t ppzResult;
        std::string ppzName;
        bool workPresent;
    };
    const Case cases[] = {
        {"fgetdefinedppzfilename fails", 4, "other.pzi", true},
        {"the song names no file", 0, "", true},
        {"the host gives no work area", 0, "other.pzi", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BankTree tree;
        WrapperRig rig;
        const std::string dir = tree.Directory("d");
        tree.Put(dir, "first.pzi", BankWithSample(std::vector<uint8_t>(32, 1), 1));
        tree.Put(dir, "other.pzi", BankWithSample(std::vector<uint8_t>(32, 2), 2));
        WriteDirectory(rig.work(), 0, dir);
        rig.host->SetDefinedPpzName("first.pzi");
        ASSERT_EQ(rig.LoadSong(SongKind::Neither), 0);
        rig.host->SetDefinedPpzName(c.ppzName);
        rig.host->SetDefinedPpzResult(c.ppzResult);
        rig.host->SetWorkPresent(c.workPresent);
        EXPECT_EQ(rig.LoadSong(SongKind::Tarq), 0) << "the load completes";
        EXPECT_EQ(rig.wrapper->Engine().Bank(0).headerImage[4], 1) << "bank 0 keeps the previous bank";
        EXPECT_EQ(rig.extension()->getdetectedkind(), 9);
    }
}

// The bank search across pcmDirectories.
struct SearchRig : WrapperRig {
    BankTree tree;
    std::vector<std::string> dirs;

    // n directories, entries 0..n-1 of the list.
    void MakeDirectories(int32_t n) {
        for (int32_t i = 0; i < n; ++i) {
            dirs.push_back(tree.Directory(Join({"d", std::to_string(i)})));
            WriteDirectory(work(), i, dirs.back());
        }
    }
};

TEST(BankSearchTest, FileOnlyInTheThirdOfThree) {
    SearchRig rig;
    rig.MakeDirectories(3);
    rig.tree.Put(rig.dirs[2], "bank.pzi", BankWithSample(std::vector<uint8_t>(100, 7), 3));
    // Bank 0 holds another bank first, under another name in the first directory.
    rig.tree.Put(rig.dirs[0], "old.pzi", BankWithSample(std::vector<uint8_t>(50, 9), 9));
    rig.host->SetDefinedPpzName("old.pzi");
    ASSERT_EQ(rig.LoadSong(SongKind::Neither), 0);
    ASSERT_EQ(rig.wrapper->Engine().Bank(0).headerImage[4], 9);

    rig.host->SetDefinedPpzName("bank.pzi");
    EXPECT_EQ(rig.LoadSong(SongKind::Tarq), 0);
    const PcmBank& bank = rig.wrapper->Engine().Bank(0);
    EXPECT_EQ(bank.headerImage[4], 3);
    EXPECT_EQ(bank.dataSize, 100);
    EXPECT_EQ(rig.extension()->getdetectedkind(), 9);
}

TEST(BankSearchTest, EmptyListGivesSixWithoutAttemptAndEmptiesBankZero) {
    SearchRig rig;
    rig.MakeDirectories(1);
    rig.tree.Put(rig.dirs[0], "a.pzi", BankWithSample(std::vector<uint8_t>(50, 9), 9));
    rig.host->SetDefinedPpzName("a.pzi");
    TempFile song("s.fmp", MakeSong(SongKind::Tarq));
    ASSERT_EQ(rig.primary()->load(song.path()), 0);
    ClearDirectories(rig.work());
    rig.host->SetDefinedPpzName("a.pzi");
    EXPECT_EQ(rig.LoadSong(SongKind::LineMarkers), 6);
    EXPECT_FALSE(rig.wrapper->Engine().Bank(0).HasData()) << "no attempt, but the old song's bank is gone";
    EXPECT_EQ(rig.extension()->getdetectedkind(), 3) << "the selection of the song the host holds";
    EXPECT_EQ(MusicFileName(rig.wrapper), "");
}

TEST(BankSearchTest, NotFoundEmptiesBankZero) {
    SearchRig rig;
    rig.MakeDirectories(2);
    rig.tree.Put(rig.dirs[0], "a.pzi", BankWithSample(std::vector<uint8_t>(50, 9), 9));
    rig.host->SetDefinedPpzName("a.pzi");
    ASSERT_EQ(rig.LoadSong(SongKind::Tarq), 0);
    rig.host->SetDefinedPpzName("b.pzi");
    EXPECT_EQ(rig.LoadSong(SongKind::LineMarkers), 6);
    EXPECT_FALSE(rig.wrapper->Engine().Bank(0).HasData());
    EXPECT_EQ(rig.extension()->getdetectedkind(), 3);
}

// A TARQ song with its bank, then a song whose bank is missing: the new
// song's driver plays its own part records against an empty bank, so its PCM
// parts are silent, and none of the old song's samples is heard.
TEST(BankSearchTest, AfterSixNothingOfTheEarlierSongPlays) {
    struct Case {
        const char* name;
        SongKind next;
        bool clearList;  // the new song's search makes no attempt at all
    };
    const Case cases[] = {
        {"line-marker song, bank missing", SongKind::LineMarkers, false},
        {"line-marker song, empty directory list", SongKind::LineMarkers, true},
        {"TARQ song, bank missing", SongKind::Tarq, false},
        {"song for no driver, bank missing", SongKind::Neither, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        SearchRig rig;
        rig.MakeDirectories(1);
        rig.tree.Put(rig.dirs[0], "a.pzi", BankWithSample(std::vector<uint8_t>(40000, 250), 0));
        rig.host->SetDefinedPpzName("a.pzi");
        ASSERT_EQ(rig.LoadSong(SongKind::Tarq), 0);
        rig.host->SetFrameValue(0, 0);
        // Every part of both drivers' records plays sample 0 from the start.
        for (int32_t r : {3, 4, 5}) {
            LowPartImage(rig.work() + host_work_layout::PartRecordOffset(r))
                .pcmRoute(0xFF).note(48).newNote(0x8000).lengthCount(100).partVolume(0).voice(0);
        }
        rig.primary()->start();
        std::vector<StereoFrame16> frames(400);
        rig.primary()->getpcmdata(frames.data(), 400);
        ASSERT_TRUE(std::any_of(frames.begin(), frames.end(), [](const StereoFrame16& f) { return f.left != 0; }))
            << "the first song's PCM parts are heard";

        if (k.clearList) ClearDirectories(rig.work());
        rig.host->SetDefinedPpzName("missing.pzi");
        EXPECT_EQ(rig.LoadSong(k.next), 6);
        const SongExtension* expected = k.next == SongKind::Tarq          ? static_cast<const SongExtension*>(&rig.wrapper->Tarq())
                                        : k.next == SongKind::LineMarkers ? &rig.wrapper->LineMarker()
                                                                          : nullptr;
        EXPECT_EQ(rig.wrapper->SelectedDriver(), expected);
        EXPECT_FALSE(rig.wrapper->Engine().Bank(0).HasData());
        rig.primary()->start();
        rig.host->SetTickPeriod(100);
        rig.primary()->getpcmdata(frames.data(), 400);
        for (const StereoFrame16& f : frames) ASSERT_EQ(f, (StereoFrame16{0, 0})) << "no PCM output";
        for (int32_t c = 0; c < 8; ++c) EXPECT_EQ(rig.wrapper->Engine().Channel(c).playing, 0) << c;
    }
}

TEST(BankSearchTest, RefusedFileDoesNotEndTheSearch) {
    SearchRig rig;
    rig.MakeDirectories(3);
    rig.tree.Put(rig.dirs[0], "bank.pzi", std::vector<uint8_t>(3000, 'X'));  // wrong magic
    rig.tree.Put(rig.dirs[1], "bank.pzi", {});                              // empty
    rig.tree.Put(rig.dirs[2], "bank.pzi", BankWithSample(std::vector<uint8_t>(10, 5), 4));
    rig.host->SetDefinedPpzName("bank.pzi");
    EXPECT_EQ(rig.LoadSong(SongKind::Neither), 0);
    EXPECT_EQ(rig.wrapper->Engine().Bank(0).headerImage[4], 4);
}

#if defined(__linux__)
// Opens of files directly inside a directory, counted through inotify.
class OpenCounter {
public:
    explicit OpenCounter(const std::string& dir) {
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ >= 0) inotify_add_watch(fd_, dir.c_str(), IN_OPEN);
    }
    ~OpenCounter() {
        if (fd_ >= 0) close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    // Opens since the last call of files whose name ends with suffix.
    int32_t Take(const std::string& suffix) {
        int32_t n = 0;
        alignas(inotify_event) char buffer[65536];
        for (;;) {
            const ssize_t got = read(fd_, buffer, sizeof buffer);
            if (got <= 0) break;
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                const std::string name = event->len > 0 ? event->name : "";
                if ((event->mask & IN_OPEN) != 0 && name.size() >= suffix.size() &&
                    name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
                    ++n;
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return n;
    }

private:
    int fd_ = -1;
};
#endif

TEST(BankSearchTest, SixtyFourDirectoriesNoneHoldingIt) {
    // Natively each "dN\bank.pzi" is a file beside the directories, so one
    // watch on the tree's base sees every open. Each directory holds a file
    // of the name that LoadBank refuses (wrong magic): every attempt opens it,
    // and none ends the search. A 65th entry past the list, holding a good
    // bank, must never be read: the work area is made longer to hold it.
    for (bool refusedFiles : {false, true}) {
        SCOPED_TRACE(refusedFiles);
        SearchRig rig;
        rig.host->SetWorkSize(layout::size + layout::pcmDirectoryLength);
        rig.MakeDirectories(64);
        const std::string extra = rig.tree.Directory("d64");
        WriteDirectory(rig.work(), 64, extra);  // the 65th entry, beyond the list
        rig.tree.Put(extra, "bank.pzi", BankWithSample(std::vector<uint8_t>(10, 5), 4));
        if (refusedFiles) {
            for (const std::string& d : rig.dirs) rig.tree.Put(d, "bank.pzi", std::vector<uint8_t>(2400, 'X'));
        }
#if defined(__linux__)
        OpenCounter opens(rig.tree.base());
        ASSERT_TRUE(opens.ok());
#endif
        rig.host->SetDefinedPpzName("bank.pzi");
        EXPECT_EQ(rig.LoadSong(SongKind::Tarq), 6);
        EXPECT_FALSE(rig.wrapper->Engine().Bank(0).HasData()) << "the 65th entry was not read";
        EXPECT_EQ(rig.extension()->getdetectedkind(), 9) << "the song the host holds is selected";
#if defined(__linux__)
        EXPECT_EQ(opens.Take("\\bank.pzi"), refusedFiles ? 64 : 0) << "exactly 64 attempts";
#endif
    }
}

TEST(BankSearchTest, FileInTheSixtyFourthDirectory) {
    SearchRig rig;
    rig.MakeDirectories(64);
    rig.tree.Put(rig.dirs[63], "bank.pzi", BankWithSample(std::vector<uint8_t>(10, 5), 4));
    rig.host->SetDefinedPpzName("bank.pzi");
    EXPECT_EQ(rig.LoadSong(SongKind::Tarq), 0);
    EXPECT_EQ(rig.wrapper->Engine().Bank(0).headerImage[4], 4);
}

TEST(BankSearchTest, SameSongTwice) {
    // The second load with the file in the first directory: LoadBank finds
    // the same header (result 3) and does not read the file again, so new
    // sample bytes behind an unchanged header are not seen. With the file in
    // the second directory the failed first attempt empties bank 0 and the
    // file is read again.
    for (int32_t where : {0, 1}) {
        SCOPED_TRACE(where);
        SearchRig rig;
        rig.MakeDirectories(2);
        const std::string path =
            rig.tree.Put(rig.dirs[static_cast<size_t>(where)], "same.pzi", BankWithSample(std::vector<uint8_t>(20, 50), 6));
        rig.host->SetDefinedPpzName("same.pzi");
        ASSERT_EQ(rig.LoadSong(SongKind::Tarq), 0);
        const uint8_t* before = rig.wrapper->Engine().Bank(0).sampleData.get();
        ASSERT_NE(before, nullptr);
        ASSERT_EQ(before[0], 50);
        std::string error;
        ASSERT_TRUE(tools::WriteFileAtomically(path, BankWithSample(std::vector<uint8_t>(20, 60), 6), error)) << error;
        EXPECT_EQ(rig.LoadSong(SongKind::Tarq), 0);
        const PcmBank& bank = rig.wrapper->Engine().Bank(0);
        ASSERT_TRUE(bank.HasData());
        EXPECT_EQ(bank.sampleData[0], where == 0 ? 50 : 60);
    }
}

// A long directory path of exactly length bytes, made of components short
// enough for every file system; created.
std::string LongDirectory(const BankTree& tree, size_t length) {
    std::string path = tree.Directory("long");
    while (path.size() + 1 < length) {
        const size_t room = length - path.size() - 1;
        path.append("/").append(std::min<size_t>(room, 100), 'L');
    }
    std::filesystem::create_directories(path);
    EXPECT_EQ(path.size(), length);
    return path;
}

TEST(BankSearchTest, LongDirectoryEntries) {
    // 259 characters and a NUL; then 260 characters with no NUL, followed by
    // an entry that does not hold the file: reading past the 260 bytes would
    // join the two entries into a path that does not exist. Natively the long
    // paths can exist and the file is found; on Windows a path past 260
    // characters may not open, and the search only must not overflow.
    for (size_t length : {size_t{259}, size_t{260}}) {
        SCOPED_TRACE(length);
        SearchRig rig;
        const std::string dir = LongDirectory(rig.tree, length);
        rig.tree.Put(dir, "long.pzi", BankWithSample(std::vector<uint8_t>(10, 5), 8));
        WriteDirectory(rig.work(), 0, dir);
        WriteDirectory(rig.work(), 1, rig.tree.Directory("next"));
        rig.host->SetDefinedPpzName("long.pzi");
        const int32_t got = rig.LoadSong(SongKind::Tarq);
#if defined(_WIN32)
        EXPECT_TRUE(got == 0 || got == 6) << got;
#else
        EXPECT_EQ(got, 0);
        EXPECT_EQ(rig.wrapper->Engine().Bank(0).headerImage[4], 8);
#endif
    }
}

TEST(BankSearchTest, FullEntryAsTheLastOfTheList) {
    // Entry 63 fills all 260 bytes with no NUL and the work area ends right
    // after it: the sanitizer builds see any read past it.
    SearchRig rig;
    for (int32_t i = 0; i < 63; ++i) WriteDirectory(rig.work(), i, Join({rig.tree.base(), "/none", std::to_string(i)}));
    WriteDirectory(rig.work(), 63, std::string(260, 'Z'));
    rig.host->SetDefinedPpzName("x.pzi");
    EXPECT_EQ(rig.LoadSong(SongKind::Tarq), 6);
}

TEST(BankSearchTest, LongDefinedName) {
    // A host that writes a longer name than 15 characters is outside the
    // contract; the code's larger buffer keeps it whole.
    SearchRig rig;
    rig.MakeDirectories(1);
    const std::string name = Join({std::string(40, 'n'), ".pzi"});
    rig.tree.Put(rig.dirs[0], name, BankWithSample(std::vector<uint8_t>(10, 5), 2));
    rig.host->SetDefinedPpzName(name);
    EXPECT_EQ(rig.LoadSong(SongKind::Tarq), 0);
    EXPECT_EQ(rig.wrapper->Engine().Bank(0).headerImage[4], 2);
}

// A bank name from the song that leaves its directory or names a device is
// not looked up: the song's bank is not found (6), although a bank lies at
// the very path the name reaches when joined to the directory.
TEST(BankSearchTest, NameLeavingTheDirectoryIsNotFound) {
    struct Case {
        const char* name;
        // Natively only: on Windows a device name is the device itself, and
        // a component of dots and spaces cannot be made to plant the bank.
        bool nativeOnly;
    };
    const Case cases[] = {
        {"..\\OUT.PZI", false},
        {"../OUT.PZI", false},
        {"SUB\\..\\..\\OUT.PZI", false},
        {".. \\OUT.PZI", true},
        {"COM1", true},
        {"nul.pzi", true},
        {"Lpt9.Pzi", true},
        {"AUX\\OUT.PZI", true},
    };
    for (const Case& c : cases) {
#if defined(_WIN32)
        if (c.nativeOnly) continue;
#endif
        SCOPED_TRACE(c.name);
        SearchRig rig;
        rig.MakeDirectories(1);
        rig.tree.Directory("d0/SUB");
        // Planted where the joined path leads, and loadable from there.
        const std::string reached = Join({rig.dirs[0], "\\", c.name});
        std::error_code ignored;
        std::filesystem::create_directories(std::filesystem::path(reached).parent_path(), ignored);
        std::string error;
        ASSERT_TRUE(tools::WriteFileAtomically(reached, BankWithSample(std::vector<uint8_t>(10, 5), 7), error)) << error;
        PcmEngine direct;
        ASSERT_EQ(direct.LoadBank(reached.c_str(), 0), BankLoaded) << reached;

        rig.host->SetDefinedPpzName(c.name);
        EXPECT_EQ(rig.LoadSong(SongKind::Tarq), 6);
        EXPECT_NE(rig.wrapper->Engine().Bank(0).headerImage[4], 7) << "the bank out there was loaded";
        // The song is still the one the host holds: its driver is chosen.
        EXPECT_EQ(rig.extension()->getdetectedkind(), 9);
    }
}

TEST(SelectionTest, DriverMaskTable) {
    enum Sel { None, Tarq, Line };
    struct Row {
        uint32_t mask;
        Sel sel[4];  // Tarq, LineMarkers, Both, Neither
        int32_t kind[4];
    };
    const Row rows[] = {
        {0xFFFF, {Tarq, Line, Tarq, None}, {9, 3, 9, 0}},
        {3, {None, Line, Line, None}, {0, 3, 3, 0}},
        {9, {Tarq, None, Tarq, None}, {9, 0, 9, 0}},
        {1, {None, None, None, None}, {0, 0, 0, 0}},
        {8, {None, None, None, None}, {0, 0, 0, 0}},
        {0, {None, None, None, None}, {0, 0, 0, 0}},
        {0xFFFFFFFF, {Tarq, Line, Tarq, None}, {9, 3, 9, 0}},
        {11, {Tarq, Line, Tarq, None}, {9, 3, 9, 0}},
    };
    const SongKind songs[] = {SongKind::Tarq, SongKind::LineMarkers, SongKind::Both, SongKind::Neither};
    for (const Row& row : rows) {
        for (int32_t s = 0; s < 4; ++s) {
            SCOPED_TRACE(testing::Message() << "mask " << row.mask << ", " << SongKindName(songs[s]));
            WrapperRig rig;
            // A selection before, which a complete load replaces.
            ASSERT_EQ(rig.LoadSong(SongKind::Tarq), 0);
            rig.extension()->setdrivermask(row.mask);
            EXPECT_EQ(rig.LoadSong(songs[s]), 0);
            const SongExtension* expected = row.sel[s] == Tarq   ? static_cast<const SongExtension*>(&rig.wrapper->Tarq())
                                            : row.sel[s] == Line ? &rig.wrapper->LineMarker()
                                                                 : nullptr;
            EXPECT_EQ(rig.wrapper->SelectedDriver(), expected);
            EXPECT_EQ(rig.extension()->getdetectedkind(), row.kind[s]);
        }
    }
}

TEST(SelectionTest, MaskChangeAppliesAtTheNextLoad) {
    WrapperRig rig;
    ASSERT_EQ(rig.LoadSong(SongKind::Both), 0);
    ASSERT_EQ(rig.wrapper->SelectedDriver(), &rig.wrapper->Tarq());
    rig.extension()->setdrivermask(3);
    EXPECT_EQ(rig.wrapper->SelectedDriver(), &rig.wrapper->Tarq()) << "not before the next load";
    EXPECT_EQ(rig.extension()->getdetectedkind(), 9);
    ASSERT_EQ(rig.LoadSong(SongKind::Both), 0);
    EXPECT_EQ(rig.wrapper->SelectedDriver(), &rig.wrapper->LineMarker());
    EXPECT_EQ(rig.extension()->getdetectedkind(), 3);
    rig.extension()->setdrivermask(0);
    EXPECT_EQ(rig.wrapper->SelectedDriver(), &rig.wrapper->LineMarker());
    // A refused load does not apply it either.
    rig.host->SetLoad2Result(4);
    EXPECT_EQ(rig.LoadSong(SongKind::Both), 4);
    EXPECT_EQ(rig.wrapper->SelectedDriver(), &rig.wrapper->LineMarker());
    rig.host->SetLoad2Result(0);
    EXPECT_EQ(rig.LoadSong(SongKind::Both), 0);
    EXPECT_EQ(rig.wrapper->SelectedDriver(), nullptr);
    EXPECT_EQ(rig.extension()->getdetectedkind(), 0);
}

TEST(SelectionTest, InitClearsTheDriverNotTheKind) {
    WrapperRig rig;
    ASSERT_EQ(rig.LoadSong(SongKind::LineMarkers), 0);
    EXPECT_TRUE(rig.primary()->init(0));
    EXPECT_EQ(rig.wrapper->SelectedDriver(), nullptr);
    EXPECT_EQ(rig.extension()->getdetectedkind(), 3);
}

}  // namespace
}  // namespace winfmp::test
