// Bad songs: each error names the line and column where the fault lies and
// says what was expected there.
#include <gtest/gtest.h>

#include "common/files.h"
#include "song/song_compiler.h"
#include "songs/document_example.h"

namespace winfmp::tools {
namespace {

// One song that must not compile, with where its error must point and part of what it must say.
// Lines and columns count from 1, so in "A c4 x" the x is at column 6.
struct Bad {
    const char* song;
    int32_t line;
    // The column of what is at fault, which can lie inside a command: "A c5" gives 4, the digit.
    // Where the text ends too early it is one past the last character, so "A v", three characters
    // long, also gives 4.
    int32_t column;
    const char* message;  // a part of the message
};

// Dots and the length cap need counting. c4.. is 48 + 24 + 12 = 84 ticks and passes, while c16...
// is 12 + 6 + 3 and then 1.5, so its third dot, at column 13, is refused. %65534 alone fits under
// 65535, but its dot adds 32767, so the error points to the dot at column 10.
const Bad kBad[] = {
    {"A c4 x", 1, 6, "unknown command 'x'"},
    {"A c5", 1, 4, "must divide 192"},
    {"A c4.. c16...", 1, 13, "half a tick"},
    {"\n  A o8 c", 2, 6, "octave after 'o' must lie in 0 to 7"},
    {"A o7 b >c", 1, 9, "octave out of range"},
    {"A o0 _-1 c", 1, 10, "note out of range"},
    {"A v16", 1, 4, "volume 0 to 15 after 'v'"},
    {"A v", 1, 4, "expected a volume 0 to 15 after 'v'"},
    {"A p0", 1, 4, "pan position 1 to 9"},
    {"A @128", 1, 4, "sample number 0 to 127"},
    {"A M1,2,3", 1, 9, "expected ',' and the step of 'M'"},
    {"A M1,2,3,4,6", 1, 12, "wave type of 'M' must lie in 0 to 5"},
    {"A M", 1, 4, "expected the delay of 'M'"},
    {"A N1,2,3,4", 1, 3, "belong to part D"},
    {"A {c}4", 1, 5, "expected the target note of the portamento"},
    {"A {c d e}4", 1, 8, "expected '}'"},
    {"A [c d", 1, 7, "expected ']' to close the repeat"},
    {"A c d]", 1, 6, "']' without '['"},
    {"A c : d", 1, 5, "':' outside a repeat"},
    {"A L c L d", 1, 7, "one loop point"},
    {"A c4 L", 1, 6, "nothing plays after its loop point"},
    {"A c4\nB c4\n  A v3 L v4\nB c", 3, 8, "part A: nothing plays after its loop point"},
    {"a c4", 1, 1, "expected part names"},
    {"AA c4", 1, 2, "part A named twice"},
    {"S c4", 1, 1, "expected part names"},
    {"A %frob", 1, 3, "unknown extended command"},
    {"A %route 255", 1, 3, "belongs to parts D, E and F"},
    {"D %rhythm 1,2,3,0", 1, 3, "belongs to parts E and F"},
    {"E %rhythm 1,2,3,5", 1, 17, "pan offset of '%rhythm' must lie in -4 to 4"},
    {"A %level 0,3", 1, 3, "belongs to the rhythm part R"},
    {"R x8", 1, 3, "in the rhythm part"},
    {"R v3", 1, 3, "in the rhythm part"},
    {"R {c d}", 1, 3, "tonal parts"},
    {"#tempo 0", 1, 8, "1 to 1000 ticks per second"},
    {"#tempo 96 x", 1, 11, "expected the end of the line"},
    {"#tempo 60.123", 1, 13, "two decimals"},
    {"A t1001", 1, 4, "1 to 1000 ticks per second"},
    {"#driver TARQ", 1, 9, "expected 'tarq', 'lines' or 'none'"},
    {"#ppz ..\\X.PZI", 1, 6, "PPZ bank file name"},
    {"#ppz LONGER_THAN_15.PZI", 1, 6, "PPZ bank file name"},
    {"#comment a\n#comment b\n#comment c", 3, 1, "at most two #comment lines"},
    {"#song x", 1, 1, "unknown directive '#song'"},
    {"#volumedown 300", 1, 13, "0 to 255 after #volumedown"},
    {"A c%0", 1, 5, "length in ticks after '%' must lie in 1 to 65535"},
    {"A l", 1, 4, "expected a length after 'l'"},
    // One cap for every way of writing a length: ticks, dots, ties, defaults.
    {"A c%65534.", 1, 10, "longer than 65535 ticks"},
    {"A c%65535^%1", 1, 10, "longer than 65535 ticks"},
    {"A l%65534.", 1, 10, "longer than 65535 ticks"},
    {"A l%65535 c^16", 1, 12, "longer than 65535 ticks"},
    // A byte-order mark is not a column of the first line.
    {"\xEF\xBB\xBF" "A c4 x", 1, 6, "unknown command 'x'"},
    // Work that multiplies without output is bounded and reported at the
    // outermost repeat that runs away.
    {"A c4\nB o3 [[[[]255]255]255]255", 2, 6, "too much work"},
    {"A [[[[o4 l8]255]255]255]255", 1, 3, "too much work"},
    {"R b [[[[:]255]255]255]255", 1, 5, "too much work"},
};

TEST(SongErrorsTest, NameLineColumnAndWhatWasExpected) {
    for (const Bad& b : kBad) {
        SongImage song;
        CompileError error;
        // A song that compiles leaves no error to compare, so this ends the whole test; the checks
        // below only record a failure and let the next row run.
        ASSERT_FALSE(CompileSong(b.song, "bad.txt", song, error)) << b.song;
        EXPECT_EQ(error.file, "bad.txt") << b.song;
        EXPECT_EQ(error.line, b.line) << b.song << ": " << error.Format();
        EXPECT_EQ(error.column, b.column) << b.song << ": " << error.Format();
        EXPECT_NE(error.message.find(b.message), std::string::npos) << b.song << ": " << error.Format();
    }
}

// Songs that must compile: '%' commands after a note or rest without a
// length are commands, not tick lengths; a byte-order mark is skipped.
TEST(SongErrorsTest, PercentCommandsAfterLengthlessNotesAndRests) {
    struct Good {
        const char* song;
        int32_t track;
        // The track's whole event stream, byte for byte. A note starts with its opcode, its number
        // (octave times 12 plus the semitone, so c in octave 4 is 48) and its length in ticks.
        std::vector<uint8_t> events;
    };
    // In "A c d %off" the d keeps the default 48 ticks and %off becomes kPartOff 1. In "A c%5 %on"
    // the digit after the first % makes it a length of 5 ticks, while %on stays a command.
    const Good kGood[] = {
        {"A c d %off", 0, {song_op::kNote, 48, 48, 0, 0, song_op::kNote, 50, 48, 0, 0, song_op::kPartOff, 1}},
        {"A l8 c %suppress 1", 0, {song_op::kNote, 48, 24, 0, 0, song_op::kSuppressKeyOn, 1}},
        {"A r %off", 0, {song_op::kRest, 48, song_op::kPartOff, 1}},
        {"A c%5 %on", 0, {song_op::kNote, 48, 5, 0, 0, song_op::kPartOff, 0}},
        {"R b r %pan 1,3", kRhythmTrack, {song_op::kRhythm, 1, 48, song_op::kRest, 48, song_op::kRhythmPan, 1, 3}},
        {"R bh %level 3,9", kRhythmTrack, {song_op::kRhythm, 9, 48, song_op::kRhythmLevel, 3, 9}},
        {"\xEF\xBB\xBF" "A c%7", 0, {song_op::kNote, 48, 7, 0, 0}},
    };
    for (const Good& g : kGood) {
        SongImage song;
        CompileError error;
        ASSERT_TRUE(CompileSong(g.song, "good.txt", song, error)) << g.song << ": " << error.Format();
        EXPECT_EQ(song.tracks[static_cast<size_t>(g.track)].events, g.events) << g.song;
    }
}

// The bound holds on a flat line too, and is then reported where the work
// ran out, not at a repeat that came and went before.
TEST(SongErrorsTest, AFlatLineOfEndlessSettingsIsBoundedWhereItRunsOut) {
    // The repeat fills columns 3 to 6, so a column above 7 lies in the settings appended below.
    std::string text = "A [c]2";
    // l8 changes the default length and writes no event, so these commands add work without making
    // the track longer; the work bound has to stop them, not the size limit.
    for (int i = 0; i < 400000; ++i) text += " l8";
    SongImage song;
    CompileError error;
    ASSERT_FALSE(CompileSong(text, "flat.txt", song, error));
    EXPECT_NE(error.message.find("the song is too much work"), std::string::npos) << error.Format();
    EXPECT_GT(error.column, 7) << error.Format();
}

TEST(SongErrorsTest, FormatIsFileLineColumnMessage) {
    SongImage song;
    CompileError error;
    ASSERT_FALSE(CompileSong("#title t\nA c4 c5", "songs/x.txt", song, error));
    EXPECT_EQ(error.Format().rfind("songs/x.txt:2:7: ", 0), 0u) << error.Format();
}

TEST(SongErrorsTest, RepeatsThatWouldOutgrowTheImageAreRefused) {
    SongImage song;
    CompileError error;
    // Four notes inside four repeats of 255 would make 4 x 255^4, about 16.9 billion notes. Unlike
    // the runaway repeats in kBad, these write events, so the size limit answers with its own
    // message.
    ASSERT_FALSE(CompileSong("A [[[[c16 d16 e16 f16]255]255]255]255", "big.txt", song, error));
    EXPECT_NE(error.message.find("too long"), std::string::npos) << error.Format();
}

}  // namespace
}  // namespace winfmp::tools

