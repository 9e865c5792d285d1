/*
 * Keeps one stdio stream behind an opaque pointer that opening, reading and closing all share,
 * null meaning that nothing is open.
 */
#include "platform/file.h"

#include <cstdio>

namespace winfmp::platform {

bool BinaryFile::Open(const char* path) {
    Close();
    if (path == nullptr || path[0] == '\0') return false;
    handle_ = OpenRegular(path);
    return handle_ != nullptr;
}

size_t BinaryFile::Read(void* buffer, size_t size) {
    if (handle_ == nullptr || size == 0) return 0;
    return std::fread(buffer, 1, size, static_cast<std::FILE*>(handle_));
}

void BinaryFile::Close() {
    if (handle_ != nullptr) std::fclose(static_cast<std::FILE*>(handle_));
    // Cleared so that a second Close, such as the destructor's, does nothing.
    handle_ = nullptr;
}

}  // namespace winfmp::platform
