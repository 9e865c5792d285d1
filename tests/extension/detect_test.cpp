// Song detection of both drivers: markers, where the text region starts, and
// data too short or absent. Every song is an exactly sized heap buffer, so a
// read past its end is caught by the sanitizer builds.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "extension/line_marker_driver.h"
#include "extension/tarq_driver.h"

namespace winfmp {
namespace {

// A song whose first word is w, with text written at the given offset (the
// rest zero) and exactly size bytes long.
std::vector<uint8_t> Song(uint16_t w, int32_t size, int32_t at, const std::string& text) {
    std::vector<uint8_t> song(static_cast<size_t>(size), 0);
    // Each byte of W is written only if the song reaches it, so songs of 0 and 1 bytes can be
    // built too. The low byte comes first: 0x10 is stored as 10 00 and puts the start of the text
    // region, W + 4, at offset 20.
    if (size >= 1) song[0] = static_cast<uint8_t>(w);
    if (size >= 2) song[1] = static_cast<uint8_t>(w >> 8);
    for (size_t i = 0; i < text.size() && at + static_cast<int32_t>(i) < size; ++i) {
        song[static_cast<size_t>(at) + i] = static_cast<uint8_t>(text[i]);
    }
    return song;
}

struct DetectCase {
    const char* name;
    std::vector<uint8_t> song;
    int32_t size;  // passed to Detect; -1: the song's own size
    // The kind Detect must return, 0 for a song that is not the driver's. SelectExtension reads it
    // as mask bits that must all be set: 9 needs bits 0 and 3, 3 needs bits 0 and 1.
    int32_t expected;
};

// An explicit size can hide bytes that are in the buffer. Negative sizes cannot pass through here,
// as they select the song's own size; NullOrNegativeSizeGivesZero covers them.
int32_t RunDetect(const SongExtension& driver, const DetectCase& c) {
    const int32_t size = c.size >= 0 ? c.size : static_cast<int32_t>(c.song.size());
    return driver.Detect(c.song.data(), size);
}

TEST(TarqDetectTest, Markers) {
    const std::string m = "using TARQ";
    // In the case cut by the size, the marker fills bytes 22 to 31 and size 31 ends at byte 30, so
    // only the Q is lost. The text with a 0 byte needs its explicit length 3, since a string built
    // from a plain literal would end at the NUL.
    const DetectCase cases[] = {
        {"marker at 22 with W 0x10", Song(0x10, 64, 20, "; " + m), -1, 9},
        {"marker right at W + 4", Song(0x10, 64, 20, m), -1, 9},
        {"marker ends at the last byte", Song(0x10, 32, 20, "; " + m), -1, 9},
        {"lower case", Song(0x10, 64, 20, "; using tarq"), -1, 0},
        {"the text region starts with zeros", Song(0x10, 64, 22, m), -1, 0},
        {"marker begins before W + 4", Song(0x10, 64, 18, m + " using"), -1, 0},
        {"marker wholly before W + 4", Song(0x10, 64, 4, m), -1, 0},
        {"marker after a 0 byte of the text", Song(0x10, 64, 20, std::string("ab\0", 3) + m), -1, 0},
        {"0 bytes before the region do not matter", Song(0x10, 64, 20, "x" + m), -1, 9},
        {"marker cut by the size", Song(0x10, 32, 20, "; " + m), 31, 0},
        {"marker inside longer text", Song(0x30, 128, 52, "#title ok; using TARQ;"), -1, 9},
        {"text region empty: W + 4 bytes", Song(0x10, 20, 0, ""), -1, 0},
        {"W + 4 beyond the data", Song(0x10, 19, 0, ""), -1, 0},
        {"W 0xFFFF on a short song", Song(0xFFFF, 64, 20, m), -1, 0},
        {"one byte", Song(0, 1, 0, ""), -1, 0},
        {"no bytes", Song(0, 0, 0, ""), -1, 0},
    };
    const TarqDriver driver;
    // EXPECT_EQ lets the loop go on after a mismatch, and the name tells which case failed.
    for (const DetectCase& c : cases) EXPECT_EQ(RunDetect(driver, c), c.expected) << c.name;
}

TEST(LineMarkerDetectTest, LineBreaks) {
    // Four CR LF pairs inside the region are the threshold. The LF CR text holds only three, as
    // its first LF and last CR have no partner. In CR CR LF the second CR must still be tried as
    // the start of a pair. Unlike the TARQ marker search, the count runs on past 0 bytes.
    const DetectCase cases[] = {
        {"three pairs", Song(0x10, 64, 20, "a\r\nb\r\nc\r\n"), -1, 0},
        {"four pairs", Song(0x10, 64, 20, "a\r\nb\r\nc\r\nd\r\n"), -1, 3},
        {"four pairs back to back at the end", Song(0x10, 28, 20, "\r\n\r\n\r\n\r\n"), -1, 3},
        {"pairs before W + 4 do not count", Song(0x10, 64, 4, "\r\n\r\n\r\n\r\n\r\n\r\n\r\n"), -1, 0},
        {"a pair across W + 4 does not count", Song(0x10, 64, 19, "\r\n\r\n\r\n\r\n"), -1, 0},
        {"CR CR LF counts once", Song(0x10, 64, 20, "\r\r\n\r\r\n\r\r\n\r\r\n"), -1, 3},
        {"CR CR LF, three of them", Song(0x10, 64, 20, "\r\r\n\r\r\n\r\r\n\r"), -1, 0},
        {"lone CR and LF do not count", Song(0x10, 64, 20, "\r\n\r\n\r\n\n\r"), -1, 0},
        {"LF CR does not count", Song(0x10, 64, 20, "\n\r\n\r\n\r\n\r"), -1, 0},
        {"zero bytes do not stop the scan", Song(0x10, 64, 20, std::string("\r\n\0\r\n\0\0\r\n\0\r\n", 12)), -1, 3},
        {"a CR on the last byte has no LF", Song(0x10, 27, 20, "\r\n\r\n\r\n\r"), -1, 0},
        {"the size cuts the last LF", Song(0x10, 64, 20, "\r\n\r\n\r\n\r\n"), 27, 0},
        {"W + 4 at the end", Song(0x10, 20, 0, ""), -1, 0},
        {"W + 4 beyond the end", Song(0xFFFF, 64, 20, "\r\n\r\n\r\n\r\n"), -1, 0},
        {"one byte", Song(0, 1, 0, ""), -1, 0},
        {"no bytes", Song(0, 0, 0, ""), -1, 0},
    };
    const LineMarkerDriver driver;
    for (const DetectCase& c : cases) EXPECT_EQ(RunDetect(driver, c), c.expected) << c.name;
}

TEST(DetectTest, NullOrNegativeSizeGivesZero) {
    const TarqDriver tarq;
    const LineMarkerDriver lines;
    std::vector<uint8_t> song = Song(0, 64, 4, "using TARQ\r\n\r\n\r\n\r\n");
    // With W 0 the region starts at byte 4, and this text satisfies both drivers. These two checks
    // prove that the zeros expected below come from the size or the null pointer, not from the
    // song.
    ASSERT_EQ(tarq.Detect(song.data(), 64), 9);
    ASSERT_EQ(lines.Detect(song.data(), 64), 3);
    for (int32_t size : {-1, -64, INT32_MIN}) {
        EXPECT_EQ(tarq.Detect(song.data(), size), 0) << size;
        EXPECT_EQ(lines.Detect(song.data(), size), 0) << size;
    }
    EXPECT_EQ(tarq.Detect(nullptr, 64), 0);
    EXPECT_EQ(lines.Detect(nullptr, 64), 0);
    EXPECT_EQ(tarq.Detect(nullptr, 0), 0);
    EXPECT_EQ(lines.Detect(nullptr, 0), 0);
}

}  // namespace
}  // namespace winfmp
