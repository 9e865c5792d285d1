// What fmpplay says of the frames it delivered (peak, clipping) and how it
// writes a time, for the summary, the progress bar and the live view.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include <winfmp/winfmp.h>

namespace winfmp::player {

// m:ss.t, rounded to the tenth first so that 59.96 s reads 1:00.0.
inline std::string Clock(double seconds) {
    const auto tenths = static_cast<int64_t>(std::llround(std::max(seconds, 0.0) * 10.0));
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld.%lld", static_cast<long long>(tenths / 600),
                  static_cast<long long>(tenths % 600 / 10), static_cast<long long>(tenths % 10));
    return text;
}

struct Levels {
    int32_t peak = 0;  // largest magnitude, 32768 for -32768
    int64_t clipped = 0;

    void Add(const StereoFrame16* frames, int32_t count) {
        for (int32_t i = 0; i < count; ++i) {
            const int32_t l = frames[i].left;
            const int32_t r = frames[i].right;
            peak = std::max({peak, l < 0 ? -l : l, r < 0 ? -r : r});
            // A sample at either end of the range is where saturation lands.
            if (l == 32767 || l == -32768 || r == 32767 || r == -32768) ++clipped;
        }
    }
    double PeakDb() const {
        return std::round(200.0 * std::log10(static_cast<double>(peak) / 32768.0)) / 10.0;
    }
    std::string Peak() const {
        if (peak == 0) return "-inf dBFS";
        char text[32];
        std::snprintf(text, sizeof text, "%.1f dBFS", PeakDb());
        return text;
    }
};

}  // namespace winfmp::player
