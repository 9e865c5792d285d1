// What the user programs need of the system beyond files, in one place of
// the toolkit, so that the programs themselves include no platform header:
// the console's stop events, text in the songs' code page, the running
// program's path, and the questions a program asks of a path.
#pragma once

#include <cstdint>
#include <string>

#include "platform/file.h"
#include "platform/program.h"
#include "platform/program_io.h"

namespace winfmp::tools {

using platform::ConsoleStopFinished;
using platform::Cp932ToUtf8;
using platform::HandleConsoleStops;
using platform::IsDirectory;
using platform::RunningProgramPath;

// The size the file system reports for a path in the system's code page
// (as the DLL and the host take it); false if it cannot say.
inline bool CodePageFileSize(const std::string& path, int64_t& size) { return platform::FileSize(path.c_str(), size); }

}  // namespace winfmp::tools
