// A 16-bit stereo PCM WAV file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace winfmp::tools {

// samples: interleaved left, right.
bool WriteWav16Stereo(const std::string& path, int32_t rate, const std::vector<int16_t>& samples);

}  // namespace winfmp::tools
