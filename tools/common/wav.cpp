#include "common/wav.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace winfmp::tools {

namespace {

uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

void Put(std::vector<uint8_t>& out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void PutTag(std::vector<uint8_t>& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatExtensible = 0xFFFE;
// The largest 16-bit file whose sizes fit the header's 32-bit fields.
constexpr uint64_t kMaxDataBytes = std::numeric_limits<uint32_t>::max() - 36;

}  // namespace

bool ParseWav(const uint8_t* data, size_t size, WavAudio& audio, std::string& error) {
    audio = WavAudio{};
    if (size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0) {
        error = "not a WAV file";
        return false;
    }
    bool haveFormat = false;
    uint16_t format = 0;
    const uint8_t* samples = nullptr;
    size_t sampleBytes = 0;
    size_t at = 12;
    while (size - at >= 8) {
        const uint8_t* chunk = data + at;
        const size_t declared = Le32(chunk + 4);
        const size_t body = std::min(declared, size - at - 8);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (body < 16) {
                error = "damaged WAV file: format chunk too short";
                return false;
            }
            format = Le16(chunk + 8);
            audio.channels = Le16(chunk + 10);
            audio.rate = static_cast<int32_t>(std::min<uint32_t>(Le32(chunk + 12), std::numeric_limits<int32_t>::max()));
            audio.bitsPerSample = Le16(chunk + 22);
            // The extensible form names its real format in the sub-format's
            // first two bytes (PCM is 1).
            if (format == kFormatExtensible && body >= 26) format = Le16(chunk + 32);
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0 && samples == nullptr) {
            samples = chunk + 8;
            sampleBytes = body;
        }
        // Chunks are padded to an even size.
        const size_t advance = 8 + declared + (declared & 1);
        if (advance > size - at) break;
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
    const size_t frameBytes = static_cast<size_t>(audio.channels) * static_cast<size_t>(audio.bitsPerSample / 8);
    const size_t frames = sampleBytes / frameBytes;
    if (frames == 0) {
        error = "no samples";
        return false;
    }
    const size_t count = frames * static_cast<size_t>(audio.channels);
    audio.samples.resize(count);
    for (size_t i = 0; i < count; ++i) {
        audio.samples[i] = audio.bitsPerSample == 8
                               ? static_cast<int16_t>((samples[i] - 128) * 256)
                               : static_cast<int16_t>(Le16(samples + 2 * i));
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
    const std::vector<uint8_t> header = WavHeader16(rate, channels, 0);
    return file_.Write(header.data(), header.size());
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

bool WavWriter::Commit(std::string& error) {
    const std::vector<uint8_t> header = WavHeader16(rate_, channels_, static_cast<uint32_t>(FramesWritten()));
    if (!file_.WriteAt(0, header.data(), header.size())) {
        file_.Discard();
        error = "cannot write " + path_;
        return false;
    }
    return file_.Commit(error);
}

}  // namespace winfmp::tools
