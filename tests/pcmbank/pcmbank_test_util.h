// What the pcmbank and toolkit tests share: test signals, an 8-bit WAV image
// (the toolkit writes only 16-bit files), output paths in a fresh directory,
// and the signal-to-noise ratio of a reconstruction.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/temp_file.h"

namespace winfmp::test {

// A sine sweep from f0 to f1 Hz (exponential), amplitude in 16-bit units.
inline std::vector<int16_t> SineSweep(size_t n, double rate, double f0, double f1, double amplitude) {
    std::vector<int16_t> out(n);
    double phase = 0;
    for (size_t i = 0; i < n; ++i) {
        const double f = f0 * std::pow(f1 / f0, static_cast<double>(i) / static_cast<double>(n));
        out[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(phase)));
        phase += 2 * 3.14159265358979323846 * f / rate;
    }
    return out;
}

// Uniform white noise in [-amplitude, amplitude] from a fixed seed.
inline std::vector<int16_t> WhiteNoise(size_t n, int32_t amplitude, uint32_t seed = 1) {
    std::vector<int16_t> out(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        out[i] = static_cast<int16_t>(static_cast<int32_t>((seed >> 8) % static_cast<uint32_t>(2 * amplitude + 1)) -
                                      amplitude);
    }
    return out;
}

// SNR in dB of unsigned 8-bit samples against signed 16-bit sources.
inline double SnrDb(const std::vector<int16_t>& source, const std::vector<uint8_t>& decoded) {
    double signal = 0;
    double noise = 0;
    for (size_t i = 0; i < source.size(); ++i) {
        const double s = source[i];
        const double e = s - (decoded[i] - 128) * 256.0;
        signal += s * s;
        noise += e * e;
    }
    return 10 * std::log10(signal / noise);
}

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
