// The HostWork view reads each field at its documented offset and width; the
// offsets here are written out independently of the view's own table.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "extension/host_work.h"
#include "fixtures/host_work_image.h"

namespace winfmp {
namespace {

using test::HostWorkImage;

// Checks that reads through a HostWork view land on the right bytes of a raw work-area image, and
// that the two acknowledgement calls change no more than their own bits. A table pairs each
// field's literal offset, width and signedness with a lambda that reads it through the view. One
// test walks the table, plants a byte pattern in a fresh image and compares what was planted with
// what the view returns. The other tests cover record placement, the directory list and the
// acknowledgements. Since the offsets are repeated here as plain numbers, a layout change has to
// be made in both places.
struct RawField {
    const char* name;
    int32_t offset;  // from the start of the work area
    int32_t width;   // bytes
    // Tells Poke whether to sign-extend: the one-byte pattern 0x81 is expected back as -127 when
    // set and as 129 when clear.
    bool isSigned;
    // A plain function pointer, which the captureless lambdas in the table convert to. Widening to
    // int64_t keeps a negative int32_t and a uint32_t above 0x7FFFFFFF apart, so a signedness
    // mistake cannot cancel out in the comparison.
    int64_t (*read)(const HostWork&);
};

// Start of record k for the table: Rec(3) is 1492 + 1044 = 2536 and Rec(16) is 1492 + 5568 = 7060.
constexpr int32_t Rec(int32_t k) { return 1492 + 348 * k; }

// Fills the field with 0x81, 0x82, ... and its neighbours with 0xEE: a read
// too wide, too narrow, misplaced or of the wrong signedness shows.
int64_t Poke(uint8_t* base, const RawField& f) {
    // Both neighbours are written, so a row needs an offset of at least 1 and one more byte of
    // image after the field.
    base[f.offset - 1] = 0xEE;
    base[f.offset + f.width] = 0xEE;
    uint64_t value = 0;
    // Lowest byte first: a four-byte field becomes 0x84838281. The top bit is set in each byte, so
    // a signed field of any width comes out negative, and the bytes differ, so a wrong byte order
    // shows as well.
    for (int32_t i = 0; i < f.width; ++i) {
        base[f.offset + i] = static_cast<uint8_t>(0x81 + i);
        value |= static_cast<uint64_t>(0x81 + i) << (8 * i);
    }
    if (f.isSigned) {
        // Flipping the sign bit and then subtracting it extends the sign: for width 1, 0x81
        // becomes 0x01, and 0x01 - 0x80 is -127. The arithmetic stays in uint64_t, where wrapping
        // is defined, until the final cast.
        const uint64_t sign = uint64_t{1} << (8 * f.width - 1);
        return static_cast<int64_t>((value ^ sign) - sign);
    }
    return static_cast<int64_t>(value);
}

// The record index in a row must suit the accessor, because the same offset holds different fields
// in different records: +272 is the four-byte lfo2Delay on record 3 but the one-byte rhythmSampleA
// on record 4. Order differs too: on record 3 cmdParam4 (+256) lies below cmdParam3 (+264), while
// on record 16 the four parameters ascend. The rhythmLevel entries are single bytes spaced four
// apart, so entry 5 is at 7488 + 4 * 5 = 7508.
const RawField kFields[] = {
    {"statusWord", 12, 4, false, [](const HostWork& w) -> int64_t { return w.statusWord(); }},
    {"tickCounter", 20, 4, true, [](const HostWork& w) -> int64_t { return w.tickCounter(); }},
    {"volumeDown", 28, 1, false, [](const HostWork& w) -> int64_t { return w.volumeDown(); }},
    // Common fields, on a record of each kind.
    {"r3.modSwitches", Rec(3) + 0, 1, false, [](const HostWork& w) -> int64_t { return w.lowPart(3).modSwitches(); }},
    {"r4.partVolume", Rec(4) + 8, 1, false, [](const HostWork& w) -> int64_t { return w.lowPart(4).partVolume(); }},
    {"r15.gateCount", Rec(15) + 12, 4, true, [](const HostWork& w) -> int64_t { return w.highPart(15).gateCount(); }},
    {"r5.lengthCount", Rec(5) + 16, 4, true, [](const HostWork& w) -> int64_t { return w.lowPart(5).lengthCount(); }},
    {"r14.keyOnDelay", Rec(14) + 32, 4, true, [](const HostWork& w) -> int64_t { return w.highPart(14).keyOnDelay(); }},
    {"r16.note", Rec(16) + 36, 1, false, [](const HostWork& w) -> int64_t { return w.highPart(16).note(); }},
    {"r3.noteFlags", Rec(3) + 40, 1, false, [](const HostWork& w) -> int64_t { return w.lowPart(3).noteFlags(); }},
    {"r14.detune", Rec(14) + 48, 4, true, [](const HostWork& w) -> int64_t { return w.highPart(14).detune(); }},
    {"r14.portaStep", Rec(14) + 52, 1, true, [](const HostWork& w) -> int64_t { return w.highPart(14).portaStep(); }},
    {"r3.portaDelay", Rec(3) + 56, 1, false, [](const HostWork& w) -> int64_t { return w.lowPart(3).portaDelay(); }},
    {"r3.portaSpeed", Rec(3) + 60, 1, false, [](const HostWork& w) -> int64_t { return w.lowPart(3).portaSpeed(); }},
    {"r3.portaSpeedStart", Rec(3) + 64, 1, false, [](const HostWork& w) -> int64_t { return w.lowPart(3).portaSpeedStart(); }},
    {"r3.portaTargetNote", Rec(3) + 72, 1, false, [](const HostWork& w) -> int64_t { return w.lowPart(3).portaTargetNote(); }},
    {"r3.lfoDelay", Rec(3) + 76, 4, true, [](const HostWork& w) -> int64_t { return w.lowPart(3).lfoDelay(); }},
    {"r3.lfoSpeed", Rec(3) + 80, 4, true, [](const HostWork& w) -> int64_t { return w.lowPart(3).lfoSpeed(); }},
    {"r3.lfoDepth", Rec(3) + 92, 4, true, [](const HostWork& w) -> int64_t { return w.lowPart(3).lfoDepth(); }},
    {"r3.lfoStep", Rec(3) + 100, 4, true, [](const HostWork& w) -> int64_t { return w.lowPart(3).lfoStep(); }},
    {"r14.lfoType", Rec(14) + 108, 4, true, [](const HostWork& w) -> int64_t { return w.highPart(14).lfoType(); }},
    {"r3.envRelease", Rec(3) + 112, 1, false, [](const HostWork& w) -> int64_t { return w.lowPart(3).envRelease(); }},
    {"r3.envDecay", Rec(3) + 116, 1, false, [](const HostWork& w) -> int64_t { return w.lowPart(3).envDecay(); }},
    {"r3.envAttack", Rec(3) + 128, 1, false, [](const HostWork& w) -> int64_t { return w.lowPart(3).envAttack(); }},
    {"r3.envLevel", Rec(3) + 136, 2, true, [](const HostWork& w) -> int64_t { return w.lowPart(3).envLevel(); }},
    {"r14.panMode", Rec(14) + 148, 1, false, [](const HostWork& w) -> int64_t { return w.highPart(14).panMode(); }},
    {"r3.voice", Rec(3) + 152, 4, false, [](const HostWork& w) -> int64_t { return w.lowPart(3).voice(); }},
    {"r14.extCommand", Rec(14) + 164, 4, true, [](const HostWork& w) -> int64_t { return w.highPart(14).extCommand(); }},
    {"r3.panOffset", Rec(3) + 172, 4, true, [](const HostWork& w) -> int64_t { return w.lowPart(3).panOffset(); }},
    {"r5.newNote", Rec(5) + 200, 4, false, [](const HostWork& w) -> int64_t { return w.lowPart(5).newNote(); }},
    // Records 3-5.
    {"r3.cmdParam1", Rec(3) + 240, 4, true, [](const HostWork& w) -> int64_t { return w.lowPart(3).cmdParam1(); }},
    {"r3.cmdParam2", Rec(3) + 244, 4, true, [](const HostWork& w) -> int64_t { return w.lowPart(3).cmdParam2(); }},
    {"r3.cmdParam3", Rec(3) + 264, 4, true, [](const HostWork& w) -> int64_t { return w.lowPart(3).cmdParam3(); }},
    {"r3.cmdParam4", Rec(3) + 256, 4, true, [](const HostWork& w) -> int64_t { return w.lowPart(3).cmdParam4(); }},
    {"r3.lfo2Delay", Rec(3) + 272, 4, true, [](const HostWork& w) -> int64_t { return w.lowPart(3).lfo2Delay(); }},
    {"r3.lfo2Speed", Rec(3) + 276, 4, true, [](const HostWork& w) -> int64_t { return w.lowPart(3).lfo2Speed(); }},
    {"r3.lfo2Depth", Rec(3) + 288, 4, true, [](const HostWork& w) -> int64_t { return w.lowPart(3).lfo2Depth(); }},
    {"r3.lfo2Step", Rec(3) + 296, 4, true, [](const HostWork& w) -> int64_t { return w.lowPart(3).lfo2Step(); }},
    {"r3.holdMode", Rec(3) + 308, 1, false, [](const HostWork& w) -> int64_t { return w.lowPart(3).holdMode(); }},
    {"r4.rhythmSampleA", Rec(4) + 272, 1, false, [](const HostWork& w) -> int64_t { return w.lowPart(4).rhythmSampleA(); }},
    {"r4.rhythmSampleB", Rec(4) + 276, 1, false, [](const HostWork& w) -> int64_t { return w.lowPart(4).rhythmSampleB(); }},
    {"r5.rhythmNote", Rec(5) + 288, 1, false, [](const HostWork& w) -> int64_t { return w.lowPart(5).rhythmNote(); }},
    {"r5.rhythmPan", Rec(5) + 300, 1, true, [](const HostWork& w) -> int64_t { return w.lowPart(5).rhythmPan(); }},
    {"r5.rhythmEnable", Rec(5) + 308, 4, true, [](const HostWork& w) -> int64_t { return w.lowPart(5).rhythmEnable(); }},
    {"r4.pcmRoute", Rec(4) + 328, 4, true, [](const HostWork& w) -> int64_t { return w.lowPart(4).pcmRoute(); }},
    // Records 14-16.
    {"r14.pcmOffFlags", Rec(14) + 240, 1, false, [](const HostWork& w) -> int64_t { return w.highPart(14).pcmOffFlags(); }},
    {"r15.pcmOff", Rec(15) + 252, 4, true, [](const HostWork& w) -> int64_t { return w.highPart(15).pcmOff(); }},
    {"r16.cmdParam1", Rec(16) + 260, 4, true, [](const HostWork& w) -> int64_t { return w.highPart(16).cmdParam1(); }},
    {"r16.cmdParam2", Rec(16) + 264, 4, true, [](const HostWork& w) -> int64_t { return w.highPart(16).cmdParam2(); }},
    {"r16.cmdParam3", Rec(16) + 268, 4, true, [](const HostWork& w) -> int64_t { return w.highPart(16).cmdParam3(); }},
    {"r16.cmdParam4", Rec(16) + 272, 4, true, [](const HostWork& w) -> int64_t { return w.highPart(16).cmdParam4(); }},
    // rhythmWork.
    {"rhythmMaskA", 7408, 4, false, [](const HostWork& w) -> int64_t { return w.rhythmWork().rhythmMaskA(); }},
    {"rhythmMaskB", 7472, 4, false, [](const HostWork& w) -> int64_t { return w.rhythmWork().rhythmMaskB(); }},
    {"rhythmLengthCount", 7476, 4, true, [](const HostWork& w) -> int64_t { return w.rhythmWork().rhythmLengthCount(); }},
    {"rhythmLevel[0]", 7488, 1, false, [](const HostWork& w) -> int64_t { return w.rhythmWork().rhythmLevel(0); }},
    {"rhythmLevel[5]", 7508, 1, false, [](const HostWork& w) -> int64_t { return w.rhythmWork().rhythmLevel(5); }},
    {"rhythmMute[0]", 7512, 4, true, [](const HostWork& w) -> int64_t { return w.rhythmWork().rhythmMute(0); }},
    {"rhythmMute[5]", 7532, 4, true, [](const HostWork& w) -> int64_t { return w.rhythmWork().rhythmMute(5); }},
};

TEST(HostWorkTest, EachFieldAtItsOffsetWidthAndSign) {
    // An odd base address: every load must be defined on any alignment.
    for (int32_t misalign : {0, 1, 3}) {
        for (const RawField& f : kFields) {
            // A new image for each row: the pattern is the same for all fields of one width, so
            // bytes left by an earlier row could make a misplaced read look correct.
            HostWorkImage image(misalign);
            const int64_t expected = Poke(image.data(), f);
            EXPECT_EQ(f.read(image.View()), expected) << f.name << " at base +" << misalign;
        }
    }
}

// Compares the view's own offset function with literals for the six records used in the table,
// independently of Rec. Adjacent records lie 348 bytes apart, for example 2884 - 2536.
TEST(HostWorkTest, RecordPlacement) {
    // Record 3 at 2536, record 14 at 6364, rhythmWork right after record 16.
    EXPECT_EQ(host_work_layout::PartRecordOffset(3), 2536);
    EXPECT_EQ(host_work_layout::PartRecordOffset(4), 2884);
    EXPECT_EQ(host_work_layout::PartRecordOffset(5), 3232);
    EXPECT_EQ(host_work_layout::PartRecordOffset(14), 6364);
    EXPECT_EQ(host_work_layout::PartRecordOffset(15), 6712);
    EXPECT_EQ(host_work_layout::PartRecordOffset(16), 7060);
    // 7060 + 348 = 7408, which is also where the table expects rhythmMaskA, the first rhythmWork
    // field listed there.
    EXPECT_EQ(host_work_layout::PartRecordOffset(16) + 348, 7408);
}

// The count is the length of the unbroken run of filled entries from index 0, not the number of
// filled entries.
TEST(HostWorkTest, PcmDirectoryListEndsAtFirstEmptyEntry) {
    HostWorkImage image;
    // Entry 2 stays empty, so entry 3 lies behind the gap and must not be reachable even though it
    // holds text.
    image.pcmDirectory(0, "C:\\PCM").pcmDirectory(1, "D:\\SONGS\\PCM").pcmDirectory(3, "E:\\");
    HostWork work = image.View();
    EXPECT_EQ(work.pcmDirectoryCount(), 2);
    ASSERT_NE(work.pcmDirectories(0), nullptr);
    EXPECT_STREQ(work.pcmDirectories(0), "C:\\PCM");
    EXPECT_STREQ(work.pcmDirectories(1), "D:\\SONGS\\PCM");
    // The returned pointer refers to the image itself, not to a copy. Entries are 260 bytes apart,
    // starting at 8676.
    EXPECT_EQ(work.pcmDirectories(1), reinterpret_cast<const char*>(image.data() + 8676 + 260));
    EXPECT_EQ(work.pcmDirectories(2), nullptr);
    EXPECT_EQ(work.pcmDirectories(3), nullptr);
    // Indexes outside the counted run give null on both sides, negative ones included.
    EXPECT_EQ(work.pcmDirectories(-1), nullptr);
}

// With all 64 entries filled no empty one ends the list, so the limit has to come from the count
// itself. The entries end at 8676 + 64 * 260 = 25316, the length compared in the acknowledgement
// test below, so an entry 64 would begin past that range.
TEST(HostWorkTest, PcmDirectoryListStopsAfterSixtyFourEntries) {
    HostWorkImage image;
    for (int32_t i = 0; i < 64; ++i) {
        char path[8];
        std::snprintf(path, sizeof path, "X%d", static_cast<int>(i));
        image.pcmDirectory(i, path);
    }
    HostWork work = image.View();
    EXPECT_EQ(work.pcmDirectoryCount(), 64);
    EXPECT_STREQ(work.pcmDirectories(63), "X63");
    EXPECT_EQ(work.pcmDirectories(64), nullptr);
}

// The bits around the acknowledged ones are all set beforehand, so that clearing too much shows as
// a further lost bit.
TEST(HostWorkTest, AcknowledgementsClearOnlyTheirBit) {
    for (int32_t record : {3, 4, 5}) {
        HostWorkImage image(1);
        image.low(record).modSwitches(0xFF).newNote(0xFFFFFFFFu);
        // The copy has to be taken after the setters and before the acknowledgements, otherwise
        // the setup would count as changes.
        const std::vector<uint8_t> before(image.data(), image.data() + 25316);
        HostWork work = image.View();
        work.AcknowledgeLoopPoints(record);
        work.AcknowledgeNewNote(record);
        // 0xFF without bit 4 (0x10) is 0xEF; in newNote it is bit 15 (0x8000) that goes.
        EXPECT_EQ(work.lowPart(record).modSwitches(), 0xEF);
        EXPECT_EQ(work.lowPart(record).newNote(), 0xFFFF7FFFu);
        int32_t changed = 0;
        // Compares the whole area, so a stray write to another record or field shows. Two bytes
        // may differ: the one of modSwitches and the second lowest of newNote, which holds bit 15.
        for (int32_t i = 0; i < 25316; ++i) changed += before[i] != image.data()[i];
        EXPECT_EQ(changed, 2) << "record " << record;
    }
}

}  // namespace
}  // namespace winfmp
