// libFuzzer target: any bytes as a song text given to the compiler. It must
// answer every text with an image or an error at a line and column inside
// the text, within its work bound (scripts/fuzz gives this target a short
// per-input time limit, so a slow text is a finding), and an image it makes
// must be one that the image reader takes back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "song/song_compiler.h"
#include "song/song_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    winfmp::tools::SongImage song;
    winfmp::tools::CompileError error;
    if (!winfmp::tools::CompileSong(text, "fuzz.txt", song, error)) {
        // Lines count from 1 and cannot outnumber the line breaks + 1.
        if (error.line < 1 || static_cast<size_t>(error.line) > size + 1 || error.column < 1 ||
            error.message.empty()) {
            std::abort();
        }
        return 0;
    }
    std::vector<uint8_t> bytes;
    std::string reason;
    if (!winfmp::tools::WriteSongImage(song, bytes, reason)) std::abort();
    const std::optional<winfmp::tools::SongImage> back = winfmp::tools::ReadSongImage(bytes.data(), bytes.size(), reason);
    if (!back) std::abort();
    std::vector<uint8_t> again;
    if (!winfmp::tools::WriteSongImage(*back, again, reason) || again != bytes) std::abort();
    return 0;
}
