// fmpplay: renders songs through WinFMP.dll, loaded from this program's own
// folder, to 16-bit stereo WAV files, driving the DLL exactly as a player
// does.
#include <CLI/CLI.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "common/command_line.h"
#include "common/program.h"
#include "player/player.h"
#include "player/stems.h"

namespace {

// Passed to HandleConsoleStops in main. It only files a request, which PlayLive polls through
// StopRequested, so an interrupted run still leaves by the normal path and cleans up after itself.
void OnStop() { winfmp::player::RequestStop(); }

// A number of seconds from low to high; the message says which of the two a
// bad value fails ("abc is not a number of seconds").
CLI::Validator Seconds(double low, double high) {
    // CLI11 takes an empty string from the function as acceptance and any other string as the
    // error to show, so each refusal has to return text.
    return CLI::Validator(
        [low, high](std::string& text) -> std::string {
            char* end = nullptr;
            // strtod stops at the first character it cannot use, so end must reach the end of the
            // text: "5s" is refused. It also accepts "inf" and "nan", and a NaN would slip through
            // both range comparisons below, hence the isfinite test.
            const double value = std::strtod(text.c_str(), &end);
            if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(value)) {
                return text + " is not a number of seconds";
            }
            if (value < low || value > high) {
                // The typed text goes in front, so 0 given to --seconds reads "0 s is outside
                // 0.001 to 86400 s". Both limits are themselves accepted.
                char range[64];
                std::snprintf(range, sizeof range, " s is outside %g to %g s", low, high);
                return text + range;
            }
            return "";
        },
        "SECONDS");
}

// Decides whether Run may show progress: when stderr goes to a file or a pipe, main leaves
// progress off.
bool StderrIsTerminal() {
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(fileno(stderr)) != 0;
#endif
}

}  // namespace

