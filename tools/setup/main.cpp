// winfmp-setup: status, install, uninstall and check of WinFMP.dll in a
// player's folder.
#include "setup/setup_main.h"
#include "setup/system.h"

int main(int argc, char** argv) {
    std::vector<std::string> args = winfmp::setup::Arguments(argc, argv);
    if (!args.empty()) args.erase(args.begin());
    return winfmp::setup::RunSetup(args, *winfmp::setup::SystemFiles());
}