namespace winfmp::tools {
namespace {

// The reference's complete example compiles, and the demo songs do.
TEST(SongErrorsTest, TheReferenceExampleAndTheDemosCompile) {
    std::vector<uint8_t> doc;
    std::string error;
    ASSERT_TRUE(ReadFileBytes(std::string(WINFMP_SOURCE_DIR) + "/docs/song-language.md", doc, error)) << error;
    const std::string example = test::DocumentExample(std::string(doc.begin(), doc.end()));
    // DocumentExample returns an empty string when it does not find the title line, so a changed
    // document fails here and not as a compiler error.
    ASSERT_FALSE(example.empty());
    SongImage song;
    CompileError failure;
    EXPECT_TRUE(CompileSong(example, "example", song, failure)) << failure.Format() << "\n" << example;
    EXPECT_EQ(song.driver, SongDriver::Tarq);
    for (const char* demo : {"tarq-demo", "lines-demo"}) {
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(ReadFileBytes(std::string(WINFMP_SOURCE_DIR) + "/tools/demo/songs/" + demo + ".txt", bytes, error));
        EXPECT_TRUE(CompileSong(std::string(bytes.begin(), bytes.end()), demo, song, failure)) << failure.Format();
    }
}

}  // namespace
}  // namespace winfmp::tools
