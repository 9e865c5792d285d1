// Argument parsing as every program of the project does it, with CLI11:
// --help and --version print and end the program with 0; a bad argument is
// one line on stderr, "PROGRAM: reason (see --help)", and a non-zero exit.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdio>
#include <optional>
#include <string>

namespace winfmp::tools {

// The exit code when the program stops here; nothing when it goes on.
inline std::optional<int> ParseCommandLine(CLI::App& app, int argc, char** argv, const std::string& program,
                                           int usageExit) {
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // Help and version requests arrive as "errors" whose code is success.
        if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) return app.exit(e);
        std::fprintf(stderr, "%s: %s (see --help)\n", program.c_str(), e.what());
        return usageExit;
    }
    return std::nullopt;
}

}  // namespace winfmp::tools
