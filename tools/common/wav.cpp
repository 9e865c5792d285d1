#include "common/wav.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/byte_order.h"

namespace winfmp::tools {

namespace {

void Put(std::vector<uint8_t>& out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void PutTag(std::vector<uint8_t>& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatExtensible = 0xFFFE;
// The largest 16-bit file whose sizes fit the header's 32-bit fields.
constexpr uint64_t kMaxDataBytes = std::numeric_limits<uint32_t>::max() - 36;
// The size a writer puts in a header it cannot go back to (a pipe): the data
// then runs to the end of the file.
constexpr uint32_t kSizeUnknown = 0xFFFFFFFF;
// The extensible form's sub-format identifiers share these last 14 bytes;
// the first two are the plain format tag (PCM: 1).
constexpr uint8_t kSubFormatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                        0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
constexpr size_t kExtensibleFormatBytes = 40;

// A chunk's size in the file: RIFF pads each chunk's body to an even number
// of bytes, and the pad byte is not counted in the size the chunk states.
uint64_t PaddedChunkSize(uint32_t declared) { return static_cast<uint64_t>(declared) + (declared & 1u); }

}  // namespace

bool ParseWav(const uint8_t* data, size_t size, WavAudio& audio, std::string& error) {
    audio = WavAudio{};
    if (size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0) {
        error = "not a WAV file";
        return false;
    }
    // All offsets in 64 bits: a chunk size near 4 GiB must not wrap a 32-bit
    // size_t and send the walk backwards.
    const auto total = static_cast<uint64_t>(size);
    bool haveFormat = false;
    uint16_t format = 0;
    const uint8_t* samples = nullptr;
    uint64_t sampleBytes = 0;
    uint64_t at = 12;
    while (total - at >= 8) {
        const uint8_t* chunk = data + at;
        const uint32_t declared = platform::ReadLe32(chunk + 4);
        const uint64_t available = total - at - 8;
        const uint64_t body = std::min<uint64_t>(declared, available);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (body < 16) {
                error = "damaged WAV file: format chunk too short";
                return false;
            }
            format = platform::ReadLe16(chunk + 8);
            audio.channels = platform::ReadLe16(chunk + 10);
            const uint32_t rate = platform::ReadLe32(chunk + 12);
            audio.rate = static_cast<int32_t>(std::min<uint32_t>(rate, std::numeric_limits<int32_t>::max()));
            audio.bitsPerSample = platform::ReadLe16(chunk + 22);
            if (format == kFormatExtensible) {
                if (body < kExtensibleFormatBytes) {
                    error = "damaged WAV file: extensible format chunk too short";
                    return false;
                }
                // The whole sub-format identifier: one that only starts like
                // PCM's is some other format.
                if (std::memcmp(chunk + 8 + 26, kSubFormatTail, sizeof kSubFormatTail) == 0) {
                    format = platform::ReadLe16(chunk + 8 + 24);
                }
            }
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0 && samples == nullptr) {
            samples = chunk + 8;
            sampleBytes = body;
            if (declared > available && declared != kSizeUnknown) {
                error = "damaged WAV file: the data chunk claims " + std::to_string(declared) +
                        " bytes and the file ends after " + std::to_string(available);
                return false;
            }
        }
        const uint64_t advance = 8 + PaddedChunkSize(declared);
        if (advance > total - at) break;
        at += advance;
    }
    if (!haveFormat || samples == nullptr) {
        error = haveFormat ? "damaged WAV file: no data chunk" : "damaged WAV file: no format chunk";
        return false;
    }
    if (format != kFormatPcm || (audio.bitsPerSample != 8 && audio.bitsPerSample != 16)) {
        error = "not 8- or 16-bit integer PCM (format " + std::to_string(format) + ", " +
                std::to_string(audio.bitsPerSample) + " bits)";
        return false;
    }
    if (audio.channels < 1 || audio.rate < 1) {
        error = "damaged WAV file: " + std::string(audio.channels < 1 ? "no channels" : "no sample rate");
        return false;
    }
    const uint64_t frameBytes = static_cast<uint64_t>(audio.channels) * static_cast<uint64_t>(audio.bitsPerSample / 8);
    const uint64_t frames = sampleBytes / frameBytes;
    if (frames == 0) {
        error = "no samples";
        return false;
    }
    const auto count = static_cast<size_t>(frames * static_cast<uint64_t>(audio.channels));
    audio.samples.resize(count);
    for (size_t i = 0; i < count; ++i) {
        audio.samples[i] = audio.bitsPerSample == 8
                               ? static_cast<int16_t>((samples[i] - 128) * 256)
                               : static_cast<int16_t>(platform::ReadLe16(samples + 2 * i));
    }
    return true;
}

bool ReadWav(const std::string& path, WavAudio& audio, std::string& error) {
    std::vector<uint8_t> bytes;
    if (!ReadFileBytes(path, bytes, error)) return false;
    if (!ParseWav(bytes.data(), bytes.size(), audio, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

std::vector<uint8_t> WavHeader16(int32_t rate, int32_t channels, uint32_t frames) {
    const uint32_t frameBytes = static_cast<uint32_t>(channels) * 2;
    const uint32_t dataBytes = frames * frameBytes;
    std::vector<uint8_t> out;
    out.reserve(44);
    PutTag(out, "RIFF");
    Put(out, 36 + dataBytes, 4);
    PutTag(out, "WAVE");
    PutTag(out, "fmt ");
    Put(out, 16, 4);                                        // format chunk size
    Put(out, kFormatPcm, 2);
    Put(out, static_cast<uint32_t>(channels), 2);
    Put(out, static_cast<uint32_t>(rate), 4);               // frames per second
    Put(out, static_cast<uint32_t>(rate) * frameBytes, 4);  // bytes per second
    Put(out, frameBytes, 2);                                // bytes per frame
    Put(out, 16, 2);                                        // bits per sample
    PutTag(out, "data");
    Put(out, dataBytes, 4);
    return out;
}

std::vector<uint8_t> BuildWav16(int32_t rate, int32_t channels, const std::vector<int16_t>& samples) {
    const auto frames = static_cast<uint32_t>(samples.size() / static_cast<size_t>(channels));
    std::vector<uint8_t> out = WavHeader16(rate, channels, frames);
    out.reserve(out.size() + samples.size() * 2);
    for (int16_t s : samples) Put(out, static_cast<uint16_t>(s), 2);
    return out;
}

bool WavWriter::Open(const std::string& path, int32_t rate, int32_t channels, std::string& error) {
    path_ = path;
    rate_ = rate;
    channels_ = channels;
    samplesWritten_ = 0;
    if (!file_.Open(path, error)) return false;
    std::vector<uint8_t> header = WavHeader16(rate, channels, 0);
    if (file_.IsStandardOutput()) {
        for (const size_t field : {size_t{4}, size_t{40}}) std::memset(&header[field], 0xFF, 4);
    }
    if (file_.Write(header.data(), header.size())) return true;
    file_.Commit(error);
    return false;
}

bool WavWriter::Append(const int16_t* samples, size_t count) {
    if ((samplesWritten_ + count) * 2 > kMaxDataBytes) return false;
    scratch_.resize(count * 2);
    for (size_t i = 0; i < count; ++i) {
        const auto v = static_cast<uint16_t>(samples[i]);
        scratch_[2 * i] = static_cast<uint8_t>(v);
        scratch_[2 * i + 1] = static_cast<uint8_t>(v >> 8);
    }
    if (!file_.Write(scratch_.data(), scratch_.size())) return false;
    samplesWritten_ += count;
    return true;
}

bool WavWriter::Complete(std::string& error) {
    const std::vector<uint8_t> header = WavHeader16(rate_, channels_, static_cast<uint32_t>(FramesWritten()));
    if (file_.IsStandardOutput()) {
        // A pipe keeps the streamed header; a file is given the real sizes.
        file_.WriteAt(0, header.data(), header.size());
        return true;
    }
    if (!file_.WriteAt(0, header.data(), header.size())) {
        file_.Commit(error);  // removes the temporary file and says why
        return false;
    }
    return true;
}

bool WavWriter::Commit(std::string& error) { return Complete(error) && file_.Commit(error); }

}  // namespace winfmp::tools
