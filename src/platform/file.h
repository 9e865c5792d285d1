// Reading files by a byte-string path in the system's code page. The path is
// handed to the platform's file API as it stands, never converted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace winfmp::platform {

// Buffered binary reading; the file is closed by the destructor on every path.
class BinaryFile {
public:
    BinaryFile() = default;
    ~BinaryFile() { Close(); }
    BinaryFile(const BinaryFile&) = delete;
    BinaryFile& operator=(const BinaryFile&) = delete;

    // Opens a regular disk file only: a device, a pipe or a directory is
    // refused before anything is read from it.
    bool Open(const char* path);
    // Reads up to size bytes; returns how many were read.
    size_t Read(void* buffer, size_t size);
    void Close();

private:
    // The stdio stream of the regular file at path, or none (per platform).
    static void* OpenRegular(const char* path);

    void* handle_ = nullptr;
};

// The size that the file system reports for the path; false if it cannot say.
bool FileSize(const char* path, int64_t& size);

// Reads a whole file, opened for reading and shared with other readers, in
// one read into a zero-filled buffer of the size the file system reports (the
// low 32 bits). An empty file is a complete read: no buffer, size 0. False when
// the file cannot be opened, sized, buffered or read; bytes is then empty. The
// number of bytes the read delivers is not compared with the size.
bool ReadWholeFile(const char* path, std::unique_ptr<uint8_t[]>& bytes, uint32_t& size);

}  // namespace winfmp::platform
