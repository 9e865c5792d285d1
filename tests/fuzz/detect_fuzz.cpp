// libFuzzer target: any bytes as a song image given to both drivers' Detect.
// The bytes lie in a buffer of exactly their size, so that ASan sees any read
// past the song's end; every prefix length that matters (0, 1, 2, the text
// offset and the whole) is tried, and the answers must be the drivers' own
// values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "extension/line_marker_driver.h"
#include "extension/tarq_driver.h"

namespace {

void Check(const uint8_t* song, int32_t size) {
    static const winfmp::TarqDriver tarq;
    static const winfmp::LineMarkerDriver lineMarker;
    const int32_t t = tarq.Detect(song, size);
    const int32_t l = lineMarker.Detect(song, size);
    if ((t != 0 && t != 9) || (l != 0 && l != 3)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0x100000) return 0;
    const auto n = static_cast<int32_t>(size);
    // A copy of exactly n bytes (none for 0, so that a read of an empty song
    // is seen as well).
    std::unique_ptr<uint8_t[]> song(n > 0 ? new uint8_t[size] : nullptr);
    if (n > 0) std::memcpy(song.get(), data, size);
    Check(song.get(), n);
    // Cut short before the marker region and in the middle of the first word.
    const int32_t text = n >= 2 ? (data[0] | (data[1] << 8)) + 4 : 0;
    for (const int32_t cut : {0, 1, 2, text, text + 5}) {
        if (cut >= 0 && cut < n) Check(song.get(), cut);
    }
    // No song and a negative size: refused, never followed.
    Check(nullptr, n);
    Check(song.get(), -n - 1);
    return 0;
}
