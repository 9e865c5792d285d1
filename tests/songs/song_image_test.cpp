// The song image: what the extension drivers' Detect sees in it, and the
// reader's checks on images that are not what songc writes.
#include <gtest/gtest.h>

#include <cstring>

#include "extension/line_marker_driver.h"
#include "extension/tarq_driver.h"
#include "songs/song_rig.h"

namespace winfmp::test {
namespace {

// A fresh driver looks at the whole image, so no state carries over from one case to the next. The
// cases expect 0 when the song did not ask for this driver.
int32_t DetectTarq(const std::vector<uint8_t>& image) {
    TarqDriver d;
    return d.Detect(image.data(), static_cast<int32_t>(image.size()));
}
int32_t DetectLines(const std::vector<uint8_t>& image) {
    LineMarkerDriver d;
    return d.Detect(image.data(), static_cast<int32_t>(image.size()));
}

// o1c+ is note 13 (0x0D) and %10 a length of 10 ticks (0x0A): each note's
// event bytes hold a CR-LF pair.
constexpr char kCrLfNotes[] = "A o1 c+%10 c+%10 c+%10 c+%10 c+%10\n";

TEST(SongImageTest, DriverMarkersOnlyWhenAskedFor) {
    struct Case {
        std::string song;
        int32_t tarq;
        int32_t lines;
    };
    // The word TARQ in a title or comment must not count as a marker; only the #driver line
    // decides. The last case has no notes at all and must still be detected as a line-marker song.
    const Case cases[] = {
        {std::string("#title using TARQ\n#comment using TARQ\n") + kCrLfNotes, 0, 0},
        {std::string("#driver none\n#title using TARQ\n") + kCrLfNotes, 0, 0},
        {std::string("#driver tarq\n") + kCrLfNotes, 9, 0},
        {std::string("#driver lines\n#title using TARQ\n") + kCrLfNotes, 0, 3},
        {"#driver lines\n", 0, 3},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> image = ImageOf(c.song);
        EXPECT_EQ(DetectTarq(image), c.tarq) << c.song;
        EXPECT_EQ(DetectLines(image), c.lines) << c.song;
    }
    // The event bytes really do hold the pairs the drivers must not see.
    const std::vector<uint8_t> image = ImageOf(kCrLfNotes);
    int32_t pairs = 0;
    // Writing the bound as i + 1 < size keeps an empty image from wrapping the unsigned size
    // around. Each comparison adds 0 or 1.
    for (size_t i = 0; i + 1 < image.size(); ++i) pairs += image[i] == 0x0D && image[i + 1] == 0x0A;
    EXPECT_GE(pairs, 4);
}

TEST(SongImageTest, ReadBackAsWritten) {
    const std::string text =
        "#title T\n#comment one\n#comment two\n#ppz BANK.PZI\n#tempo 60.5\n#volumedown 2\n#driver tarq\n"
        "D %route 255 @3 v9 M1,2,3,4,2 L c4 {c g}8\nR L bh8 %level 2,7\n";
    // The compiled song is what the image must give back; its events and loop points are compared
    // track by track below.
    const tools::SongImage song = Compile(text);
    const std::vector<uint8_t> bytes = ImageOf(text);
    std::string error;
    const auto back = tools::ReadSongImage(bytes.data(), bytes.size(), error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(back->title, "T");
    EXPECT_EQ(back->comments[0], "one");
    EXPECT_EQ(back->comments[1], "two");
    EXPECT_EQ(back->ppzName, "BANK.PZI");
    // The tempo is kept in hundredths of a tick per second: 60.5 becomes 6050.
    EXPECT_EQ(back->tempo, 6050u);
    EXPECT_EQ(back->volumeDown, 2);
    EXPECT_EQ(back->driver, tools::SongDriver::Tarq);
    for (int32_t t = 0; t < tools::kSongTrackCount; ++t) {
        EXPECT_EQ(back->tracks[t].events, song.tracks[t].events) << t;
        EXPECT_EQ(back->tracks[t].loopPoint, song.tracks[t].loopPoint) << t;
    }
}

TEST(SongImageTest, EveryCutImageIsRefusedWithoutReadingPastIt) {
    const std::vector<uint8_t> bytes = ImageOf("#ppz B.PZI\nD c4 d4 e4\nR bh8\n");
    std::string error;
    // The text region is empty for a song without a driver: every shorter
    // cut loses event or header bytes.
    for (size_t n = 0; n < bytes.size(); ++n) {
        // The copy is exactly n bytes long, so a read beyond the cut leaves the buffer itself
        // instead of landing in the rest of the good image. At n = 0 the data pointer may be null.
        std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_FALSE(tools::ReadSongImage(cut.data(), cut.size(), error)) << n;
    }
}

// Offset of track t's table entry in an image of a song without strings.
size_t EntryOf(int32_t t) { return 18 + 12 * static_cast<size_t>(t); }

TEST(SongImageTest, DamagedImagesAreRefused) {
    const std::vector<uint8_t> good = ImageOf("A c4 L d4\n");
    std::string error;
    ASSERT_TRUE(tools::ReadSongImage(good.data(), good.size(), error)) << error;
    uint32_t offset;
    // Track 0's entry begins at byte 18, which is not aligned for a 32-bit read, hence memcpy. The
    // value is where the track's first event starts in the image.
    std::memcpy(&offset, good.data() + EntryOf(0), 4);
    struct Damage {
        const char* what;
        size_t at;
        uint8_t value;
    };
    // The track starts with a note: opcode, number, length. Numbers run to 95 (octave 7, b), so 96
    // is the first one refused. A loop point of 1 falls between the first opcode and its note
    // number.
    const Damage damages[] = {
        {"unknown opcode", offset, 0x7F},
        {"a note past the table", offset + 1, 96},
        {"a note of no length", offset + 2, 0},
        {"a loop point inside a command", EntryOf(0) + 8, 1},
        {"a loop point past the track", EntryOf(0) + 8, 200},
        {"a track past the events", EntryOf(0) + 4, 0xF0},
        {"an unknown version", 6, 9},
        {"a tempo of 0", 8, 0},
    };
    for (const Damage& d : damages) {
        // Each damage goes into a new copy, so a refusal comes from that one change alone.
        std::vector<uint8_t> bad = good;
        if (std::string(d.what) == "a tempo of 0") {
            // The tempo takes four bytes, and clearing only the first could leave a value above 0.
            std::memset(bad.data() + 8, 0, 4);
        } else {
            bad[d.at] = d.value;
        }
        EXPECT_FALSE(tools::ReadSongImage(bad.data(), bad.size(), error)) << d.what;
    }
}

TEST(SongImageTest, BankNamesThatLeaveTheDirectoryAreRefused) {
    for (const char* name : {"..", "..\\A.PZI", "A/B.PZI", "C:A.PZI", "A B.PZI", "SIXTEEN_CHARS.PZ", ""}) {
        EXPECT_FALSE(tools::IsSafePpzName(name)) << name;
    }
    for (const char* name : {"A.PZI", "DEMO_1.PVI", "X"}) EXPECT_TRUE(tools::IsSafePpzName(name)) << name;
    tools::SongImage song;
    // Set directly on the struct, the name never meets the compiler's check, so the image writer
    // has to refuse it itself.
    song.ppzName = "..\\..\\X.PZI";
    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_FALSE(tools::WriteSongImage(song, bytes, error));
}

}  // namespace
}  // namespace winfmp::test
