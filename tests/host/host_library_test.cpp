/*
 * Loads a small fixture library at run time and checks which of the host's entry points get bound
 * by name. The fixture exports two of the names in the table, so one load shows both outcomes, a
 * bound entry and an empty one. Each test makes its own HostLibrary and takes it through loads,
 * failed loads and unloads, then reads the module handle and the entries back. The name table's
 * order and the byte offsets of the entries are checked too, as the entries are indexed by
 * HostEntry.
 */
#include "host/host_library.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace winfmp {
namespace {

const char* FixturePath() { return WINFMP_HOST_FIXTURE_LIBRARY; }

// The state expected after an unload or a failed load: no module handle, and a null pointer in
// every entry. A failure prints the name of the entry that was left bound.
void ExpectAllEmpty(const HostLibrary& library) {
    EXPECT_EQ(library.module(), nullptr);
    for (int32_t i = 0; i < kHostEntryCount; ++i) {
        EXPECT_EQ(library.entry(static_cast<HostEntry>(i)), nullptr) << kHostEntryNames[i];
    }
}

TEST(HostLibraryTest, TheNamesAreTheHostsExportsInTheirOrder) {
    const char* expected[] = {
        "fmp_getversion", "fmp_getinterfaceversion", "fmp_init", "fmp_load", "fmp_load2",
        "fmp_start", "fmp_stop", "fmp_getpcmdata", "fmp_maskon", "fmp_maskoff",
        "fmp_loadrhythmsample", "fmp_setpcmdir", "fmp_setpcmrate", "fmp_setppzrate",
        "fmp_fadeout", "fmp_fadeout2", "fmp_setfmcalc55k", "fmp_setppzinterpolation",
        "fmp_setadpcmppz8emulate", "fmp_getcomment", "fmp_getcomment2", "fmp_getcomment3",
        "fmp_fgetcomment", "fmp_fgetcomment2", "fmp_fgetcomment3", "fmp_getdefinedpcmfilename",
        "fmp_getdefinedppzfilename", "fmp_fgetdefinedpcmfilename", "fmp_fgetdefinedppzfilename",
        "fmp_getmusicfilename", "fmp_getpcmfilename", "fmp_getppzfilename", "fmp_setfmvoldown",
        "fmp_setssgvoldown", "fmp_setrhythmvoldown", "fmp_setadpcmvoldown", "fmp_setppzvoldown",
        "fmp_getfmvoldown", "fmp_getssgvoldown", "fmp_getrhythmvoldown", "fmp_getadpcmvoldown",
        "fmp_getppzvoldown", "fmp_setpos", "fmp_setpos2", "fmp_getpos", "fmp_getpos2",
        "fmp_getlength", "fmp_getlength2", "fmp_getloopcount", "fmp_setfmwait",
        "fmp_setssgwait", "fmp_setrhythmwait", "fmp_setadpcmwait", "fmp_getsyncscnt",
        "fmp_getlastsyncexttime", "fmp_getworks", "fmp_CoCreateInstance",
    };
    // The loop below indexes both arrays by the same count, so a list of another length must stop
    // the build.
    static_assert(std::size(expected) == kHostEntryCount);
    for (int32_t i = 0; i < kHostEntryCount; ++i) {
        EXPECT_STREQ(kHostEntryNames[i], expected[i]) << "entry " << i;
    }
}

TEST(HostLibraryTest, BindsWhatTheLibraryExportsAndLeavesTheRestEmpty) {
    HostLibrary library;
    ASSERT_TRUE(library.loadLibrary(FixturePath()));
    EXPECT_NE(library.module(), nullptr);
    const std::set<HostEntry> exported{HostEntry::fmp_getversion, HostEntry::fmp_getworks};
    for (int32_t i = 0; i < kHostEntryCount; ++i) {
        const auto which = static_cast<HostEntry>(i);
        // Compares in both directions: an exported name must be bound, and any other name must be
        // null.
        EXPECT_EQ(library.entry(which) != nullptr, exported.count(which) == 1) << kHostEntryNames[i];
    }
    using GetVersion = int (*)();
    // A non-null pointer could belong to another export. The call tells them apart, as
    // fmp_getworks returns 0 in the fixture.
    EXPECT_EQ(reinterpret_cast<GetVersion>(library.entry(HostEntry::fmp_getversion))(), 0x1234);
    // Lacking four of the six called entries.
    EXPECT_FALSE(library.HasCalledEntries());
}

TEST(HostLibraryTest, AFailedLoadReleasesTheEarlierLibraryAndLeavesEveryEntryEmpty) {
    HostLibrary library;
    // The first load must succeed, or the entries would be empty before the failing load and prove
    // nothing.
    ASSERT_TRUE(library.loadLibrary(FixturePath()));
    EXPECT_FALSE(library.loadLibrary("no_such_host_library_here.dll"));
    ExpectAllEmpty(library);
}

TEST(HostLibraryTest, UnloadingTwiceOrWhenEmptyChangesNothing) {
    HostLibrary library;
    library.unloadLibrary();
    ExpectAllEmpty(library);
    ASSERT_TRUE(library.loadLibrary(FixturePath()));
    library.unloadLibrary();
    ExpectAllEmpty(library);
    library.unloadLibrary();
    ExpectAllEmpty(library);
}

TEST(HostLibraryTest, LoadingAgainRebindsTheSameLibrary) {
    HostLibrary library;
    ASSERT_TRUE(library.loadLibrary(FixturePath()));
    // No unload comes between the two loads, so the second one has to replace a binding that is
    // still live.
    ASSERT_TRUE(library.loadLibrary(FixturePath()));
    EXPECT_NE(library.entry(HostEntry::fmp_getversion), nullptr);
    EXPECT_EQ(library.entry(HostEntry::fmp_init), nullptr);
}

TEST(HostLibraryTest, TheRecordLayoutThatTheJumpThunksUse) {
    // The record is the module pointer followed by the entries. fmp_getversion is entry 0 and so
    // lies one pointer in; fmp_getlength2 is entry 47, with 47 entries before it.
    EXPECT_EQ(HostLibrary::EntryOffset(HostEntry::fmp_getversion), sizeof(void*));
    EXPECT_EQ(HostLibrary::EntryOffset(HostEntry::fmp_getlength2),
              sizeof(void*) + sizeof(platform::ModuleEntry) * 47);
}

}  // namespace
}  // namespace winfmp
