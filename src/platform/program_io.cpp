// The parts of program_io.h that are the same on every system, built on its
// system calls.
#include "platform/program_io.h"

namespace winfmp::platform {

std::string JoinPath(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
#if defined(_WIN32)
    const bool separated = folder.back() == '\\' || folder.back() == '/';
    const char* separator = "\\";
#else
    const bool separated = folder.back() == '/';
    const char* separator = "/";
#endif
    return separated ? folder + name : folder + separator + name;
}

bool WriteNewProgramFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    ProgramFile file;
    if (!file.CreateNew(path)) return false;
    bool written = file.Write(bytes.data(), bytes.size()) && file.Sync();
    // A failed close may have lost bytes on their way to the disk too.
    written = file.Close() && written;
    // The write's reason stays for SystemErrorText, unless the removal fails too.
    if (!written) RemoveProgramFile(path);
    return written;
}

}  // namespace winfmp::platform
