/*
 * Passes on the arguments as they come, program name included, finds the program's folder through
 * /proc, and writes lines as plain bytes.
 */
#include <unistd.h>

#include "setup/system.h"

namespace winfmp::setup {

std::vector<std::string> Arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

std::string ProgramFolder() {
    char buffer[4096];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
    // readlink cuts a long path without saying so; a full buffer is therefore taken as unknown.
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer) return "";
    const std::string path(buffer, static_cast<size_t>(n));
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "" : path.substr(0, slash);
}

void PrintLine(std::FILE* stream, const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

}  // namespace winfmp::setup
