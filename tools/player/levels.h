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

// m:ss.s
inline std::string Clock(double seconds) {
    char text[32];
    const auto whole = static_cast<int64_t>(seconds);
    std::snprintf(text, sizeof text, "%lld:%04.1f", static_cast<long long>(whole / 60),
                  seconds - static_cast<double>(whole - whole % 60));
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
    std::string Peak() const {
        if (peak == 0) return "-inf dBFS";
        char text[32];
        std::snprintf(text, sizeof text, "%.1f dBFS", 20.0 * std::log10(static_cast<double>(peak) / 32768.0));
        return text;
    }
};

}  // namespace winfmp::player
