// winfmp-setup's commands as a function of its arguments: what main runs and
// what the tests call in process.
#pragma once

#include <string>
#include <vector>

#include "setup/setup_files.h"

namespace winfmp::setup {

// args without the program name; lines go through PrintLine. Gives the
// exit code.
int RunSetup(const std::vector<std::string>& args, SetupFiles& files);

}  // namespace winfmp::setup
