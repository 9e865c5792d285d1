// What the user programs need of the system beyond writing files whole, in
// one place of the toolkit, so that the programs themselves include no
// platform header: the arguments, lines on the console, the console's stop
// events, text in the songs' and the system's code page, the running
// program's path, the questions a program asks of a path, and the single
// file steps of a program that orders its own (winfmp-setup).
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
using platform::PathText;
using platform::RunningProgramPath;

using platform::JoinPath;
using platform::PrintLine;
using platform::ProgramArguments;
using platform::SameFile;
using platform::SystemCodePageCanSpell;
using platform::SystemErrorCode;
using platform::SystemErrorIsAbsent;
using platform::SystemErrorText;

// Single steps, each of which leaves its reason for SystemErrorText.
using platform::ReadProgramFile;
using platform::RemoveProgramFile;
using platform::RenameNew;
using platform::RenameReplacing;
using platform::WriteNewProgramFile;

#if defined(_WIN32)
using platform::FullPath;
using platform::LoadedModulePath;
using platform::SystemCodePageToUtf8;
using platform::ToUtf8;
using platform::ToWide;
#endif

// The size the file system reports for a path in the system's code page
// (as the DLL and the host take it); false if it cannot say.
inline bool CodePageFileSize(const std::string& path, int64_t& size) { return platform::FileSize(path.c_str(), size); }

}  // namespace winfmp::tools
