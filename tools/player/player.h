// fmpplay's work once its arguments are parsed: load WinFMP.dll from the
// program's folder, drive it the way a player does, and write the WAV file
// (and the trace) whole or not at all.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace winfmp::player {

struct Options {
    std::string song;
    std::string output;
    std::optional<double> seconds;    // a limit on what is rendered
    std::optional<int32_t> loops;     // the song's loop this many times, then the fade
    int32_t rate = 44100;             // setpcmrate
    std::optional<int32_t> ppzRate;   // setppzrate
    std::optional<bool> interpolation;  // setppzinterpolation
    int32_t block = 1024;             // frames per getpcmdata call
    std::optional<uint32_t> driverMask;  // setdrivermask, before the load
    std::vector<std::string> pcmDirs;    // setpcmdir, in order
    std::string trace;
    double fadeSeconds = 3.0;
    bool info = false;
    bool flat = false;
    bool memory = false;
    bool progress = false;            // draw the bar on stderr
    // Live playback through the audio device (--play, -o optional with it).
    bool play = false;
    int32_t latencyMs = 100;          // audio buffered ahead of the device
    std::string keys;                 // keys read from this file, for scripted sessions
};

// Exit codes.
inline constexpr int kExitOk = 0;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitLibrary = 3;    // WinFMP.dll will not load or initialise
inline constexpr int kExitSong = 4;       // the song cannot be read or the host refuses it
inline constexpr int kExitOutput = 5;     // the WAV or trace file cannot be written
inline constexpr int kExitDevice = 6;     // --play: the audio device cannot be opened
inline constexpr int kExitInterrupted = 130;

// Loops played when the host reports a length and no --loops is given.
inline constexpr int32_t kDefaultLoops = 2;
// What is rendered at most when neither --seconds nor a length from the host
// bounds the song.
inline constexpr double kDefaultLimitSeconds = 300.0;

// Runs the whole job; gives the exit code. Errors are one line on stderr,
// the summary one line on stdout.
int Run(const Options& options);

// Set from a signal handler: rendering stops and nothing is written.
void RequestStop();
bool StopRequested();

}  // namespace winfmp::player
