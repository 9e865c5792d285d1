// winfmp-setup: status, install, uninstall and check of WinFMP.dll in a
// player's folder.
#include "common/program.h"
#include "setup/setup_main.h"

int main(int argc, char** argv) {
    std::vector<std::string> args = winfmp::tools::ProgramArguments(argc, argv);
    if (!args.empty()) args.erase(args.begin());
    return winfmp::setup::RunSetup(args, *winfmp::setup::SystemFiles());
}
