#include <unistd.h>

#include "platform/program.h"

namespace winfmp::platform {

// The kernel's link to the program's file; the code page and UTF-8 spell it
// alike here.
std::string RunningProgramPath(PathText) {
    char buffer[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer) return std::string();
    return std::string(buffer, static_cast<size_t>(n));
}

}  // namespace winfmp::platform
