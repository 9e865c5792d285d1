// The Windows services that only process attach uses: the library's own file
// name, its version resource, and the error message box.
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

// A modal error box with no owner window, OK only, kept on top.
void ShowErrorBox(const char* text, const char* caption);

}  // namespace winfmp::platform
