#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform/file.h"

namespace winfmp::platform {

bool FileSize(const char* path, int64_t& size) {
    if (path == nullptr) return false;
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA(path, &data);
    if (find == INVALID_HANDLE_VALUE) return false;
    FindClose(find);
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return false;
    size = (static_cast<int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return true;
}

}  // namespace winfmp::platform
