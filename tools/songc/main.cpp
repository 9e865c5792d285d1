// songc: compiles a song text into the song image that the host's load2 takes.
//
//   songc SONG.txt -o SONG.bin
#include <cstdio>
#include <string>
#include <vector>

#include "common/command_line.h"
#include "common/files.h"
#include "song/song_image.h"
#include "song/song_compiler.h"

int main(int argc, char** argv) {
    CLI::App app{"Compiles a song text (see docs/song-language.md) into a song image for load2."};
    std::string input;
    std::string output;
    app.add_option("SONG", input, "song text")->required();
    app.add_option("-o,--output", output, "song image to write")->required();
    if (const auto exit = winfmp::tools::ParseCommandLine(app, argc, argv, "songc", 2)) return *exit;

    std::vector<uint8_t> text;
    std::string error;
    if (!winfmp::tools::ReadFileBytes(input, text, error)) {
        std::fprintf(stderr, "songc: %s\n", error.c_str());
        return 1;
    }
    winfmp::tools::SongImage song;
    winfmp::tools::CompileError failure;
    if (!winfmp::tools::CompileSong(std::string(text.begin(), text.end()), input, song, failure)) {
        std::fprintf(stderr, "%s\n", failure.Format().c_str());
        return 1;
    }
    std::vector<uint8_t> image;
    if (!winfmp::tools::WriteSongImage(song, image, error) ||
        !winfmp::tools::WriteFileAtomically(output, image, error)) {
        std::fprintf(stderr, "songc: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
