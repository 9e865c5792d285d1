// A sample bank: the 2336-byte image of a PZI file's header and entry table,
// and the unsigned 8-bit sample data (128 is silence) owned by the engine.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace winfmp {

static_assert(std::endian::native == std::endian::little,
              "entries are kept as the file's little-endian bytes and read in place");

inline constexpr int32_t kBankCount = 2;
inline constexpr int32_t kSamplesPerBank = 128;
inline constexpr uint32_t kNoLoop16 = 0xFFFF;

#pragma pack(push, 1)
// One entry of a PZI file's table, byte for byte.
struct PcmSample {
    uint32_t start;      // offset of the first byte in sampleData
    uint32_t length;     // bytes
    uint32_t loopStart;  // 0xFFFF: no loop (not used by the engine)
    uint32_t loopEnd;    // 0xFFFF: no loop (not used by the engine)
    uint16_t rate;       // Hz (not used by the engine)
};
#pragma pack(pop)
static_assert(sizeof(PcmSample) == 18);
static_assert(offsetof(PcmSample, start) == 0);
static_assert(offsetof(PcmSample, length) == 4);
static_assert(offsetof(PcmSample, loopStart) == 8);
static_assert(offsetof(PcmSample, loopEnd) == 12);
static_assert(offsetof(PcmSample, rate) == 16);

inline constexpr size_t kHeaderImageSize = 32;
inline constexpr size_t kEntryTableSize = sizeof(PcmSample) * kSamplesPerBank;  // 2304
inline constexpr size_t kPziHeaderSize = kHeaderImageSize + kEntryTableSize;     // 2336
static_assert(kPziHeaderSize == 2336);

struct PcmBank {
    uint8_t headerImage[kHeaderImageSize] = {};
    PcmSample entries[kSamplesPerBank] = {};
    std::unique_ptr<uint8_t[]> sampleData;  // absent when the bank is empty
    int32_t dataSize = 0;
    int64_t sampleCapacity = 0;  // bytes allocated for sampleData (at least dataSize)

    bool HasData() const { return sampleData != nullptr && dataSize > 0; }
};

}  // namespace winfmp
