// Reading files by a byte-string path in the system's code page. The path is
// handed to the platform's file API as it stands, never converted.
#pragma once

#include <cstddef>
#include <cstdint>

namespace winfmp::platform {

// Buffered binary reading; the file is closed by the destructor on every path.
class BinaryFile {
public:
    BinaryFile() = default;
    ~BinaryFile() { Close(); }
    BinaryFile(const BinaryFile&) = delete;
    BinaryFile& operator=(const BinaryFile&) = delete;

    bool Open(const char* path);
    // Reads up to size bytes; returns how many were read.
    size_t Read(void* buffer, size_t size);
    void Close();

private:
    void* handle_ = nullptr;
};

// The size that the file system reports for the path; false if it cannot say.
bool FileSize(const char* path, int64_t& size);

}  // namespace winfmp::platform
