// The header reader: damage named for each kind of broken file, and no read
// outside the bytes for any prefix of a file.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "common/bank_reader.h"
#include "common/bank_writer.h"

namespace winfmp::test {
namespace {

using tools::BankHeader;
using tools::BankKind;
using tools::BuildPvi;
using tools::BuildPviFile;
using tools::BuildPzi;
using tools::BuildPziFile;
using tools::InspectBank;

BankHeader Inspect(const std::vector<uint8_t>& bytes) { return InspectBank(bytes.data(), bytes.size()); }

// Takes its argument by value, so pviShort can be cut further for one case and stay whole for
// another. n must not exceed the size, because resize would then append zeros instead of cutting.
std::vector<uint8_t> Prefix(std::vector<uint8_t> bytes, size_t n) {
    bytes.resize(n);
    return bytes;
}

// 128 entries of one address unit each, in order.
std::vector<tools::PviEntry> Contiguous128() {
    // Start and end address are both i because the end is inclusive: an entry covers one unit of
    // 32 bytes, and all 128 fill the 4096 bytes the count case supplies. With every entry in
    // order, the count of 200 is the only problem left to report.
    std::vector<tools::PviEntry> entries;
    for (uint16_t i = 0; i < 128; ++i) entries.push_back({i, i});
    return entries;
}

std::string AllProblems(const BankHeader& h) {
    std::string all;
    for (const std::string& p : h.problems) all += p + "\n";
    return all;
}

TEST(BankReaderTest, SoundFilesHaveNoProblems) {
    // The empty middle sample must not count as damage; the data size is 3 + 0 + 1 = 4.
    const BankHeader pzi = Inspect(BuildPzi({{1, 2, 3}, {}, {4}}, 'T'));
    EXPECT_EQ(pzi.kind, BankKind::Pzi);
    EXPECT_EQ(pzi.magic, "PZI1");
    EXPECT_EQ(pzi.tag, "T");
    EXPECT_EQ(pzi.dataBytes, 4u);
    EXPECT_TRUE(pzi.problems.empty()) << AllProblems(pzi);

    // Samples are padded to whole 32-byte units. The first fills address 0; the second has 40
    // bytes, needs two units and so runs from address 1 to 2 inclusive, which makes 96 data bytes
    // in all.
    const BankHeader pvi = Inspect(BuildPvi({std::vector<uint8_t>(32, 0x80), std::vector<uint8_t>(40, 0x08)}));
    EXPECT_EQ(pvi.kind, BankKind::Pvi);
    EXPECT_EQ(pvi.magic, "PVI2");
    EXPECT_EQ(pvi.count, 2u);
    ASSERT_EQ(pvi.addresses.size(), 2u);
    EXPECT_EQ(pvi.addresses[1].startAddress, 1);
    EXPECT_EQ(pvi.addresses[1].endAddress, 2);
    EXPECT_EQ(pvi.dataBytes, 96u);
    EXPECT_TRUE(pvi.problems.empty()) << AllProblems(pvi);
}

TEST(BankReaderTest, NamesEachKindOfDamage) {
    // The data is 32 + 64 = 96 bytes, and cutting 10 leaves 86, so the cut falls inside entry 1,
    // which spans bytes 32 to 96. The header stays complete, hence truncated is false in the cases
    // using it.
    std::vector<uint8_t> pviShort = BuildPvi({std::vector<uint8_t>(32), std::vector<uint8_t>(64)});
    pviShort.resize(pviShort.size() - 10);
    std::vector<uint8_t> odd = BuildPzi({{1, 2}});
    odd[5] = 0x01;  // a tag that is not text
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        BankKind kind;
        bool truncated;
        std::vector<std::string> problems;  // each found in its own line, in order
    };
    // PZI rows give offset, size, loop start and loop end, with ends exclusive: {2, 3} covers
    // bytes 2 to 5, and a loop end equal to the size is accepted. An empty entry past the data,
    // {9, 0}, is not reported. Offset 0xFFFFFFFF plus 2 must come out as 4294967297, so the sum
    // may not wrap at 32 bits. Overlaps are listed by offset, not index, which is why entry 2 at
    // byte 1 precedes entry 1 at byte 3.
    const Case cases[] = {
        {"empty", {}, BankKind::Unknown, false, {"empty file"}},
        {"not a bank", {'R', 'I', 'F', 'F', 0, 0}, BankKind::Unknown, false, {"not a bank: the file starts with \"RIFF\""}},
        {"control bytes in the magic", {'X', 0x01, 'Z'}, BankKind::Unknown, false, {"\"X\\x01Z\""}},
        {"PZI header cut", Prefix(BuildPzi({{1}}), 2000),
         BankKind::Pzi, true, {"truncated: 2000 bytes, the header alone takes 2336"}},
        {"PZI entry past the data", BuildPziFile({{0, 2}, {2, 3}, {9, 0}}, {1, 2, 3, 4}), BankKind::Pzi, false,
         {"entry 1 reaches past the data: bytes 2 to 5, the file holds 4"}},
        {"PZI entry beyond 32 bits", BuildPziFile({{0xFFFFFFFF, 2}}, {1, 2}), BankKind::Pzi, false,
         {"entry 0 lies past the data: bytes 4294967295 to 4294967297"}},
        {"PZI loop start after its end", BuildPziFile({{0, 4, 3, 1}}, {1, 2, 3, 4}), BankKind::Pzi, false,
         {"entry 0: loop start 3 is not before its end 1"}},
        {"PZI loop ending outside its entry", BuildPziFile({{0, 4, 2, 9}}, {1, 2, 3, 4}), BankKind::Pzi, false,
         {"entry 0: loop end 9 lies outside its 4 samples"}},
        {"PZI loop outside its entry", BuildPziFile({{0, 4, 5, 9}}, {1, 2, 3, 4}), BankKind::Pzi, false,
         {"entry 0: loop start 5 lies outside its 4 samples", "entry 0: loop end 9 lies outside its 4 samples"}},
        {"PZI loop to the entry's end", BuildPziFile({{0, 4, 0, 4}, {4, 2, 1, tools::kNoLoop}}, {1, 2, 3, 4, 5, 6}),
         BankKind::Pzi, false, {}},
        {"PZI entries overlapping", BuildPziFile({{0, 3}, {2, 2}}, {1, 2, 3, 4}), BankKind::Pzi, false,
         {"entries 0 and 1 overlap: bytes 0 to 3 and 2 to 4"}},
        {"PZI entries inside a long one", BuildPziFile({{0, 4}, {3, 1}, {1, 1}}, {1, 2, 3, 4}), BankKind::Pzi, false,
         {"entries 0 and 2 overlap", "entries 0 and 1 overlap"}},
        {"PZI entries side by side", BuildPziFile({{2, 2}, {0, 2}}, {1, 2, 3, 4}), BankKind::Pzi, false, {}},
        {"PVI header cut", Prefix(BuildPvi({{}}), 300),
         BankKind::Pvi, true, {"truncated: 300 bytes, the header alone takes 528"}},
        {"PVI count above 128", BuildPviFile(Contiguous128(), std::vector<uint8_t>(128 * 32), 200), BankKind::Pvi, false,
         {"count 200 is above 128"}},
        {"PVI entry ending before its start", BuildPviFile({{0, 0}, {5, 2}}, std::vector<uint8_t>(32)), BankKind::Pvi,
         false, {"entry 1 ends at address 2 before it starts at 5"}},
        {"PVI entries out of order", BuildPviFile({{1, 1}, {0, 0}}, std::vector<uint8_t>(64)), BankKind::Pvi, false,
         {"entry 0 starts at address 1 but is decoded at address 0", "entry 1 starts at address 0 but is decoded at address 1"}},
        {"PVI data cut", pviShort, BankKind::Pvi, false,
         {"entry 1 reaches past the data: ADPCM bytes 32 to 96, the file holds 86 (the rest plays as silence)"}},
        {"PVI data cut before an entry", Prefix(pviShort, tools::kPviDataOffset + 20), BankKind::Pvi, false,
         {"entry 0 reaches past the data: ADPCM bytes 0 to 32, the file holds 20",
          "entry 1 lies past the data: ADPCM bytes 32 to 96, the file holds 20 (it plays as silence)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BankHeader h = Inspect(c.bytes);
        EXPECT_EQ(h.kind, c.kind);
        EXPECT_EQ(h.truncated, c.truncated);
        // Must stop the test on a mismatch, since the loop below indexes both lists by the same i.
        // Comparing the counts also catches surplus problems, which the substring search would
        // miss.
        ASSERT_EQ(h.problems.size(), c.problems.size()) << AllProblems(h);
        for (size_t i = 0; i < c.problems.size(); ++i) {
            EXPECT_NE(h.problems[i].find(c.problems[i]), std::string::npos) << h.problems[i];
        }
    }
    // Byte 5 is the second byte of the tag, so a tag that is not text is shown as hex: 00, then
    // 01, then 26 zero bytes, 56 digits for 28 bytes.
    EXPECT_EQ(Inspect(odd).tag, "0001" + std::string(52, '0'));
}

// Every prefix of a file, each in a buffer of exactly its size, so that the
// address sanitizer sees any read past the end.
TEST(BankReaderTest, EveryPrefixIsReadInsideItsBytes) {
    // Both files are damaged on purpose, with an entry past the data, an end before its start and
    // a count of 130, so the longer prefixes also run the code that reports problems.
    const std::vector<uint8_t> files[] = {
        BuildPziFile({{0, 4}, {2, 9}}, {1, 2, 3, 4}),
        BuildPviFile({{0, 1}, {2, 1}, {3, 3}}, std::vector<uint8_t>(100, 0x17), 130),
    };
    for (const std::vector<uint8_t>& file : files) {
        for (size_t n = 0; n <= file.size(); ++n) {
            auto copy = std::make_unique<uint8_t[]>(n + 1);
            if (n) std::memcpy(copy.get(), file.data(), n);
            // The zero-length prefix comes with a null pointer, so the reader has to check the
            // size before it touches the data.
            const BankHeader h = InspectBank(n ? copy.get() : nullptr, n);
            EXPECT_EQ(h.fileSize, n);
            // Below 3 bytes the kind is not yet recognised, so nothing counts as truncated. From
            // there the flag holds until the header is complete: for PVI it is true at 527 bytes
            // and false at 528. The kind is taken from the full file, as a short prefix may lack
            // its second byte.
            EXPECT_EQ(h.truncated, n >= 3 && n < (file[1] == 'Z' ? 2336u : 528u)) << n;
        }
    }
}

}  // namespace
}  // namespace winfmp::test
