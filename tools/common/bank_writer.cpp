/*
 * Builds whole PZI and PVI files in memory: a zeroed header, the entry table written into it in
 * little-endian order, then the data appended. The Build functions lay out what they are given
 * without reporting errors, while PackPzi and EncodePvi check the limits first and leave the
 * output file untouched on failure. PCM bound for PVI goes through LayOutPvi, which pads and
 * encodes each sample and lets BuildPvi assign the addresses. The encoder keeps a decoder in step
 * with its output, so each code is chosen from the state that decoding will have reached.
 */
#include "common/bank_writer.h"

#include <algorithm>
#include <cstdlib>
#include <climits>
#include <cstring>

#include "pcm/adpcm.h"

namespace winfmp::tools {

namespace {

void Put16(std::vector<uint8_t>& out, size_t at, uint32_t value) {
    out[at] = static_cast<uint8_t>(value);
    out[at + 1] = static_cast<uint8_t>(value >> 8);
}

// 0x12345678 is stored as 78 56 34 12. The four bytes must already exist in `out`, as nothing here
// grows it.
void Put32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
    Put16(out, at, value & 0xFFFFu);
    Put16(out, at + 2, value >> 16);
}

}  // namespace

std::vector<uint8_t> BuildPziFile(const std::vector<PziEntry>& entries, const std::vector<uint8_t>& data,
                                  uint8_t tag) {
    std::vector<uint8_t> file(kPziDataOffset, 0);
    std::memcpy(file.data(), "PZI1", 4);
    file[kPziTagOffset] = tag;
    // Entries beyond 128 are left out of the table, but `data` is still appended whole, and the
    // two are not compared.
    const size_t n = std::min(entries.size(), kFileEntryCount);
    for (size_t i = 0; i < n; ++i) {
        const size_t at = kPziEntriesOffset + i * kPziEntrySize;
        Put32(file, at, entries[i].start);
        Put32(file, at + 4, entries[i].length);
        Put32(file, at + 8, entries[i].loopStart);
        Put32(file, at + 12, entries[i].loopEnd);
        Put16(file, at + 16, entries[i].rate);
    }
    file.insert(file.end(), data.begin(), data.end());
    return file;
}

std::vector<uint8_t> BuildPzi(const std::vector<std::vector<uint8_t>>& samples, uint8_t tag) {
    std::vector<PziEntry> entries;
    std::vector<uint8_t> data;
    for (const std::vector<uint8_t>& s : samples) {
        PziEntry e;
        // Taken before the append, so samples of 3 and 5 bytes start at 0 and 3.
        e.start = static_cast<uint32_t>(data.size());
        e.length = static_cast<uint32_t>(s.size());
        entries.push_back(e);
        data.insert(data.end(), s.begin(), s.end());
    }
    return BuildPziFile(entries, data, tag);
}

std::vector<uint8_t> BuildPviFile(const std::vector<PviEntry>& entries, const std::vector<uint8_t>& adpcm,
                                  std::optional<uint8_t> count) {
    std::vector<uint8_t> file(kPviDataOffset, 0);
    std::memcpy(file.data(), "PVI2", 4);
    // The limit of 255 keeps 256 entries from being stored as count 0. The count follows
    // entries.size(), not the number written: 130 entries give a count of 130 and a table of 128.
    file[kPviCountOffset] = count ? *count : static_cast<uint8_t>(std::min<size_t>(entries.size(), 255));
    const size_t n = std::min(entries.size(), kFileEntryCount);
    for (size_t i = 0; i < n; ++i) {
        const size_t at = kPviEntriesOffset + i * kPviEntrySize;
        Put16(file, at, entries[i].startAddress);
        Put16(file, at + 2, entries[i].endAddress);
    }
    file.insert(file.end(), adpcm.begin(), adpcm.end());
    return file;
}

// The runs must total at most 65536 units, since addresses are narrowed to 16 bits; EncodePvi
// makes sure of that before it gets here.
std::vector<uint8_t> BuildPvi(const std::vector<std::vector<uint8_t>>& adpcmRuns) {
    std::vector<PviEntry> entries;
    std::vector<uint8_t> adpcm;
    uint32_t address = 0;
    for (const std::vector<uint8_t>& run : adpcmRuns) {
        // Rounds up: 33 bytes need (33 + 31) / 32 = 2 units, which leaves 31 bytes of padding.
        // Without the minimum of 1, an empty run would get an end address before its start.
        const uint32_t units = std::max<uint32_t>(
            1, static_cast<uint32_t>((run.size() + kPviAddressUnit - 1) / kPviAddressUnit));
        entries.push_back({static_cast<uint16_t>(address), static_cast<uint16_t>(address + units - 1)});
        adpcm.insert(adpcm.end(), run.begin(), run.end());
        adpcm.resize(adpcm.size() + units * kPviAddressUnit - run.size(), 0x08);
        address += units;
    }
    return BuildPviFile(entries, adpcm);
}

