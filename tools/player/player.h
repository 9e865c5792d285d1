// fmpplay's work once its arguments are parsed: load WinFMP.dll from the
// program's folder, drive it the way a player does, and write each song's WAV
// file (and trace) whole or not at all.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace winfmp::player {

// What a render lets through: bit n of pcmMask set masks PCM channel n (it
// plays on unheard); hostMute replaces the host's own frames by silence.
struct MixSettings {
    uint32_t pcmMask = 0;
    bool hostMute = false;

    bool Any() const { return pcmMask != 0 || hostMute; }
};

struct Options {
    std::vector<std::string> songs;
    std::string output;               // a WAV file, or a folder for one WAV per song
    std::optional<double> seconds;    // a limit on what is rendered
    std::optional<int32_t> loops;     // the song's loop this many times, then the fade
    int32_t rate = 44100;             // setpcmrate
    std::optional<int32_t> ppzRate;   // setppzrate
    std::optional<bool> interpolation;  // setppzinterpolation
    int32_t block = 1024;             // frames per getpcmdata call
    std::optional<uint32_t> driverMask;  // setdrivermask, before the load
    std::vector<std::string> pcmDirs;    // setpcmdir, in order
    std::string trace;                // a trace file, or a folder for one trace per song
    double fadeSeconds = 3.0;
    bool info = false;
    bool json = false;                // the summary or the information as one JSON object per song
    bool flat = false;
    bool memory = false;
    bool progress = false;            // draw the bar on stderr
    // Live playback through the audio device (--play, -o optional with it).
    bool play = false;
    int32_t latencyMs = 100;          // audio buffered ahead of the device
    std::string keys;                 // keys read from this file, for scripted sessions

    // Stems and pictures.
    MixSettings mix;                  // --mute, --solo
    std::string stems;                // a folder for mix.wav, host.wav and pcmN.wav
    std::string roll;                 // a piano roll, or a folder for one per song
};

// One song of the run and the files it writes ("" for none).
struct Job {
    std::string song;
    std::string output;
    std::string trace;
    // Stems and pictures.
    MixSettings mix;
    std::string stems;  // the folder of this song's stems, ending in a separator
    std::string roll;
};

// Exit codes.
inline constexpr int kExitOk = 0;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitLibrary = 3;    // WinFMP.dll will not load or initialise
inline constexpr int kExitSong = 4;       // the song cannot be read or the host refuses it
inline constexpr int kExitOutput = 5;     // the WAV or trace file cannot be written
inline constexpr int kExitDevice = 6;     // --play: the audio device cannot be opened
inline constexpr int kExitInterrupted = 130;

// Loops played when the song's loop was measured and no --loops is given.
inline constexpr int32_t kDefaultLoops = 2;
// What is rendered at most when neither --seconds nor a measured length
// bounds the song.
inline constexpr double kDefaultLimitSeconds = 300.0;
// How far the silent scan for the length and the loop plays at most (song
// time): two passes of a loop must fit.
inline constexpr double kScanLimitSeconds = 20.0 * 60.0;

// The files each song writes: -o and --trace name files for a single song, or
// folders (an existing one, or a name ending in a separator) that receive
// SONGNAME.wav and SONGNAME.trace for each song. False with a one-line reason
// for options that say nothing sensible (a usage error).
bool PlanJobs(const Options& options, std::vector<Job>& jobs, std::string& error);

// Plays every job in turn; a song that fails does not stop the others. Gives
// 0 when all succeeded, else the exit code of the first that failed (130 at
// once when interrupted). Errors are one line each on stderr; the summary of
// each song (or with --info its information) goes to stdout, a line or a
// JSON object each.
int Run(const Options& options, const std::vector<Job>& jobs);

// A song that failed: one line on stderr, and with --json its object too, so
// that a batch's output has one object per song. Gives code.
int SongFailed(const Options& options, const Job& job, int code, const std::string& message);

// Set from a signal or console handler: rendering stops and nothing is written.
void RequestStop();
bool StopRequested();

}  // namespace winfmp::player
