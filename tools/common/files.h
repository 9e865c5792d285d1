// Files as the user programs read and write them, by UTF-8 paths (the wide
// API on Windows). An output file appears whole or not at all: its bytes go
// to a temporary file beside it, which is renamed over the destination only
// when everything was written; a program that fails, or an OutputFile dropped
// without Commit, leaves no partial file. The output "-" is standard output,
// written as it comes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/program_io.h"

namespace winfmp::tools {

// The output name that means standard output.
inline constexpr const char* kStandardOutput = "-";

// The whole file; false with a one-line reason in error.
bool ReadFileBytes(const std::string& path, std::vector<uint8_t>& bytes, std::string& error);

// False, with "OUTPUT is the input INPUT: it would be written over" in
// error, when the output is one of the inputs: the same file by identity
// (another spelling, a link, another case of the name on Windows), or the
// same name. Standard output is no input.
bool CheckOutputIsNoInput(const std::string& output, const std::vector<std::string>& inputs, std::string& error);

// The path as WinFMP.dll, the host and the PCM engine's bank loader take
// paths: a byte string in the system's code page (the ANSI code page on
// Windows), or the file's short name where a character of it has no form
// there. False with error set when neither names the file.
bool SystemCodePagePath(const std::string& path, std::string& converted, std::string& error);

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile() { Discard(); }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates the temporary file beside path, under a name of its own: the
    // process id and a number, created exclusively, so that no file of the
    // user's is ever truncated or removed. "-" opens standard output.
    bool Open(const std::string& path, std::string& error);
    bool Write(const void* data, size_t size);
    // Rewrites bytes already written (a header completed at the end); fails
    // on standard output when it is a pipe.
    bool WriteAt(uint64_t offset, const void* data, size_t size);
    // Closes the temporary file and renames it over the destination. On
    // failure the temporary file is removed and error says why.
    bool Commit(std::string& error);
    // Removes the temporary file; the destination is untouched.
    void Discard();
    bool IsOpen() const { return file_.IsOpen(); }
    bool IsStandardOutput() const { return standardOutput_; }
    const std::string& Path() const { return path_; }
    const std::string& TemporaryPath() const { return temporary_; }

private:
    friend bool CommitAll(const std::vector<OutputFile*>& files, std::string& error);
    bool Flush();
    // Writes what is buffered and closes the file; false with error set.
    bool Finish(std::string& error);
    void Fail();

    platform::ProgramFile file_;
    std::vector<uint8_t> buffer_;
    bool failed_ = false;
    bool standardOutput_ = false;
    std::string reason_;  // the system's word on the first failed write
    std::string path_;
    std::string temporary_;
};

// Commits several output files both-or-neither: each destination that
// exists is first moved aside, then every temporary file is renamed into
// place; if any step fails, the files already renamed are removed and the
// earlier destinations are put back as they were. (A crash in the middle of
// the renames can leave a destination moved aside, under its name with
// ".previous" at the end.) Standard output is committed by being flushed.
bool CommitAll(const std::vector<OutputFile*>& files, std::string& error);

// The bytes as one output file (see OutputFile).
bool WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error);

}  // namespace winfmp::tools