namespace {

// Each sample padded with silence to whole address units (an empty one to one
// unit) and encoded from a fresh decoder state, the entries contiguous from
// address 0. Every encoding fills its units exactly, so BuildPvi adds no
// padding of its own.
std::vector<uint8_t> LayOutPvi(const std::vector<std::vector<int16_t>>& samples, std::vector<uint8_t>* decoded) {
    std::vector<std::vector<uint8_t>> runs;
    if (decoded != nullptr) decoded->clear();
    std::vector<uint8_t> part;
    for (const std::vector<int16_t>& s : samples) {
        // 65 samples take 2 units and are padded to 128, which encode to 64 bytes, again exactly 2
        // units.
        const uint64_t units = std::max<uint64_t>(1, (s.size() + kPviSamplesPerAddress - 1) / kPviSamplesPerAddress);
        std::vector<int16_t> padded = s;
        padded.resize(units * kPviSamplesPerAddress, 0);
        runs.push_back(EncodeAdpcm(padded, decoded != nullptr ? &part : nullptr));
        if (decoded != nullptr) decoded->insert(decoded->end(), part.begin(), part.end());
    }
    return BuildPvi(runs);
}

}  // namespace

std::vector<uint8_t> BuildPviFromPcm(const std::vector<std::vector<uint8_t>>& samples) {
    std::vector<std::vector<int16_t>> wide;
    for (const std::vector<uint8_t>& s : samples) {
        std::vector<int16_t>& w = wide.emplace_back(s.size());
        // Maps 0, 128 and 255 to -32768, 0 and 32512, all within 16 bits, and ToSample8 turns each
        // back into the same byte.
        std::transform(s.begin(), s.end(), w.begin(), [](uint8_t b) { return static_cast<int16_t>((b - 128) * 256); });
    }
    return LayOutPvi(wide, nullptr);
}

bool EncodePvi(const std::vector<std::vector<int16_t>>& samples, std::vector<uint8_t>& file, std::string& error,
               std::vector<uint8_t>* decoded) {
    if (samples.empty() || samples.size() > kFileEntryCount) {
        error = samples.empty() ? "no samples to encode"
                                : "too many samples: " + std::to_string(samples.size()) + " (a bank holds 128)";
        return false;
    }
    // This must round as LayOutPvi does, or a bank could pass the check and still overrun the
    // 16-bit addresses.
    uint64_t units = 0;
    for (const std::vector<int16_t>& s : samples) {
        units += std::max<uint64_t>(1, (s.size() + kPviSamplesPerAddress - 1) / kPviSamplesPerAddress);
    }
    // Exactly 65536 units still fit, because the last inclusive end address is then 65535.
    if (units > kPviAddressCount) {
        error = "samples too long for a PVI bank: " + std::to_string(units * kPviSamplesPerAddress) +
                " samples after padding, at most " + std::to_string(kPviAddressCount * kPviSamplesPerAddress);
        return false;
    }
    file = LayOutPvi(samples, decoded);
    return true;
}

bool PackPzi(const std::vector<PziSample>& samples, std::vector<uint8_t>& file, std::string& error) {
    if (samples.empty() || samples.size() > kFileEntryCount) {
        error = samples.empty() ? "no samples to pack"
                                : "too many samples: " + std::to_string(samples.size()) + " (a bank holds 128)";
        return false;
    }
    std::vector<PziEntry> entries;
    std::vector<uint8_t> data;
    uint64_t total = 0;
    // Summed in 64 bits before anything is copied; the limit also keeps the 32-bit casts below
    // exact.
    for (const PziSample& s : samples) total += s.data.size();
    if (total > kPziMaxDataBytes) {
        error = "samples too long for a PZI bank: " + std::to_string(total) + " bytes, at most " +
                std::to_string(kPziMaxDataBytes);
        return false;
    }
    data.reserve(static_cast<size_t>(total));
    for (const PziSample& s : samples) {
        PziEntry e;
        e.start = static_cast<uint32_t>(data.size());
        e.length = static_cast<uint32_t>(s.data.size());
        // Loop points and rate are copied as given, without being compared with the sample's
        // length.
        e.loopStart = s.loopStart;
        e.loopEnd = s.loopEnd;
        e.rate = s.rate;
        entries.push_back(e);
        data.insert(data.end(), s.data.begin(), s.data.end());
    }
    file = BuildPziFile(entries, data);
    return true;
}

