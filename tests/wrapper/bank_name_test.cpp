// Which PCM bank file names from a song are looked up in the PCM
// directories: names that stay inside the directory and name no device.
#include <gtest/gtest.h>

#include "wrapper/bank_name.h"

namespace winfmp::test {
namespace {

TEST(BankNameTest, NamesInsideTheDirectoryOnly) {
    struct Case {
        const char* name;
        bool usable;
    };
    const Case cases[] = {
        // What songs name: a short file name, a subfolder at most.
        {"SONG.PZI", true},
        {"song.pvi", true},
        {"BANK", true},
        {"DRUMS\\KICK.PZI", true},
        {"drums/kick.pzi", true},
        {"A.B.C.PZI", true},
        {".\\SONG.PZI", true},
        {"..SONG.PZI", true},  // a name that begins with two dots
        {"SONG..PZI", true},
        {"CONSOLE.PZI", true},  // device names only as a whole stem
        {"NULL.PZI", true},
        {"COM10.PZI", true},
        {"LPT.PZI", true},
        {"XCOM1.PZI", true},
        {"COM.PZI", true},
        {"AUX1.PZI", true},
        {"\x83\x54\x83\x93\x83\x76\x83\x8B.PZI", true},  // a CP932 name ("sample")
        // Out of the directory.
        {"..\\OUT.PZI", false},
        {"../OUT.PZI", false},
        {"..", false},
        {"SUB\\..\\..\\OUT.PZI", false},
        {"SUB/../OUT.PZI", false},
        {"SUB\\..", false},
        {"... \\OUT.PZI", false},  // Windows drops the trailing dots and spaces
        {".. \\OUT.PZI", false},
        {"...\\OUT.PZI", false},
        {"\\OUT.PZI", false},
        {"/OUT.PZI", false},
        {"\\\\server\\share\\OUT.PZI", false},
        {"\\\\?\\C:\\OUT.PZI", false},
        {"\\\\.\\pipe\\OUT", false},
        {"C:OUT.PZI", false},
        {"C:\\OUT.PZI", false},
        {"z:/OUT.PZI", false},
        {"OUT.PZI:stream", false},
        {"OUT.PZI:", false},
        // Devices, with or without an extension, in any case, anywhere.
        {"CON", false},
        {"con", false},
        {"NUL", false},
        {"nul.pzi", false},
        {"AUX", false},
        {"Prn.pvi", false},
        {"COM1", false},
        {"com9.pzi", false},
        {"COM0", false},
        {"LPT1", false},
        {"lpt9.PZI", false},
        {"NUL .PZI", false},  // trailing spaces of the stem are dropped too
        {"CON.tar.pzi", false},
        {"SUB\\COM1.PZI", false},
        {"AUX\\OUT.PZI", false},
        {"COM1:", false},
        // Nothing to look up.
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(BankNameUsable(c.name), c.usable) << c.name;
    EXPECT_FALSE(BankNameUsable(nullptr));
}

}  // namespace
}  // namespace winfmp::test