// Works in three stages: CLI11 checks each option alone, the code after it checks combinations and
// converts the text options, and only then are jobs planned and run. Everything refused before Run
// ends with kExitUsage.
int main(int argc, char** argv) {
    using winfmp::player::Options;
    // The values already in Options are the defaults; capture_default_str copies them into the
    // help text, so a default changed in Options shows up there by itself.
    Options o;
    // These four are kept as text until parsing is over. An empty string means that the option was
    // not given.
    std::string interpolation;
    std::string mask;
    std::string muteList;
    std::string soloList;

    CLI::App app{"Renders songs through WinFMP.dll (from this program's folder) to 16-bit stereo WAV files.",
                 "fmpplay"};
    // Paths may begin with a slash: no /option forms.
    app.allow_windows_style_options(false);
    winfmp::tools::AddVersionFlag(app, "fmpplay");
    app.add_option("songs", o.songs, "The song files; each is played in turn")->required();
    app.add_option("-o,--output", o.output,
                   "The WAV file to write, - for standard output, or a folder (FOLDER/) for SONG.wav of each song (required unless --info)");
    app.add_option("--seconds", o.seconds, "Render at most this many seconds (0.001 to 86400)")
        ->check(Seconds(0.001, 86400.0));
    app.add_option("--loops", o.loops,
                   "Play the song's loop this many times, then fade out (default 2 when the scan finds the loop)")
        ->check(CLI::Range(1, 1000));
    app.add_option("--rate", o.rate, "Output rate in Hz (setpcmrate)")->capture_default_str()->check(CLI::Range(8000, 192000));
    app.add_option("--ppz-rate", o.ppzRate, "PCM engine rate in Hz (setppzrate)")->check(CLI::Range(8000, 96000));
    app.add_option("--interpolation", interpolation, "PCM interpolation (setppzinterpolation)")
        ->check(CLI::IsMember({"on", "off"}));
    app.add_option("--block", o.block, "Frames per getpcmdata call")->capture_default_str()->check(CLI::Range(1, 65536));
    // Taken as a string because the value is hexadecimal with or without 0x; it is checked and
    // converted after parsing.
    app.add_option("--driver-mask", mask, "Extension drivers a load may select, hex (setdrivermask); not with --flat");
    app.add_option("--pcm-dir", o.pcmDirs, "A PCM directory for the host (setpcmdir); repeatable");
    app.add_option("--trace", o.trace,
                   "Write a line for each host tick that changed a PCM channel to this file, or to SONG.trace in "
                   "this folder (FOLDER/); not with --flat");
    // Unlike --seconds, the range here begins at zero, because 0 is a meaningful value that turns
    // the fade off.
    app.add_option("--fade", o.fadeSeconds, "Seconds rendered after fadeout at the end of the last loop (0: none)")
        ->capture_default_str()
        ->check(Seconds(0.0, 60.0));
    app.add_flag("--info", o.info,
                 "Print each song's title, comments, banks, driver, and length and loop as measured; render nothing");
    app.add_flag("--json", o.json, "Print the summary (or --info) as one JSON object per song, one a line");
    app.add_flag("--flat", o.flat,
                 "Drive the flat fmp_ exports instead of the driver object (not with --trace or --driver-mask)");
    app.add_flag("--memory", o.memory, "Give the song to the host from memory (load2) instead of by name");
    // ---- live playback ----
    app.add_flag("--play", o.play, "Play through the audio device (with -o, also write what is played)");
    app.add_option("--latency", o.latencyMs, "--play: milliseconds of audio queued ahead of the device")
        ->capture_default_str()
        ->check(CLI::Range(5, 2000));
    app.add_option("--keys", o.keys,
                   "--play: take the keys from this file (\"SECONDS KEY\" lines) and draw the view to stderr");
    // Stems and pictures.
    app.add_option("--mute", muteList, "Leave these unheard: PCM channels 0-7 and host, comma-separated (e.g. 0,3,host)");
    app.add_option("--solo", soloList, "Hear only these: PCM channels 0-7 and host, comma-separated (not with --mute)");
    app.add_option("--stems", o.stems,
                   "Write mix.wav, host.wav (every PCM channel masked) and pcmN.wav (the host muted, only channel N) "
                   "for each PCM channel that keys on in the mix, all as long as the mix, into this folder (made if "
                   "missing; with several songs, a folder SONG within it); instead of -o");
    app.add_option("--roll", o.roll,
                   "Draw a piano roll of the PCM parts (SVG) to this file, or to SONG.svg in this folder (FOLDER/)");
    app.footer(
        "Before rendering, each song is played silently (at up to 20 minutes of song time) to find where its\n"
        "loop count moves: that gives its length and loop. When the count does not move and there is no\n"
        "--seconds, at most 300 s are rendered.\n"
        "Several songs: -o FOLDER/ (and --trace FOLDER/); a song that fails does not stop the others.\n"
        "--stems renders the song once per file; they add up to mix.wav exactly at every frame where the\n"
        "mix does not saturate. All of a song's files (WAVs, trace, roll) are written together or not at all.\n"
        "Exit codes: 0 done, 2 bad arguments, 3 WinFMP.dll failed, 4 song unreadable or refused,\n"
        "5 output not written, 6 audio device unavailable (--play), 130 interrupted (Ctrl-C, Ctrl-Break,\n"
        "the console closed); with several songs, the code of the first that failed. No partial output file\n"
        "is left, unless Windows ends the process first (a console closed while a render cannot stop within\n"
        "about 5 s).\n"
        "--play keys (on a terminal): space pause/resume, q quit, 0-7 mute a PCM channel, h mute the host.");

    // A value means that the program ends here with that status; without one, parsing succeeded
    // and the options are filled in.
    if (const auto stop = winfmp::tools::ParseCommandLine(app, argc, argv, "fmpplay", winfmp::player::kExitUsage)) {
        return *stop;
    }

    // Prints the message and hands back the status, so that a failed check is a single return
    // statement.
    auto usage = [](const std::string& message) {
        std::fprintf(stderr, "fmpplay: %s\n", message.c_str());
        return winfmp::player::kExitUsage;
    };
    // IsMember has let only "on" and "off" through, so anything but "on" is "off" here. Without
    // the option, the default in Options stands.
    if (!interpolation.empty()) o.interpolation = interpolation == "on";
    if (!mask.empty()) {
        std::string digits = mask;
        // The prefix goes only when something follows it: "0x1F" becomes "1F", while a bare "0x"
        // stays whole and fails on its x in the next test.
        if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits = digits.substr(2);
        // At most eight digits, counted after the prefix, keep the value within 32 bits. Together
        // with the digit test this also means that stoul cannot throw, which matters because it
        // runs outside the try block. Leading zeros count too, so "000000001" is refused.
        if (digits.empty() || digits.size() > 8 ||
            digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
            return usage("--driver-mask: " + mask + " is not a hexadecimal 32-bit value");
        }
        o.driverMask = static_cast<uint32_t>(std::stoul(digits, nullptr, 16));
    }
    if (o.flat && (!o.trace.empty() || o.driverMask)) {
        return usage("--trace and --driver-mask work through ExtensionInfo, which --flat does not use");
    }
    // The -o option is absent from this list on purpose: with --play it keeps a copy of what is
    // heard.
    if (o.play && (o.info || o.json || !o.trace.empty() || !o.stems.empty() || !o.roll.empty())) {
        return usage("--play does not go with --info, --json, --trace, --stems or --roll");
    }
    // The latency always holds a value because it has a default, so only the parser's count tells
    // whether it was typed. The keys path is empty unless given.
    if (!o.play && (!o.keys.empty() || app.count("--latency") > 0)) return usage("--latency and --keys need --play");
    // Fills o.mix from the two lists, so it has to run before the next check, which asks
    // o.mix.Any().
    if (std::string error; !winfmp::player::MixFromLists(muteList, soloList, o.mix, error)) return usage(error);
    if (o.flat && (o.mix.Any() || !o.stems.empty() || !o.roll.empty())) {
        return usage("--mute, --solo, --stems and --roll work through the driver object, which --flat does not use");
    }
    // Planning comes after all option checks and before any rendering, so a plan that is refused
    // is reported as a usage error with no song begun.
    std::vector<winfmp::player::Job> jobs;
    std::string planError;
    if (!winfmp::player::PlanJobs(o, jobs, planError)) return usage(planError);
    // Progress is left out with --play because the live view draws on stderr itself.
    o.progress = !o.info && !o.json && !o.play && StderrIsTerminal();

    // Installed just before the work starts; the argument checks above have nothing to clean up
    // when they are interrupted.
    winfmp::tools::HandleConsoleStops(OnStop);
    // This status stands only if Run throws; otherwise its return value replaces it.
    int code = winfmp::player::kExitOutput;
    try {
        code = winfmp::player::Run(o, jobs);
    } catch (const std::exception& e) {
        // Unwinding has removed the temporary output files.
        std::fprintf(stderr, "fmpplay: %s\n", e.what());
    }
    // Every temporary file is gone: a console close may end the process now.
    winfmp::tools::ConsoleStopFinished();
    return code;
}
