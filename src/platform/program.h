// The Windows services that the user programs need beyond files (those are in
// program_io.h): the console's stop events, text in the songs' and the
// system's code page, the program's own file and the libraries it loaded.
// Elsewhere only the program's own file.
#pragma once

#include <string>

namespace winfmp::platform {

// Routes Ctrl-C, Ctrl-Break and the console's close, logoff and shutdown
// events to stop, for the whole run (the C runtime's signal handler is reset
// after its first call; this one stays). stop runs on a thread of its own and
// only sets a flag. For Ctrl-C and Ctrl-Break the program then goes on and
// ends itself; for the other three Windows ends the process as soon as the
// handler returns, so the handler waits until finished is called (the program
// has removed its temporary files) or the system's grace period runs out.
void HandleConsoleStops(void (*stop)());
// Called once the program has cleaned up after a stop: a close waiting in the
// handler may now let Windows end the process.
void ConsoleStopFinished();

// Text in code page 932, which the songs' titles and comments use, as UTF-8;
// bytes that are not CP932 become U+FFFD.
std::string Cp932ToUtf8(const std::string& text);
// Text in the system's ANSI code page (what the host takes and hands back,
// such as its PCM directories), as UTF-8.
std::string SystemCodePageToUtf8(const std::string& text);

// The full path of the file of the library loaded in this process under
// name (a bare file name, as the loader records it), as UTF-8; "" when no
// library of that name is loaded.
std::string LoadedModulePath(const std::string& name);

// How a path is spelled: as a byte string in the system's code page (what
// the DLL and the host take) or as UTF-8 (program_io.h's paths).
enum class PathText { codePage, utf8 };

// The running program's own file, as the loader found it ("" when it cannot
// be told).
std::string RunningProgramPath(PathText text = PathText::codePage);

}  // namespace winfmp::platform
