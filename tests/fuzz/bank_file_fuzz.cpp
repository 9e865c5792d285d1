// libFuzzer target: any bytes as a PZI or PVI file (the first byte chooses),
// loaded into a bank, then every entry played with and without a loop and
// with and without interpolation. ASan reports any read outside the data.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "pcm/pcm_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // One file per process: parallel fuzzing jobs must not share it.
    static const std::string base = "/tmp/winfmp-fuzz-bank-" + std::to_string(std::random_device{}());
    const std::string path = base + ((data[0] & 1) ? ".pvi" : ".pzi");
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 0;
    std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);

    static winfmp::PcmEngine engine;
    engine.ResetEngine(44100, (data[0] & 2) != 0);
    engine.LoadBank(path.c_str(), 0);
    std::vector<winfmp::MixFrame32> frames(97);
    const uint32_t loopStart = size > 1 ? data[1] : 0;
    for (int32_t sample = 0; sample < 128; ++sample) {
        const int32_t ch = sample % 8;
        engine.SetLoop(ch, (sample & 8) ? loopStart : 0xFFFF, loopStart + 1 + static_cast<uint32_t>(sample) * 7);
        engine.SetFrequency(ch, 0x8000 + sample * 2000);
        engine.SetVolume(ch, sample % 16);
        engine.SetPan(ch, sample % 11);
        engine.KeyOn(ch, 0, sample);
        engine.Mix(frames.data(), static_cast<int32_t>(frames.size()));
        engine.SetMixRate(44100, (sample & 4) != 0);
    }
    return 0;
}
