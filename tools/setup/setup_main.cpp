/*
 * Reads the command line of winfmp-setup and carries out one of its four subcommands on a player's
 * folder. RunSetup declares the options, parses, then calls Status, Install, Uninstall or Check
 * and turns the result into printed lines and an exit code. File access for the first three goes
 * through the SetupFiles given by the caller, so another implementation can stand in for the disk.
 */
#include "setup/setup_main.h"

#include <CLI/CLI.hpp>

#include "common/program.h"
#include "setup/check.h"
#include "setup/folder.h"
#include "winfmp_release.h"

namespace winfmp::setup {

namespace {

constexpr char kFooter[] =
    "Exit codes: 0 done (status: installed, this release), 1 failed (the line says where the folder is),\n"
    "2 usage; status, and install or uninstall when they refuse: 3 installed (another release),\n"
    "4 not installed, 5 half-installed, 6 no host, 7 unknown files, 8 two hosts.\n"
    "check: 0 when every line holds, 1 otherwise.";

using tools::PrintLine;

// The folder that holds winfmp-setup itself (where the WinFMP.dll it
// installs lies by default); "" when it cannot be told.
std::string ProgramFolder() {
#if defined(_WIN32)
    // A Windows path may use either separator, and the last one of either kind ends the folder.
    constexpr const char* kSeparators = "\\/";
#else
    constexpr const char* kSeparators = "/";
#endif
    const std::string path = tools::RunningProgramPath(tools::PathText::utf8);
    const size_t slash = path.find_last_of(kSeparators);
    return slash == std::string::npos ? "" : path.substr(0, slash);
}

}  // namespace

int RunSetup(const std::vector<std::string>& args, SetupFiles& files) {
    CLI::App app{"Installs WinFMP.dll in front of a player's host library, and takes it out again"};
    app.name("winfmp-setup");
    app.set_version_flag("--version", "winfmp-setup " WINFMP_RELEASE_VERSION);
    app.footer(kFooter);
    // One subcommand must be given, and the last else below relies on it: what is not status,
    // install or uninstall is check.
    app.require_subcommand(1);
    // A folder such as /home/me/player (Wine takes Unix paths) is no option.
    app.allow_windows_style_options(false);
    // The DIR of all four subcommands is stored in dir; since one of them runs, they do not clash.
    std::string dir, from;
    CheckOptions checking;

    CLI::App* status = app.add_subcommand("status", "Say in one line what DIR holds");
    status->add_option("DIR", dir, "The player's folder")->required();
    CLI::App* install = app.add_subcommand("install", "Rename the host to WinFMP_Org.dll and put WinFMP.dll in");
    install->add_option("DIR", dir, "The player's folder")->required();
    install->add_option("--from", from, "The WinFMP.dll to install (default: the one beside winfmp-setup)");
    CLI::App* uninstall = app.add_subcommand("uninstall", "Remove WinFMP.dll and give the host its name back");
    uninstall->add_option("DIR", dir, "The player's folder")->required();
    CLI::App* check = app.add_subcommand("check", "Load WinFMP.dll and the host from DIR and test what WinFMP assumes");
    check->add_option("DIR", dir, "The player's folder")->required();
    check->add_option("SONG", checking.song, "A song to load and render silently");
    check->add_option("--pcm-dir", checking.pcmDirs, "A PCM directory for the host (setpcmdir); repeatable");
    check->add_option("--seconds", checking.seconds, "How long to render the song")->check(CLI::Range(0.1, 60.0));

    // CLI11 takes arguments from the back of the vector, so they go in reversed: {"install", "/p"}
    // becomes {"/p", "install"}.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::ParseError& e) {
        // --help and --version also arrive as a ParseError, with a success code; app.exit prints
        // their text and gives 0.
        if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
            return app.exit(e);
        }
        PrintLine(stderr, std::string("winfmp-setup: ") + e.what() + " (see --help)");
        return kExitUsage;
    }

    Outcome outcome;
    if (*status) {
        outcome = Status(files, dir);
    } else if (*install) {
        if (from.empty()) from = JoinPath(ProgramFolder(), kLibraryName);
        std::vector<uint8_t> ours;
        std::string error;
        // The library is read whole before Install is called, so an unreadable source leaves the
        // player's folder untouched.
        if (files.Read(from, ours, error) != ReadResult::ok) {
            PrintLine(stderr, "winfmp-setup: cannot read the library to install, " + from +
                                  (error.empty() ? "" : " (" + error + ")"));
            return kExitFailed;
        }
        outcome = Install(files, dir, ours);
    } else if (*uninstall) {
        outcome = Uninstall(files, dir);
    } else {
        // Check gets no SetupFiles, as it works on the folder directly. One line that does not
        // hold is enough for kExitFailed.
        const CheckReport report = Check(dir, checking);
        for (const CheckLine& line : report.lines) PrintLine(stdout, (line.holds ? "ok    " : "FAIL  ") + line.text);
        return report.AllHold() ? kExitOk : kExitFailed;
    }
    // The answer of status is its normal output even when the exit code is not 0; the other
    // commands send their refusals to stderr.
    PrintLine(outcome.exitCode == kExitOk || *status ? stdout : stderr, outcome.line);
    return outcome.exitCode;
}

}  // namespace winfmp::setup
