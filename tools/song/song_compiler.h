// The song language compiler: song text in, song image out (see
// docs/song-language.md for the language, song_image.h for the image).
#pragma once

#include <string>

#include "song/song_image.h"

namespace winfmp::tools {

struct CompileError {
    std::string file;
    int32_t line = 0;    // 1-based
    int32_t column = 0;  // 1-based
    std::string message;

    // "file:line:column: message"
    std::string Format() const;
};

// false with the first error in error.
bool CompileSong(const std::string& text, const std::string& fileName, SongImage& song, CompileError& error);

}  // namespace winfmp::tools
