// What the pcmbank and toolkit tests share: the toolkit's test signals, an
// 8-bit WAV image (the toolkit writes only 16-bit files), and output paths in
// a fresh directory.
#pragma once

#include <cstdint>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/test_signals.h"
#include "fixtures/temp_file.h"

namespace winfmp::test {

using tools::SineSweep;
using tools::SnrDb;
using tools::WhiteNoise;

// An 8-bit PCM WAV image, samples interleaved.
inline std::vector<uint8_t> Wav8(uint32_t rate, uint16_t channels, const std::vector<uint8_t>& samples) {
    std::vector<uint8_t> out(44 + samples.size());
    const auto put = [&out](size_t at, uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
    };
    std::memcpy(&out[0], "RIFF", 4);
    put(4, 36 + static_cast<uint32_t>(samples.size()), 4);
    std::memcpy(&out[8], "WAVEfmt ", 8);
    put(16, 16, 4);
    put(20, 1, 2);  // PCM
    put(22, channels, 2);
    put(24, rate, 4);
    put(28, rate * channels, 4);
    put(32, channels, 2);
    put(34, 8, 2);
    std::memcpy(&out[36], "data", 4);
    put(40, static_cast<uint32_t>(samples.size()), 4);
    std::copy(samples.begin(), samples.end(), out.begin() + 44);
    return out;
}

// A path in a directory of its own that holds nothing yet.
inline std::string OutputPath(const std::string& name) {
    static int counter = 0;
    const auto dir = std::filesystem::path(TempDirectory()) / ("out" + std::to_string(counter++));
    std::filesystem::create_directories(dir);
    return (dir / name).string();
}

// The names in the directory of path (to see that nothing partial was left).
inline std::vector<std::string> DirectoryListing(const std::string& path) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(path).parent_path())) {
        names.push_back(e.path().filename().string());
    }
    return names;
}

}  // namespace winfmp::test
