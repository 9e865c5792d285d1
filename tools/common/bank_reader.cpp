/*
 * Reads the fixed-size header of a PZI or PVI bank from memory and reports, as readable lines,
 * where its entry table disagrees with itself or with the data behind it. InspectBank picks the
 * kind from the first three bytes and passes one BankHeader to the matching inspector, which fills
 * it in and appends to its problems. Each inspector makes sure that the whole header is present
 * before it walks the table at fixed offsets.
 */
#include "common/bank_reader.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "pcm/pcm_bank.h"
#include "platform/byte_order.h"

namespace winfmp::tools {

namespace {


std::string Hex(uint8_t b) {
    char text[5];
    std::snprintf(text, sizeof text, "\\x%02X", b);
    return text;
}

std::string Printable(const uint8_t* p, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += p[i] >= 0x20 && p[i] < 0x7F ? std::string(1, static_cast<char>(p[i])) : Hex(p[i]);
    return out;
}

// Text when the bytes are printable up to a NUL and zero after it, else hex;
// empty when all zero.
std::string Tag(const uint8_t* p, size_t n) {
    // Stops at the first byte that is not printable. The bytes 41 42 00 00 give "AB", while 41 00
    // 01 has a nonzero byte after the NUL and gives "410001".
    size_t text = 0;
    while (text < n && p[text] >= 0x20 && p[text] < 0x7F) ++text;
    const bool zeroAfter = std::all_of(p + text, p + n, [](uint8_t b) { return b == 0; });
    if (zeroAfter) return std::string(reinterpret_cast<const char*>(p), text);
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        char two[3];
        std::snprintf(two, sizeof two, "%02X", p[i]);
        out += two;
    }
    return out;
}

std::string Truncation(uint64_t size, size_t header) {
    return "truncated: " + std::to_string(size) + " bytes, the header alone takes " + std::to_string(header);
}

void InspectPzi(const uint8_t* bytes, size_t size, BankHeader& h) {
    // Past this check the table needs no bounds tests of its own: 32 + 128 * 18 = 2336, exactly
    // where the data starts.
    if (size < kPziDataOffset) {
        h.truncated = true;
        h.problems.push_back(Truncation(size, kPziDataOffset));
        return;
    }
    h.tag = Tag(bytes + kPziTagOffset, kPziEntriesOffset - kPziTagOffset);
    h.dataBytes = size - kPziDataOffset;
    for (size_t i = 0; i < kFileEntryCount; ++i) {
        const uint8_t* e = bytes + kPziEntriesOffset + i * kPziEntrySize;
        // Both fields are widened to 64 bits so that start + length cannot wrap round and look
        // small.
        const uint64_t start = platform::ReadLe32(e);
        const uint64_t length = platform::ReadLe32(e + 4);
        // An entry of length 0 is passed over whatever its start. With 100 data bytes, start 95
        // and length 10 reaches past the data, while start 100 lies past it altogether.
        if (length != 0 && start + length > h.dataBytes) {
            h.problems.push_back("entry " + std::to_string(i) +
                                 (start >= h.dataBytes ? " lies past the data: bytes " : " reaches past the data: bytes ") +
                                 std::to_string(start) + " to " + std::to_string(start + length) + ", the file holds " +
                                 std::to_string(h.dataBytes));
        }
        // A loop the drivers would play other than it reads: the engine puts
        // a loop start beyond the entry on its last byte, ends a loop beyond
        // it at its end, and drops a loop that does not end after it starts.
        const uint32_t loopStart = platform::ReadLe32(e + 8);
        const uint32_t loopEnd = platform::ReadLe32(e + 12);
        if (length == 0 || loopStart == kNoLoop16) continue;
        const std::string name = "entry " + std::to_string(i) + ": loop ";
        // The three tests are independent, so one loop can add several lines: with 1000 samples,
        // start 1200 and end 1100 fail all of them.
        if (loopEnd != kNoLoop16 && loopStart >= loopEnd) {
            h.problems.push_back(name + "start " + std::to_string(loopStart) + " is not before its end " +
                                 std::to_string(loopEnd));
        }
        if (loopStart >= length) {
            h.problems.push_back(name + "start " + std::to_string(loopStart) + " lies outside its " +
                                 std::to_string(length) + " samples");
        }
        // The end is exclusive, so an end equal to the length is accepted, whereas a start equal
        // to it is not.
        if (loopEnd != kNoLoop16 && loopEnd > length) {
            h.problems.push_back(name + "end " + std::to_string(loopEnd) + " lies outside its " +
                                 std::to_string(length) + " samples");
        }
    }
    // Entries that share bytes: one entry's samples play as part of another.
    struct Span {
        uint64_t start;
        uint64_t end;
        size_t entry;
    };
    std::vector<Span> spans;
    for (size_t i = 0; i < kFileEntryCount; ++i) {
        const uint8_t* e = bytes + kPziEntriesOffset + i * kPziEntrySize;
        const uint64_t length = platform::ReadLe32(e + 4);
        if (length != 0) spans.push_back({platform::ReadLe32(e), platform::ReadLe32(e) + length, i});
    }
    // Equal starts are ordered by entry number, so the same file gives the same report each time.
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) {
        return a.start != b.start ? a.start < b.start : a.entry < b.entry;
    });
    // Against the span reaching furthest among those before, so that an
    // entry inside a long one is found too.
    const Span* reach = spans.empty() ? nullptr : &spans[0];
    // Without spans the body does not run, so the null `reach` is not dereferenced. With spans
    // 0-100, 10-20 and 50-60, the third is compared with the first, not with its neighbour 10-20.
    // Spans that merely meet, such as 0-10 and 10-20, are no overlap.
    for (size_t i = 1; i < spans.size(); ++i) {
        if (reach->end > spans[i].start) {
            h.problems.push_back("entries " + std::to_string(reach->entry) + " and " + std::to_string(spans[i].entry) +
                                 " overlap: bytes " + std::to_string(reach->start) + " to " + std::to_string(reach->end) +
                                 " and " + std::to_string(spans[i].start) + " to " + std::to_string(spans[i].end));
        }
        if (spans[i].end > reach->end) reach = &spans[i];
    }
}

