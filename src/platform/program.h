// The Windows services that the user programs need beyond files (those are in
// program_io.h): the console's stop events and text in the songs' code page.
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

// The running program's own file, as the loader found it ("" when it cannot
// be told).
std::string RunningProgramPath();

}  // namespace winfmp::platform
