// songc: compiles a song text into the song image that the host's load2 takes.
//
//   songc SONG.txt -o SONG.bin
#include <cstdio>
#include <string>
#include <vector>

#include "common/command_line.h"
#include "common/files.h"
#include "common/song_image.h"
#include "songc/song_compiler.h"

namespace {

// Hands the code back so that main can print the message and leave in one return statement;
// callers pass a code only when it is not the ordinary failure.
int Fail(const std::string& error, int code = winfmp::tools::kExitFailure) {
    std::fprintf(stderr, "songc: %s\n", error.c_str());
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace winfmp::tools;
    CLI::App app{"Compiles a song text (see docs/song-language.md) into a song image for load2."};
    AddVersionFlag(app, "songc");
    std::string input;
    std::string output;
    app.add_option("SONG", input, "song text")->required();
    app.add_option("-o,--output", output, "song image to write (- for standard output)")->required();
    app.footer("Exit codes: 0 done, 1 failed (the song does not compile, a file cannot be read or written),\n"
               "2 bad arguments.");
    // A value here is the exit code to leave with; an empty result means that the options were
    // read and the work goes on.
    if (const auto exit = ParseCommandLine(app, argc, argv, "songc")) return *exit;

    std::string error;
    // Checked before the song is read or the output written, and answered with the code for bad
    // arguments.
    if (!CheckOutputIsNoInput(output, {input}, error)) return Fail(error, kExitUsage);
    std::vector<uint8_t> text;
    if (!ReadFileBytes(input, text, error)) return Fail(error);
    SongImage song;
    CompileError failure;
    if (!CompileSong(std::string(text.begin(), text.end()), input, song, failure)) {
        std::fprintf(stderr, "%s\n", failure.Format().c_str());
        return kExitFailure;
    }
    std::vector<uint8_t> image;
    // The second half runs only when the image was built, so a song that cannot be written as an
    // image leaves the output alone.
    if (!WriteSongImage(song, image, error) || !WriteFileAtomically(output, image, error)) return Fail(error);
    return kExitSuccess;
}
