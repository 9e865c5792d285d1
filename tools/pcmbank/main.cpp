// pcmbank: inspect, render, convert and build PZI and PVI banks.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "common/command_line.h"
#include "pcmbank/pcmbank.h"

namespace {

using namespace winfmp::pcmbank;

// Returns the code it is given, so that a caller can report and leave in one statement.
int Fail(const std::string& error, int code = kExitError) {
    std::fprintf(stderr, "pcmbank: %s\n", error.c_str());
    return code;
}

// A command line whose output would be one of its inputs, or would be read
// back in the other format, is refused before anything is read.
int Usage(const std::string& output, const std::vector<std::string>& inputs, OutputKind kind) {
    std::string error;
    // Success is zero, which lets callers write "if (const int refused = Usage(...))" and go on
    // when nothing was refused.
    return CheckOutput(output, inputs, kind, error) ? kExitOk : Fail(error, kExitUsage);
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Inspect, render, convert and build PZI and PVI sample banks."};
    // Exactly one subcommand has to be given; the chain of parsed() tests at the end of main
    // relies on it.
    app.require_subcommand(1);
    winfmp::tools::AddVersionFlag(app, "pcmbank");
    app.footer("Exit codes: 0 done, 1 failed, 2 bad arguments, 3 (info) the bank loads but is damaged.\n"
               "Every message goes to standard error; -o - writes render's WAV to standard output.");

    // The options write straight into these variables during parsing, so they have to be declared
    // before the options and live until the command has run.
    std::string bank;
    bool json = false;
    CLI::App* info = app.add_subcommand(
        "info", "The header and the used entries of a bank (exit 3: the bank loads but is damaged).");
    info->add_option("BANK", bank, "PZI or PVI bank (a name ending in .pzi, or with no extension, is read as PZI)")
        ->required();
    info->add_flag("--json", json, "print the same as JSON");

    RenderOptions render;
    std::string interpolation = "off";
    // Kept as text, because the number is hexadecimal and is converted by hand after parsing.
    std::string frequency;
    CLI::App* renderCommand =
        app.add_subcommand("render", "Play one entry through the PCM engine as the drivers do, into a WAV file.");
    renderCommand->add_option("BANK", render.bank, "PZI or PVI bank")->required();
    renderCommand->add_option("SAMPLE", render.sample, "entry number, 0 to 127")->required();
    renderCommand->add_option("-o,--output", render.output, "16-bit stereo WAV file to write (- for standard output)")->required();
    // The option is kept so that --frequency can exclude it: both set the pitch.
    CLI::Option* note = renderCommand->add_option(
        "--note", render.note, "note 0 to 95 from the drivers' note table (default 48: the entry's own rate)");
    renderCommand
        ->add_option("--frequency", frequency, "pitch in hex, 1/32768 of the entry's rate (8000: its own rate)")
        ->excludes(note);
    renderCommand->add_option("--rate", render.rate, "output rate in Hz")->check(CLI::Range(1000, 192000));
    renderCommand->add_option("--interpolation", interpolation, "linear interpolation: on or off")
        ->check(CLI::IsMember({"on", "off"}));
    renderCommand->add_option("--seconds", render.seconds,
                              "stop after this long (default: where the entry ends; 10 s for a looping one)")
        ->check(CLI::Range(0.0, kMaxSeconds));
    renderCommand->add_option("--volume", render.volume, "volume level 0 to 15")->check(CLI::Range(0, 15));
    renderCommand->add_option("--pan", render.pan, "1 left, 5 centre, 9 right")->check(CLI::Range(1, 9));
    renderCommand->add_option("--source-rate", render.sourceRate, "play as if the entry had this rate in Hz")
        ->check(CLI::Range(1, 65535));

    std::string pviPath;
    std::string pziPath;
    CLI::App* topzi = app.add_subcommand("topzi", "A PVI bank's decoded entries as a PZI bank that plays the same.");
    topzi->add_option("IN", pviPath, "PVI bank")->required();
    topzi->add_option("-o,--output", pziPath, "PZI bank to write (a name ending in .pzi)")->required();

    PackOptions pack;
    // Also text at first, since "-" is a valid entry; ParseLoop converts each one after parsing.
    std::vector<std::string> loops;
    CLI::App* packCommand = app.add_subcommand(
        "pack", "An 8-bit PZI bank from WAV files (8- or 16-bit PCM; stereo mixed down), one entry each.");
    packCommand->add_option("IN", pack.inputs, "WAV files, up to 128")->required();
    packCommand->add_option("-o,--output", pack.output, "PZI bank to write (a name ending in .pzi)")->required();
    packCommand->add_option("--rate", pack.rate, "resample every input to this rate in Hz (default: keep each rate)")
        ->check(CLI::Range(1, 65535));
    // Repeated options add up in order and are matched to the inputs by position. Inputs beyond
    // the last loop get none.
    packCommand->add_option("--loop", loops, "START:END in samples, or - for no loop; the first for the first input and so on")
        ->take_all();

    std::vector<std::string> encodeInputs;
    std::string encodeOutput;
    CLI::App* encode = app.add_subcommand(
        "encode", "An ADPCM PVI bank from WAV files (resampled to the format's 16000 Hz), one entry each.");
    encode->add_option("IN", encodeInputs, "WAV files, up to 128")->required();
    encode->add_option("-o,--output", encodeOutput, "PVI bank to write (a name ending in .pvi)")->required();

    // A value means that the program ends here with that exit code, before a bank is touched.
    if (const auto stop = winfmp::tools::ParseCommandLine(app, argc, argv, "pcmbank", kExitUsage)) return *stop;

    std::string error;
    if (info->parsed()) {
        std::string report;
        const int status = Info(bank, json, report, error);
        // Only an outright error has no report. A damaged bank still prints its report, and its
        // own exit code is passed on below.
        if (status == kExitError) return Fail(error);
        std::fputs(report.c_str(), stdout);
        return status;
    }
    if (renderCommand->parsed()) {
        // Render makes the same check again, but from there a refusal would end with the general
        // error code. Asking first gives the code for bad arguments.
        if (const int refused = Usage(render.output, {render.bank}, OutputKind::Wav)) return refused;
        render.interpolation = interpolation == "on";
        if (!frequency.empty()) {
            // "0x8000", "0X8000" and "8000" all mean the same.
            std::string digits = frequency.rfind("0x", 0) == 0 || frequency.rfind("0X", 0) == 0 ? frequency.substr(2)
                                                                                              : frequency;
            // stoul would accept signs, leading spaces and trailing text, and throws on numbers
            // too large for it. Only hex digits, and at most eight of them, get through, so that
            // it neither misreads nor throws.
            if (digits.empty() || digits.size() > 8 ||
                digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
                return Fail("frequency \"" + frequency + "\" is not a hexadecimal number", kExitUsage);
            }
            const unsigned long value = std::stoul(digits, nullptr, 16);
            // Render passes the value to the engine as a signed 32-bit number, so anything above
            // 7FFFFFFF would turn negative. For scale, 8000 is the entry's own rate and 10000 an
            // octave above it.
            if (value == 0 || value > 0x7FFFFFFF) return Fail("frequency " + frequency + " is out of range (1 to 7FFFFFFF)", kExitUsage);
            render.frequency = static_cast<uint32_t>(value);
        }
        std::vector<std::string> warnings;
        if (!Render(render, error, &warnings)) return Fail(error);
        // Clipping does not make the command fail: the file has been written, and the exit code
        // stays 0.
        for (const std::string& w : warnings) std::fprintf(stderr, "pcmbank: warning: %s\n", w.c_str());
        return kExitOk;
    }
    if (topzi->parsed()) {
        if (const int refused = Usage(pziPath, {pviPath}, OutputKind::Pzi)) return refused;
        return ToPzi(pviPath, pziPath, error) ? kExitOk : Fail(error);
    }
    if (packCommand->parsed()) {
        if (const int refused = Usage(pack.output, pack.inputs, OutputKind::Pzi)) return refused;
        // ParseLoop leaves the optional empty for "-", and the empty one is stored too, to keep
        // the positions: with "-" and then "0:100", the second input gets the loop. Whether a loop
        // fits its sample is checked in Pack, once the length is known.
        for (const std::string& text : loops) {
            std::optional<Loop> loop;
            if (!ParseLoop(text, loop, error)) return Fail(error, kExitUsage);
            pack.loops.push_back(loop);
        }
        return Pack(pack, error) ? kExitOk : Fail(error);
    }
    // No test is needed: one subcommand is required and the other four have returned, so this is
    // encode.
    if (const int refused = Usage(encodeOutput, encodeInputs, OutputKind::Pvi)) return refused;
    return Encode(encodeInputs, encodeOutput, error) ? kExitOk : Fail(error);
}
