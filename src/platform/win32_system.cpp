#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstring>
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

namespace {

// Ends the directory in buffer[0, length) with a backslash; 0 when that does
// not fit within size - 1 characters.
uint32_t WithSeparator(char* buffer, uint32_t length, uint32_t size) {
    if (length == 0 || length >= size) {
        buffer[0] = '\0';
        return 0;
    }
    if (buffer[length - 1] != '\\') {
        if (length + 1 >= size) {
            buffer[0] = '\0';
            return 0;
        }
        buffer[length++] = '\\';
    }
    buffer[length] = '\0';
    return length;
}

}  // namespace

uint32_t ApplicationDirectory(char* buffer, uint32_t size) {
    const uint32_t length = ModulePath(nullptr, buffer, size);
    uint32_t slash = length;
    while (slash > 0 && buffer[slash - 1] != '\\') --slash;
    if (slash == 0) {
        if (buffer != nullptr && size != 0) buffer[0] = '\0';
        return 0;
    }
    buffer[slash] = '\0';
    return slash;
}

uint32_t SystemDirectory(char* buffer, uint32_t size) {
    if (buffer == nullptr || size == 0) return 0;
    // A result of size or more is the size the path would need.
    return WithSeparator(buffer, GetSystemDirectoryA(buffer, size), size);
}

bool ImageCarriesMark(const char* path, const char* resourceName, const char* prefix) {
    if (path == nullptr || resourceName == nullptr || prefix == nullptr) return false;
    // As a data file the loader maps the image for its resources and calls
    // no entry point (an image already loaded as code is handed out as it is).
    HMODULE image = LoadLibraryExA(path, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (image == nullptr) return false;
    bool marked = false;
    if (HRSRC found = FindResourceA(image, resourceName, RT_RCDATA)) {
        const DWORD size = SizeofResource(image, found);
        const HGLOBAL loaded = LoadResource(image, found);
        const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
        const size_t length = std::strlen(prefix);
        marked = bytes != nullptr && size >= length && std::memcmp(bytes, prefix, length) == 0;
    }
    FreeLibrary(image);
    return marked;
}

void ShowErrorBox(const char* text, const char* caption) {
    // MB_ICONERROR | MB_TOPMOST, the OK button only.
    MessageBoxA(nullptr, text, caption, 0x00040010);
}

}  // namespace winfmp::platform