uint8_t ToSample8(int16_t value) {
    // 127 gives 0 and 128 gives 1, so the results are 128 and 129. Only the top needs a limit:
    // 32767 rounds to 128, one too many, while -32768 gives -128 and so byte 0.
    const int32_t rounded = (static_cast<int32_t>(value) + 128) >> 8;  // floor((v + 128) / 256)
    return static_cast<uint8_t>(std::min(rounded, 127) + 128);
}

namespace {

// The decoder's output byte is X / 256 + 128 truncated toward zero, so byte b
// comes from predictors in [256 (b - 128), 256 (b - 128) + 255] above 128, the
// mirror below, and [-255, 255] for 128 itself. Among codes that give equally
// near bytes, the encoder keeps the predictor nearest the middle of the target
// byte's range (in half units here), which leaves the most room either way.
int32_t TargetMiddle2(uint8_t b) {
    // Byte 129 comes from predictors 256 to 511, whose middle is 383.5; doubled, it is the whole
    // number 767 = 512 + 255.
    const int32_t v = b - 128;
    return v == 0 ? 0 : (v > 0 ? 512 * v + 255 : 512 * v - 255);
}

// Codes in order of magnitude, positive first: with strict comparison a tie
// keeps the smaller step.
constexpr uint8_t kCodesBySize[16] = {0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15};

uint8_t EncodeOne(AdpcmDecoder& decoder, uint8_t target, uint8_t& decodedByte) {
    const int32_t middle2 = TargetMiddle2(target);
    uint8_t best = 0;
    int64_t bestCost = INT64_MAX;
    // Each code is tried on a copy, since decoding changes the state. The choice is made sample by
    // sample, without looking ahead.
    for (const uint8_t code : kCodesBySize) {
        AdpcmDecoder trial = decoder;
        const int32_t byte = trial.Decode(code);
        // The byte's distance first (what is heard), then the predictor's
        // (below 2^18 in half units).
        const int64_t cost = int64_t{std::abs(byte - target)} << 20 | std::abs(2 * trial.predictor - middle2);
        // A byte off by 1 costs at least 1048576, more than the predictor's distance can add to an
        // exact byte, so the predictor only decides between equally near bytes.
        if (cost < bestCost) {
            bestCost = cost;
            best = code;
        }
    }
    // Only the chosen code advances the real decoder, which the next sample then starts from.
    decodedByte = decoder.Decode(best);
    return best;
}

template <typename Sample, typename ToTarget>
std::vector<uint8_t> Encode(const std::vector<Sample>& in, std::vector<uint8_t>* decoded, ToTarget toTarget) {
    AdpcmDecoder decoder;
    std::vector<uint8_t> out((in.size() + 1) / 2, 0);
    if (decoded != nullptr) decoded->resize(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        uint8_t byte = 0;
        const uint8_t code = EncodeOne(decoder, toTarget(in[i]), byte);
        // Codes 3 and 9 become the byte 0x39. The OR relies on `out` having been filled with
        // zeros.
        out[i / 2] |= static_cast<uint8_t>(i % 2 == 0 ? code << 4 : code);
        if (decoded != nullptr) (*decoded)[i] = byte;
    }
    return out;
}

}  // namespace

// Targets are rounded to 8 bits before the search, so finer detail in the input does not influence
// the codes.
std::vector<uint8_t> EncodeAdpcm(const std::vector<int16_t>& pcm, std::vector<uint8_t>* decoded) {
    return Encode(pcm, decoded, ToSample8);
}

std::vector<uint8_t> EncodeAdpcm(const std::vector<uint8_t>& samples, std::vector<uint8_t>* decoded) {
    // (s - 128) * 256 rounds back to s itself.
    return Encode(samples, decoded, [](uint8_t s) { return s; });
}

}  // namespace winfmp::tools