// The loader decodes entry after entry from consecutive ADPCM bytes, whatever
// their start addresses say; so an entry whose address does not continue the
// previous one plays samples decoded for another place.
void InspectPvi(const uint8_t* bytes, size_t size, BankHeader& h) {
    if (size < kPviDataOffset) {
        h.truncated = true;
        h.problems.push_back(Truncation(size, kPviDataOffset));
        return;
    }
    h.tag = Tag(bytes + 4, kPviCountOffset - 4);
    h.dataBytes = size - kPviDataOffset;
    // Kept as stored, up to 255; `used` below is the limited value that bounds the table walk.
    h.count = bytes[kPviCountOffset];
    if (h.count > kFileEntryCount) {
        h.problems.push_back("count " + std::to_string(h.count) + " is above 128: only the first 128 entries are used");
    }
    const size_t used = std::min<size_t>(h.count, kFileEntryCount);
    uint64_t consumed = 0;  // ADPCM bytes of the entries before
    for (size_t i = 0; i < used; ++i) {
        const uint8_t* e = bytes + kPviEntriesOffset + i * kPviEntrySize;
        const PviEntry entry{platform::ReadLe16(e), platform::ReadLe16(e + 2)};
        // Recorded before the checks, so that addresses[i] stays entry i even when the entry runs
        // backwards.
        h.addresses.push_back(entry);
        const std::string name = "entry " + std::to_string(i);
        if (entry.endAddress < entry.startAddress) {
            h.problems.push_back(name + " ends at address " + std::to_string(entry.endAddress) +
                                 " before it starts at " + std::to_string(entry.startAddress) + ": it holds nothing");
            // `consumed` stays put, so the next entry is expected to start where this one would
            // have.
            continue;
        }
        // The end address is inclusive: start 2 and end 4 cover 3 units, or 96 bytes.
        const uint64_t bytesNeeded = (uint64_t{entry.endAddress} - entry.startAddress + 1) * kPviAddressUnit;
        // If entry 0 covers addresses 0 to 1, `consumed` is 64 and entry 1 should start at 2; a
        // stored start of 5 is reported as decoded at address 2.
        if (consumed != uint64_t{entry.startAddress} * kPviAddressUnit) {
            h.problems.push_back(name + " starts at address " + std::to_string(entry.startAddress) +
                                 " but is decoded at address " + std::to_string(consumed / kPviAddressUnit) +
                                 ": it plays other samples");
        }
        if (consumed + bytesNeeded > h.dataBytes) {
            const bool whole = consumed >= h.dataBytes;
            h.problems.push_back(name + (whole ? " lies" : " reaches") + " past the data: ADPCM bytes " +
                                 std::to_string(consumed) + " to " + std::to_string(consumed + bytesNeeded) +
                                 ", the file holds " + std::to_string(h.dataBytes) +
                                 (whole ? " (it plays as silence)" : " (the rest plays as silence)"));
        }
        // Advanced even beyond the data, so that later entries are still measured from their place
        // in the decoding order.
        consumed += bytesNeeded;
    }
}

}  // namespace

BankHeader InspectBank(const uint8_t* bytes, size_t size) {
    BankHeader h;
    h.fileSize = size;
    h.magic = Printable(bytes, std::min<size_t>(size, 4));
    // The size test comes first so that a short file is not read past its end. The fourth byte is
    // shown in the magic but does not affect the choice.
    if (size >= 3 && bytes[0] == 'P' && bytes[1] == 'Z' && bytes[2] == 'I') {
        h.kind = BankKind::Pzi;
        InspectPzi(bytes, size, h);
    } else if (size >= 3 && bytes[0] == 'P' && bytes[1] == 'V' && bytes[2] == 'I') {
        h.kind = BankKind::Pvi;
        InspectPvi(bytes, size, h);
    } else {
        h.problems.push_back(size == 0 ? "empty file" : "not a bank: the file starts with \"" + h.magic + "\"");
    }
    return h;
}

const char* BankKindName(BankKind kind) {
    switch (kind) {
        case BankKind::Pzi: return "PZI";
        case BankKind::Pvi: return "PVI";
        case BankKind::Unknown: break;
    }
    return "unknown";
}

}  // namespace winfmp::tools
