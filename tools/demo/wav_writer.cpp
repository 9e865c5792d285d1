/*
 * A whole WAV file is put together in memory, header first and samples after it, and then goes to
 * disk in a single write.
 */
#include "demo/wav_writer.h"

#include <cstdio>

namespace winfmp::tools {

namespace {
// Appends the low bytes of v, lowest first as WAV needs, whatever the machine's own byte order:
// 44100 in 4 bytes is 44 AC 00 00.
void Put(std::vector<uint8_t>& out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
}  // namespace

bool WriteWav16Stereo(const std::string& path, int32_t rate, const std::vector<int16_t>& samples) {
    const uint32_t dataBytes = static_cast<uint32_t>(samples.size() * 2);
    std::vector<uint8_t> out;
    out.reserve(44 + dataBytes);
    for (char c : {'R', 'I', 'F', 'F'}) out.push_back(static_cast<uint8_t>(c));
    // The RIFF size leaves out its own 8-byte chunk header, hence 36 and not 44.
    Put(out, 36 + dataBytes, 4);
    for (char c : {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '}) out.push_back(static_cast<uint8_t>(c));
    Put(out, 16, 4);                                // fmt chunk size
    Put(out, 1, 2);                                 // PCM
    Put(out, 2, 2);                                 // channels
    Put(out, static_cast<uint32_t>(rate), 4);       // frames per second
    Put(out, static_cast<uint32_t>(rate) * 4, 4);   // bytes per second
    Put(out, 4, 2);                                 // bytes per frame
    Put(out, 16, 2);                                // bits per sample
    for (char c : {'d', 'a', 't', 'a'}) out.push_back(static_cast<uint8_t>(c));
    Put(out, dataBytes, 4);
    for (int16_t s : samples) Put(out, static_cast<uint16_t>(s), 2);

    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    // The file is closed even after a short write, and a failure that shows only when buffered
    // data is flushed counts too.
    return std::fclose(f) == 0 && ok;
}

}  // namespace winfmp::tools
