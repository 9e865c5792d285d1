// Filling a bank from a PZI or PVI file.
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "pcm/adpcm.h"
#include "pcm/pcm_engine.h"
#include "platform/byte_order.h"
#include "platform/file.h"

namespace winfmp {

namespace {

constexpr size_t kPviHeaderSize = 528;
constexpr size_t kPviCountOffset = 11;
constexpr size_t kPviEntriesOffset = 16;
constexpr uint32_t kPviSamplesPerAddress = 64;  // one address unit: 32 ADPCM bytes
constexpr uint16_t kPviRate = 16000;

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::unique_ptr<uint8_t[]> Allocate(int64_t size) {
    // A loaded bank always has a buffer, even for 0 sample bytes.
    return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[size > 0 ? static_cast<size_t>(size) : 1]);
}

// The sample buffer of the file that a load replaces. Filling fresh memory
// costs a page fault per page, which under Wine makes a load many times
// slower than the read itself; so the old buffer is taken again when the new
// data fits it without wasting more than half of it, and freed otherwise.
class RecycledBuffer {
public:
    explicit RecycledBuffer(PcmBank& bank)
        : buffer_(std::move(bank.sampleData)), capacity_(buffer_ != nullptr ? bank.sampleCapacity : 0) {
        bank.sampleCapacity = 0;
    }

    // A buffer of at least size bytes, or null if it cannot be allocated.
    std::unique_ptr<uint8_t[]> Take(int64_t size, int64_t& capacity) {
        if (buffer_ != nullptr && size <= capacity_ && size >= capacity_ / 2) {
            capacity = capacity_;
            return std::move(buffer_);
        }
        buffer_.reset();  // freed before the new one is made: one bank's worth at a time
        capacity = size > 0 ? size : 1;
        return Allocate(size);
    }

private:
    std::unique_ptr<uint8_t[]> buffer_;
    int64_t capacity_;
};

bool FitsBank(int64_t size) { return size >= 0 && size <= INT32_MAX; }

}  // namespace

bool PathSelectsPzi(const char* path) {
    const char* dot = std::strrchr(path, '.');
    if (dot == nullptr) return true;
    const char* want = "pzi";
    for (int i = 0; i < 3; ++i) {
        if (dot[1 + i] == '\0' || LowerAscii(dot[1 + i]) != want[i]) return false;
    }
    return true;
}

BankLoadResult PcmEngine::LoadBank(const char* path, int32_t bank) {
    const bool pzi = path != nullptr && PathSelectsPzi(path);
    ResetChannels();
    // Bank numbers other than 0 and 1 do not exist: nothing can be opened into them.
    if (!ValidBank(bank)) return BankFileMissing;
    PcmBank& target = banks_[bank];
    platform::BinaryFile file;
    if (path == nullptr || !file.Open(path)) {
        ReleaseBank(bank);
        return BankFileMissing;
    }
    return pzi ? LoadPzi(path, file, target, bank) : LoadPvi(path, file, target, bank);
}

BankLoadResult PcmEngine::LoadPzi(const char* path, platform::BinaryFile& file, PcmBank& target, int32_t bank) {
    int64_t fileSize = 0;
    const bool sized = platform::FileSize(path, fileSize);
    uint8_t header[kPziHeaderSize] = {};
    const size_t got = file.Read(header, sizeof header);

    // Only a bank that holds a file can already hold this one; a file of zero
    // bytes must not pass for the empty bank's cleared image.
    if (target.sampleData != nullptr && got == sizeof header &&
        std::memcmp(header, target.headerImage, kHeaderImageSize) == 0 &&
        std::memcmp(header + kHeaderImageSize, target.entries, kEntryTableSize) == 0) {
        return BankAlreadyLoaded;
    }
    RecycledBuffer recycled(target);
    ReleaseBank(bank);
    if (got < 3 || std::memcmp(header, "PZI", 3) != 0) return BankBadFormat;
    std::memcpy(target.headerImage, header, kHeaderImageSize);
    std::memcpy(target.entries, header + kHeaderImageSize, kEntryTableSize);

    const int64_t dataSize = fileSize - static_cast<int64_t>(kPziHeaderSize);
    if (!sized || got < sizeof header || !FitsBank(dataSize)) {
        ReleaseBank(bank);
        return BankOutOfMemory;
    }
    int64_t capacity = 0;
    std::unique_ptr<uint8_t[]> data = recycled.Take(dataSize, capacity);
    // A file that yields fewer bytes than its size promised is not taken in part.
    if (data == nullptr || file.Read(data.get(), static_cast<size_t>(dataSize)) != static_cast<size_t>(dataSize)) {
        ReleaseBank(bank);
        return BankOutOfMemory;
    }
    target.sampleData = std::move(data);
    target.sampleCapacity = capacity;
    target.dataSize = static_cast<int32_t>(dataSize);
    return BankLoaded;
}

