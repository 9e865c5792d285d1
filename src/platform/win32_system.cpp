#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <memory>
#include <new>

#include "platform/win32_system.h"

namespace winfmp::platform {

uint32_t ModulePath(void* module, char* buffer, uint32_t size) {
    if (buffer == nullptr || size == 0) return 0;
    const DWORD length = GetModuleFileNameA(static_cast<HMODULE>(module), buffer, size);
    // A result of size means the path was cut short (and older systems leave
    // it unterminated): the buffer does not hold it whole.
    if (length == 0 || length >= size) {
        buffer[0] = '\0';
        return 0;
    }
    buffer[length] = '\0';
    return length;
}

bool ReadFixedVersion(const char* path, FixedVersion& version) {
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeA(path, &handle);
    if (size == 0) return false;
    std::unique_ptr<unsigned char[]> bytes(new (std::nothrow) unsigned char[size]);
    if (!bytes) return false;
    if (!GetFileVersionInfoA(path, 0, size, bytes.get())) return false;
    void* block = nullptr;
    UINT blockSize = 0;
    if (!VerQueryValueA(bytes.get(), "\\", &block, &blockSize) || block == nullptr ||
        blockSize < sizeof(VS_FIXEDFILEINFO)) {
        return false;
    }
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(block);
    version = FixedVersion{fixed->dwFileVersionMS, fixed->dwFileVersionLS,
                           fixed->dwProductVersionMS, fixed->dwProductVersionLS};
    return true;
}

void ShowErrorBox(const char* text, const char* caption) {
    // MB_ICONERROR | MB_TOPMOST, the OK button only.
    MessageBoxA(nullptr, text, caption, 0x00040010);
}

}  // namespace winfmp::platform
