#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <io.h>

#include <cstdio>
#include <new>
#include <utility>

#include "platform/file.h"

namespace winfmp::platform {

// stdio's fopen hands the byte string to the system as it stands (msvcrt
// passes it to the ANSI file API in the system's code page). What it opened
// is then asked: a device (NUL, a serial port, the console) or a pipe can
// block a read for ever or answer with anything, and is let go unread.
void* BinaryFile::OpenRegular(const char* path) {
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return nullptr;
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK) {
        std::fclose(file);
        return nullptr;
    }
    return file;
}

// The size the file system records for the path, read from its attributes:
// the same figure a directory search gives, without opening a search (under
// Wine about ten times as costly, a fifth of a large bank's load) and without
// taking wildcards in the path as a pattern.
bool FileSize(const char* path, int64_t& size) {
    if (path == nullptr) return false;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data)) return false;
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

}  // namespace winfmp::platform