BankLoadResult PcmEngine::LoadPvi(const char* path, platform::BinaryFile& file, PcmBank& target, int32_t bank) {
    int64_t fileSize = 0;
    const bool sized = platform::FileSize(path, fileSize);
    uint8_t header[kPviHeaderSize] = {};
    const size_t got = file.Read(header, sizeof header);

    // A count above 128 takes the first 128 entries: a bank has no more.
    uint32_t count = header[kPviCountOffset];
    if (count > static_cast<uint32_t>(kSamplesPerBank)) count = kSamplesPerBank;
    PcmSample entries[kSamplesPerBank];
    for (uint32_t i = 0; i < static_cast<uint32_t>(kSamplesPerBank); ++i) {
        PcmSample& e = entries[i];
        e = PcmSample{0, 0, kNoLoop16, kNoLoop16, kPviRate};
        if (i >= count) continue;
        const uint8_t* record = header + kPviEntriesOffset + 4 * i;
        const int32_t startAddress = platform::ReadLe16(record);
        const int32_t endAddress = platform::ReadLe16(record + 2);
        // An end address below the start would give a negative length: such an
        // entry holds no samples and takes no ADPCM bytes.
        const int32_t length = endAddress >= startAddress
                                   ? (endAddress - startAddress + 1) * static_cast<int32_t>(kPviSamplesPerAddress)
                                   : 0;
        e.start = static_cast<uint32_t>(startAddress) * kPviSamplesPerAddress;
        e.length = static_cast<uint32_t>(length);
    }

    if (target.sampleData != nullptr && got == sizeof header &&
        std::memcmp(entries, target.entries, kEntryTableSize) == 0) {
        return BankAlreadyLoaded;
    }
    RecycledBuffer recycled(target);
    ReleaseBank(bank);
    if (got < 3 || std::memcmp(header, "PVI", 3) != 0) return BankBadFormat;
    std::memset(target.headerImage, 0, kHeaderImageSize);
    std::memcpy(target.headerImage, "PZI1", 4);
    std::memcpy(target.entries, entries, kEntryTableSize);

    // A file shorter than its header has no entry table to trust: refused like
    // a PZI file shorter than its header.
    const int64_t adpcmSize = fileSize - static_cast<int64_t>(kPviHeaderSize);
    if (!sized || got < sizeof header || adpcmSize < 0) {
        ReleaseBank(bank);
        return BankOutOfMemory;
    }
    // Entries that need more ADPCM bytes than the file holds are cut short
    // where its bytes end, and the bank's data ends there too: a damaged entry
    // table of a few hundred bytes could otherwise claim up to half a gigabyte
    // of silence. KeyOn and Mix keep every read inside the data, so an entry
    // reaching past it plays up to its end.
    const int64_t room = adpcmSize;
    if (!FitsBank(2 * room)) {
        ReleaseBank(bank);
        return BankOutOfMemory;
    }
    // One buffer, filled in one pass: the ADPCM bytes are read into its top
    // half and decoded forward into the same buffer. Byte j of the input lies
    // at room + j and its two samples go to 2j and 2j + 1, at or below it, and
    // the decoder reads each byte before it writes its samples, so it never
    // writes over a byte it has yet to read.
    target.sampleData = recycled.Take(2 * room, target.sampleCapacity);
    if (target.sampleData == nullptr) {
        ReleaseBank(bank);
        return BankOutOfMemory;
    }
    uint8_t* const buffer = target.sampleData.get();
    const uint8_t* const adpcm = buffer + room;
    const size_t read = file.Read(buffer + room, static_cast<size_t>(adpcmSize));

    // Each entry decodes the ADPCM bytes that follow the previous entry's, from
    // a fresh decoder, until the file's bytes run out.
    uint8_t* out = buffer;
    size_t in = 0;
    for (uint32_t k = 0; k < count && in < read; ++k) {
        const size_t bytes = entries[k].length / 2;
        const size_t available = read - in < bytes ? read - in : bytes;
        AdpcmDecoder decoder;
        DecodeAdpcm(decoder, adpcm + in, static_cast<uint32_t>(available), out);
        in += available;
        out += 2 * available;
    }
    // in is at most the bytes that the entries ask for, half their samples.
    target.dataSize = static_cast<int32_t>(2 * in);
    return BankLoaded;
}

}  // namespace winfmp
