#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <utility>

#include "platform/file.h"

namespace winfmp::platform {

// Opened without blocking, so that a FIFO with no writer (or a device that
// waits for a line) cannot hold the open; only a regular file is then read,
// as a stdio stream.
void* BinaryFile::OpenRegular(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    FILE* file = ::fdopen(fd, "rb");
    if (file == nullptr) ::close(fd);
    return file;
}

bool FileSize(const char* path, int64_t& size) {
    struct stat st {};
    if (path == nullptr || ::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    size = static_cast<int64_t>(st.st_size);
    return true;
}

bool ReadWholeFile(const char* path, std::unique_ptr<uint8_t[]>& bytes, uint32_t& size) {
    bytes.reset();
    size = 0;
    if (path == nullptr) return false;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    const auto low = static_cast<uint32_t>(static_cast<uint64_t>(st.st_size));
    std::unique_ptr<uint8_t[]> buffer;
    if (low != 0) {
        buffer.reset(new (std::nothrow) uint8_t[low]());
        if (!buffer) {
            ::close(fd);
            return false;
        }
        // One request for the whole size, as on Windows; short reads are
        // continued here only because POSIX may split a regular-file read.
        size_t done = 0;
        while (done < low) {
            const ssize_t got = ::read(fd, buffer.get() + done, low - done);
            if (got < 0) {
                ::close(fd);
                return false;
            }
            if (got == 0) break;
            done += static_cast<size_t>(got);
        }
    }
    ::close(fd);
    bytes = std::move(buffer);
    size = low;
    return true;
}

}  // namespace winfmp::platform
