// The Windows services that only process attach uses: the library's own file
// name, its version resource, the directories the host may come from, the
// ownership mark, and the error message box.
#pragma once

#include <cstdint>

namespace winfmp::platform {

// The full path of the module's file, at most size - 1 characters and a NUL.
// 0 when it cannot be had or does not fit the buffer whole.
uint32_t ModulePath(void* module, char* buffer, uint32_t size);

// The fixed file information of a file's version resource.
struct FixedVersion {
    uint32_t fileVersionMs;     // first number << 16 | second number
    uint32_t fileVersionLs;     // third number << 16 | fourth number
    uint32_t productVersionMs;
    uint32_t productVersionLs;
};
bool ReadFixedVersion(const char* path, FixedVersion& version);

// The directory of the process's program file, and the system directory,
// each with a trailing backslash, at most size - 1 characters and a NUL.
// 0 when it cannot be had or does not fit the buffer whole.
uint32_t ApplicationDirectory(char* buffer, uint32_t size);
uint32_t SystemDirectory(char* buffer, uint32_t size);

// Whether the file at path is an image carrying an RCDATA resource of this
// name whose bytes begin with prefix. The file is mapped as data only: none
// of its code runs, whatever it holds. False for a missing file or one that
// is no image.
bool ImageCarriesMark(const char* path, const char* resourceName, const char* prefix);

// A modal error box with no owner window, OK only, kept on top.
void ShowErrorBox(const char* text, const char* caption);

}  // namespace winfmp::platform
