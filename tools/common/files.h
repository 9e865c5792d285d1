// Files as the user programs read and write them. An output file appears
// whole or not at all: its bytes go to a temporary file beside it, which is
// renamed over the destination only when everything was written; a program
// that fails, or an OutputFile dropped without Commit, leaves no partial file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace winfmp::tools {

// The whole file; false with a one-line reason in error.
bool ReadFileBytes(const std::string& path, std::vector<uint8_t>& bytes, std::string& error);

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile() { Discard(); }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates the temporary file beside path.
    bool Open(const std::string& path, std::string& error);
    bool Write(const void* data, size_t size);
    // Rewrites bytes already written (a header completed at the end).
    bool WriteAt(uint64_t offset, const void* data, size_t size);
    // Closes the temporary file and renames it over the destination. On
    // failure the temporary file is removed and error says why.
    bool Commit(std::string& error);
    // Removes the temporary file; the destination is untouched.
    void Discard();
    bool IsOpen() const { return file_ != nullptr; }

private:
    std::FILE* file_ = nullptr;
    bool failed_ = false;
    std::string path_;
    std::string temporary_;
};

// The bytes as one output file (see OutputFile).
bool WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error);

}  // namespace winfmp::tools
