// Writing PZI and PVI bank files: what pcmbank's pack and encode commands
// write, and the demo, test and benchmark inputs that are generated rather
// than committed.
//
// The layout constants below are written from the two file layouts, not taken
// from the engine, so that files built here check the loader rather than agree
// with it by construction. A damaged file is made by building a good one and
// editing the returned bytes at these offsets, or by giving the raw writers
// entries that do not fit their data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace winfmp::tools {

// PZI: "PZI1" + 28 header bytes, 128 entries of 18 bytes, then the sample data.
inline constexpr size_t kPziTagOffset = 4;  // the first of the 28 header bytes
inline constexpr size_t kPziEntriesOffset = 32;
inline constexpr size_t kPziEntrySize = 18;
inline constexpr size_t kPziDataOffset = 2336;
// PVI: "PVI2", 7 bytes, the count at 11, 4 bytes, 128 entries of 4 bytes, ADPCM data.
inline constexpr size_t kPviCountOffset = 11;
inline constexpr size_t kPviEntriesOffset = 16;
inline constexpr size_t kPviEntrySize = 4;
inline constexpr size_t kPviDataOffset = 528;
inline constexpr size_t kPviAddressUnit = 32;          // ADPCM bytes per address unit
inline constexpr uint32_t kPviSamplesPerAddress = 64;  // samples per address unit
inline constexpr uint64_t kPviAddressCount = 65536;    // 16-bit addresses
// The bank loader keeps a PZI file's sample data in a signed 32-bit size.
inline constexpr uint64_t kPziMaxDataBytes = 0x7FFFFFFF;

inline constexpr size_t kFileEntryCount = 128;
inline constexpr uint32_t kNoLoop = 0xFFFF;

// One PZI entry as it stands in the file.
struct PziEntry {
    uint32_t start = 0;   // from the first byte after the 2336-byte header
    uint32_t length = 0;  // bytes
    uint32_t loopStart = kNoLoop;
    uint32_t loopEnd = kNoLoop;
    uint16_t rate = 16000;  // Hz
};

// A PZI file with the given entries (at most 128 are written; the rest of the
// table is zero) followed by `data`. The header is "PZI1", then `tag` and 27
// zero bytes: files that differ only in the tag differ only in the header.
std::vector<uint8_t> BuildPziFile(const std::vector<PziEntry>& entries, const std::vector<uint8_t>& data,
                                  uint8_t tag = 0);

// A PZI file whose entries 0, 1, ... hold `samples` (unsigned 8-bit, 128 is
// silence) back to back from data offset 0, without loops, at 16000 Hz.
std::vector<uint8_t> BuildPzi(const std::vector<std::vector<uint8_t>>& samples, uint8_t tag = 0);

// One PVI entry: addresses in 32-byte units of ADPCM data, end inclusive.
struct PviEntry {
    uint16_t startAddress = 0;
    uint16_t endAddress = 0;
};

// A PVI file with the given entries (at most 128 written) followed by `adpcm`.
// The count byte is entries.size() (limited to 255) unless `count` is given.
std::vector<uint8_t> BuildPviFile(const std::vector<PviEntry>& entries, const std::vector<uint8_t>& adpcm,
                                  std::optional<uint8_t> count = std::nullopt);

// A PVI file whose entries hold the given ADPCM byte runs contiguously from
// address 0, each run padded with 0x08 bytes to a whole number of address
// units; an empty run still takes one unit.
std::vector<uint8_t> BuildPvi(const std::vector<std::vector<uint8_t>>& adpcmRuns);

// The user programs' builders: false with a one-line reason in error when the
// samples do not fit the format (none, more than 128, too long), else the
// whole file. PackPzi lays the samples out back to back from data offset 0;
// EncodePvi pads and encodes them as BuildPviFromPcm does, from signed 16-bit
// samples, and can hand back the unsigned 8-bit samples that the bank loader
// will decode (all entries, padding included, in order).
struct PziSample {
    std::vector<uint8_t> data;  // unsigned 8-bit, 128 is silence
    uint32_t loopStart = kNoLoop;
    uint32_t loopEnd = kNoLoop;
    uint16_t rate = 16000;  // Hz
};
bool PackPzi(const std::vector<PziSample>& samples, std::vector<uint8_t>& file, std::string& error);
bool EncodePvi(const std::vector<std::vector<int16_t>>& samples, std::vector<uint8_t>& file, std::string& error,
               std::vector<uint8_t>* decoded = nullptr);

// A PVI file holding the given unsigned 8-bit samples, each padded with
// silence (128) to whole address units (an empty one to one unit) and encoded
// from a fresh decoder state, the entries contiguous from address 0.
std::vector<uint8_t> BuildPviFromPcm(const std::vector<std::vector<uint8_t>>& samples);

// OPNA ADPCM encoding, high nibble first (an odd count leaves the last low
// nibble 0). The encoder runs the engine's own decoder beside it (predictor
// starting at 128, step 127) and, for each sample, tries all 16 codes and keeps
// the one whose decoded 8-bit value comes nearest the target's (the predictor
// nearest the middle of that value's range breaks ties, then the smaller
// magnitude, which keeps the step small). So the bank loader's decoder
// reproduces `decoded` exactly. Signed 16-bit targets, rounded to 8 bits by
// ToSample8; the unsigned 8-bit form takes the bytes as they are. `decoded`,
// when given, receives the unsigned 8-bit samples the decoder will produce.
std::vector<uint8_t> EncodeAdpcm(const std::vector<int16_t>& pcm, std::vector<uint8_t>* decoded = nullptr);
std::vector<uint8_t> EncodeAdpcm(const std::vector<uint8_t>& samples, std::vector<uint8_t>* decoded = nullptr);

// The unsigned 8-bit sample (128 is silence) nearest a signed 16-bit value:
// the inverse of the (b - 128) * 256 widening, rounding halves up.
uint8_t ToSample8(int16_t value);

}  // namespace winfmp::tools
