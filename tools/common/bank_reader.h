// What a bank file's header says beyond what the engine keeps once it has
// loaded it: the magic and tag bytes, the PVI count and raw addresses, and the
// damage a file can carry, each named. The engine's LoadBank stays the one
// reader of what a bank plays; this only looks at the header bytes, parses
// from (pointer, size) and never reads outside them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/bank_writer.h"

namespace winfmp::tools {

enum class BankKind { Unknown, Pzi, Pvi };

struct BankHeader {
    BankKind kind = BankKind::Unknown;  // from the magic, whatever the file's name says
    std::string magic;                  // the first four bytes, non-printable ones as \xNN
    std::string tag;                    // the uninterpreted header bytes: text, hex, or empty when all zero
    uint64_t fileSize = 0;
    bool truncated = false;             // shorter than the header of its kind
    uint64_t dataBytes = 0;             // bytes after the header (sample or ADPCM data)
    // PVI only.
    uint32_t count = 0;                 // the count byte as stored
    std::vector<PviEntry> addresses;    // the records below min(count, 128)
    // Damage, one line each ("entry 3 reaches past the data ..."). A file
    // that is not a bank at all names that alone.
    std::vector<std::string> problems;
};

BankHeader InspectBank(const uint8_t* bytes, size_t size);

const char* BankKindName(BankKind kind);

}  // namespace winfmp::tools
