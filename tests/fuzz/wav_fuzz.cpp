// libFuzzer target: any bytes as a WAV file, parsed as pack and encode read
// their inputs. Whatever the chunks claim, the walk must end and stay inside
// the buffer (ASan sees any read past it); what is accepted must be
// consistent (a format the reader takes, whole frames, no more sample bytes
// than the file holds) and, written back as 16-bit PCM, read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/wav.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy of exactly the input's size, so that any read past it is caught.
    const std::vector<uint8_t> bytes(data, data + size);
    winfmp::tools::WavAudio audio;
    std::string error;
    if (!winfmp::tools::ParseWav(bytes.data(), bytes.size(), audio, error)) {
        if (error.empty()) std::abort();
        return 0;
    }
    if (audio.channels < 1 || audio.rate < 1 || (audio.bitsPerSample != 8 && audio.bitsPerSample != 16)) std::abort();
    const size_t channels = static_cast<size_t>(audio.channels);
    if (audio.samples.empty() || audio.samples.size() % channels != 0) std::abort();
    if (audio.samples.size() * static_cast<size_t>(audio.bitsPerSample / 8) > size) std::abort();
    if (audio.samples.size() <= 1u << 16) {
        const std::vector<uint8_t> again = winfmp::tools::BuildWav16(audio.rate, audio.channels, audio.samples);
        winfmp::tools::WavAudio back;
        if (!winfmp::tools::ParseWav(again.data(), again.size(), back, error) || back.samples != audio.samples ||
            back.rate != audio.rate || back.channels != audio.channels) {
            std::abort();
        }
    }
    return 0;
}
