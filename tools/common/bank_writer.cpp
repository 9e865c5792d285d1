#include "common/bank_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pcm/adpcm.h"

namespace winfmp::tools {

namespace {

void Put16(std::vector<uint8_t>& out, size_t at, uint32_t value) {
    out[at] = static_cast<uint8_t>(value);
    out[at + 1] = static_cast<uint8_t>(value >> 8);
}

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

std::vector<uint8_t> BuildPvi(const std::vector<std::vector<uint8_t>>& adpcmRuns) {
    std::vector<PviEntry> entries;
    std::vector<uint8_t> adpcm;
    uint32_t address = 0;
    for (const std::vector<uint8_t>& run : adpcmRuns) {
        const uint32_t units = std::max<uint32_t>(
            1, static_cast<uint32_t>((run.size() + kPviAddressUnit - 1) / kPviAddressUnit));
        entries.push_back({static_cast<uint16_t>(address), static_cast<uint16_t>(address + units - 1)});
        adpcm.insert(adpcm.end(), run.begin(), run.end());
        adpcm.resize(adpcm.size() + units * kPviAddressUnit - run.size(), 0x08);
        address += units;
    }
    return BuildPviFile(entries, adpcm);
}

std::vector<uint8_t> BuildPviFromPcm(const std::vector<std::vector<uint8_t>>& samples) {
    // Padded to whole units, each encoding fills its units exactly, so BuildPvi
    // adds no padding of its own.
    std::vector<std::vector<uint8_t>> runs;
    for (const std::vector<uint8_t>& s : samples) {
        const uint32_t units = std::max<uint32_t>(
            1, (static_cast<uint32_t>(s.size()) + kPviSamplesPerAddress - 1) / kPviSamplesPerAddress);
        std::vector<uint8_t> padded = s;
        padded.resize(units * kPviSamplesPerAddress, 128);
        runs.push_back(EncodeAdpcm(padded));
    }
    return BuildPvi(runs);
}

std::vector<uint8_t> EncodeAdpcm(const std::vector<int16_t>& pcm) {
    AdpcmDecoder decoder;
    std::vector<uint8_t> out((pcm.size() + 1) / 2, 0);
    for (size_t i = 0; i < pcm.size(); ++i) {
        // A code m (0..7) moves the predictor by (2m + 1) * delta / 8; the one
        // nearest the wanted difference is floor(4 * |difference| / delta).
        const int32_t difference = pcm[i] - decoder.predictor;
        const int32_t magnitude = std::abs(difference);
        const uint32_t m = static_cast<uint32_t>(std::min(7, 4 * magnitude / decoder.stepSize));
        const uint32_t code = m | (difference < 0 ? 8u : 0u);
        decoder.Decode(code);
        out[i / 2] |= static_cast<uint8_t>(i % 2 == 0 ? code << 4 : code);
    }
    return out;
}

std::vector<uint8_t> EncodeAdpcm(const std::vector<uint8_t>& samples) {
    std::vector<int16_t> pcm(samples.size());
    std::transform(samples.begin(), samples.end(), pcm.begin(),
                   [](uint8_t s) { return static_cast<int16_t>((s - 128) * 256); });
    return EncodeAdpcm(pcm);
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace winfmp::tools
