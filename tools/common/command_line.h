// Argument parsing as every program of the project does it, with CLI11:
// --help and --version print and end the program with 0; a bad argument is
// one line on stderr, "PROGRAM: reason (see --help)", and exit code 2. The
// arguments are UTF-8 whatever the system's code page (on Windows they are
// taken from the wide command line), and so are the paths in them.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/program_io.h"
#include "winfmp_release.h"

namespace winfmp::tools {

// The exit codes every program shares (fmpplay adds codes of its own).
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// --version: "PROGRAM RELEASE", the project's release.
inline void AddVersionFlag(CLI::App& app, const std::string& program) {
    app.set_version_flag("--version", program + " " + WINFMP_RELEASE_VERSION);
}

// The exit code when the program stops here; nothing when it goes on.
inline std::optional<int> ParseCommandLine(CLI::App& app, int argc, char** argv, const std::string& program,
                                           int usageExit = kExitUsage) {
    const std::vector<std::string> args = platform::ProgramArguments(argc, argv);
    std::vector<const char*> pointers;
    for (const std::string& a : args) pointers.push_back(a.c_str());
    try {
        app.parse(static_cast<int>(pointers.size()), pointers.data());
    } catch (const CLI::ParseError& e) {
        // Help and version requests arrive as "errors" whose code is success.
        if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) return app.exit(e);
        std::fprintf(stderr, "%s: %s (see --help)\n", program.c_str(), e.what());
        return usageExit;
    }
    return std::nullopt;
}

}  // namespace winfmp::tools
