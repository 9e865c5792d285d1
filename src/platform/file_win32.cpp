#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <new>
#include <utility>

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

namespace winfmp::platform {

bool ReadWholeFile(const char* path, std::unique_ptr<uint8_t[]>& bytes, uint32_t& size) {
    bytes.reset();
    size = 0;
    if (path == nullptr) return false;
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD high = 0;
    const DWORD low = GetFileSize(file, &high);
    if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) {
        CloseHandle(file);
        return false;
    }
    std::unique_ptr<uint8_t[]> buffer;
    if (low != 0) {
        buffer.reset(new (std::nothrow) uint8_t[low]());
        if (!buffer) {
            CloseHandle(file);
            return false;
        }
        DWORD read = 0;
        if (!ReadFile(file, buffer.get(), low, &read, nullptr)) {
            CloseHandle(file);
            return false;
        }
    }
    CloseHandle(file);
    bytes = std::move(buffer);
    size = low;
    return true;
}

bool MoveReplacing(const char* from, const char* to) {
    return from != nullptr && to != nullptr && MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0;
}

bool RemoveFile(const char* path) { return path != nullptr && DeleteFileA(path) != 0; }

}  // namespace winfmp::platform
