// fmpplay: renders a song through WinFMP.dll, loaded from this program's own
// folder, to a 16-bit stereo WAV file, driving the DLL exactly as a player
// does.
#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdio>
#include <exception>
#include <string>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "common/command_line.h"
#include "player/player.h"

namespace {

constexpr const char* kVersion = "fmpplay 1.1.0.8";

extern "C" void OnInterrupt(int) { winfmp::player::RequestStop(); }

bool StderrIsTerminal() {
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(fileno(stderr)) != 0;
#endif
}

}  // namespace

int main(int argc, char** argv) {
    using winfmp::player::Options;
    Options o;
    std::string interpolation;
    std::string mask;

    CLI::App app{"Renders a song through WinFMP.dll (from this program's folder) to a 16-bit stereo WAV file.",
                 "fmpplay"};
    // Paths may begin with a slash: no /option forms.
    app.allow_windows_style_options(false);
    app.set_version_flag("--version", kVersion);
    app.add_option("song", o.song, "The song file")->required();
    app.add_option("-o,--output", o.output, "The WAV file to write (required unless --info)");
    app.add_option("--seconds", o.seconds, "Render at most this many seconds")
        ->check(CLI::Range(0.001, 86400.0));
    app.add_option("--loops", o.loops,
                   "Play the song's loop this many times, then fade out (default 2 when the host reports a length)")
        ->check(CLI::Range(1, 1000));
    app.add_option("--rate", o.rate, "Output rate in Hz (setpcmrate)")->capture_default_str()->check(CLI::Range(8000, 192000));
    app.add_option("--ppz-rate", o.ppzRate, "PCM engine rate in Hz (setppzrate)")->check(CLI::Range(8000, 96000));
    app.add_option("--interpolation", interpolation, "PCM interpolation (setppzinterpolation)")
        ->check(CLI::IsMember({"on", "off"}));
    app.add_option("--block", o.block, "Frames per getpcmdata call")->capture_default_str()->check(CLI::Range(1, 65536));
    app.add_option("--driver-mask", mask, "Extension drivers a load may select, hex (setdrivermask)");
    app.add_option("--pcm-dir", o.pcmDirs, "A PCM directory for the host (setpcmdir); repeatable");
    app.add_option("--trace", o.trace, "Write a line for each host tick that changed a PCM channel");
    app.add_option("--fade", o.fadeSeconds, "Seconds rendered after fadeout at the end of the last loop (0: none)")
        ->capture_default_str()
        ->check(CLI::Range(0.0, 60.0));
    app.add_flag("--info", o.info, "Print the song's title, comments, banks and driver; render nothing");
    app.add_flag("--flat", o.flat, "Drive the flat fmp_ exports instead of the driver object");
    app.add_flag("--memory", o.memory, "Give the song to the host from memory (load2) instead of by name");
    // ---- live playback ----
    app.add_flag("--play", o.play, "Play through the audio device (with -o, also write what is played)");
    app.add_option("--latency", o.latencyMs, "--play: milliseconds of audio queued ahead of the device")
        ->capture_default_str()
        ->check(CLI::Range(5, 2000));
    app.add_option("--keys", o.keys,
                   "--play: take the keys from this file (\"SECONDS KEY\" lines) and draw the view to stderr");
    app.footer(
        "Without --seconds and without a length from the host, at most 300 s are rendered.\n"
        "Exit codes: 0 done, 2 bad arguments, 3 WinFMP.dll failed, 4 song unreadable or refused,\n"
        "5 output not written, 6 audio device unavailable (--play), 130 interrupted.\n"
        "No partial output file is ever left.\n"
        "--play keys (on a terminal): space pause/resume, q quit, 0-7 mute a PCM channel, h mute the host.");

    if (const auto stop = winfmp::tools::ParseCommandLine(app, argc, argv, "fmpplay", winfmp::player::kExitUsage)) {
        return *stop;
    }

    auto usage = [](const std::string& message) {
        std::fprintf(stderr, "fmpplay: %s\n", message.c_str());
        return winfmp::player::kExitUsage;
    };
    if (!interpolation.empty()) o.interpolation = interpolation == "on";
    if (!mask.empty()) {
        std::string digits = mask;
        if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits = digits.substr(2);
        if (digits.empty() || digits.size() > 8 ||
            digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
            return usage("--driver-mask: " + mask + " is not a hexadecimal 32-bit value");
        }
        o.driverMask = static_cast<uint32_t>(std::stoul(digits, nullptr, 16));
    }
    if (o.flat && (!o.trace.empty() || o.driverMask)) {
        return usage("--trace and --driver-mask work through ExtensionInfo, which --flat does not use");
    }
    if (!o.info && !o.play && o.output.empty()) return usage("no output file: give -o OUT.wav (or --play, or --info)");
    if (o.play && (o.info || !o.trace.empty())) return usage("--play does not go with --info or --trace");
    if (!o.play && (!o.keys.empty() || app.count("--latency") > 0)) return usage("--latency and --keys need --play");
    if (!o.trace.empty() && o.trace == o.output) return usage("--trace and -o name the same file");
    if (!o.info && (o.output == o.song || o.trace == o.song)) return usage("the song would be written over");
    o.progress = !o.info && !o.play && StderrIsTerminal();

    std::signal(SIGINT, OnInterrupt);
    try {
        return winfmp::player::Run(o);
    } catch (const std::exception& e) {
        // Unwinding has removed the temporary output files.
        std::fprintf(stderr, "fmpplay: %s\n", e.what());
        return winfmp::player::kExitOutput;
    }
}
