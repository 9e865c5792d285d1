// Writes the demo songs' PCM banks (demo/demo_banks.h) into a directory.
//
//   demo_content <directory>
#include <cstdio>
#include <string>
#include <vector>

#include "common/command_line.h"
#include "common/files.h"
#include "demo/demo_banks.h"

// Both banks are built fully in memory before the first is written.
int main(int argc, char** argv) {
    CLI::App app{"Writes the demo songs' PCM banks DEMO.PZI and DEMO.PVI into a directory."};
    std::string directory;
    app.add_option("DIRECTORY", directory, "where the banks go")->required();
    // A value from ParseCommandLine ends the program with that exit code; without one the run goes
    // on.
    if (const auto exit = winfmp::tools::ParseCommandLine(app, argc, argv, "demo_content", 2)) return *exit;

    const std::vector<uint8_t> pzi = winfmp::tools::DemoPzi();
    const std::vector<uint8_t> pvi = winfmp::tools::DemoPvi();
    std::string error;
    // The pairs hold pointers, so the banks are not copied. The first failed write ends the loop,
    // which can leave DEMO.PZI written without DEMO.PVI.
    for (const auto& [name, bytes] : {std::pair{"DEMO.PZI", &pzi}, std::pair{"DEMO.PVI", &pvi}}) {
        if (!winfmp::tools::WriteFileAtomically(directory + "/" + name, *bytes, error)) {
            std::fprintf(stderr, "demo_content: %s\n", error.c_str());
            return 1;
        }
    }
    return 0;
}
