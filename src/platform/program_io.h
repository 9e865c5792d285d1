// Files and the command line as the user programs see them. Every path here is
// UTF-8, whatever the system's code page: on Windows the program takes its
// arguments as wide characters and opens files through the wide API, so that
// any name the file system holds can be read and written. (The library's own
// file reading, platform/file.h, keeps byte strings in the system's code
// page, as the host and its players hand them over.)
//
// A function that fails leaves its reason for SystemErrorText, which must be
// asked before the next call of this header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace winfmp::platform {

// The program's arguments, argv[0] first, as UTF-8. On Windows they come
// from the wide command line and argv is not used.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// Why the last failed call of this header failed, as the system words it
// (GetLastError on Windows, errno elsewhere); "" when it did not say.
std::string SystemErrorText();

// The whole file. False with bytes empty when it cannot be opened or read.
bool ReadProgramFile(const std::string& path, std::vector<uint8_t>& bytes);

// A file written through its handle, with 64-bit positions.
class ProgramFile {
public:
    ProgramFile() = default;
    ~ProgramFile() { Close(); }
    ProgramFile(const ProgramFile&) = delete;
    ProgramFile& operator=(const ProgramFile&) = delete;

    // Creates the file; fails if anything of that name exists already, so
    // that no file of the user's is ever opened by mistake.
    bool CreateNew(const std::string& path);
    // Standard output, binary: bytes reach it untranslated.
    bool OpenStandardOutput();
    bool Write(const void* data, size_t size);
    // Moves to offset from the start, or to the end; fails on a pipe.
    bool Seek(uint64_t offset);
    bool SeekToEnd();
    // Closes the file (standard output is only flushed); false if that
    // failed, and the bytes may not all have reached the disk.
    bool Close();
    bool IsOpen() const { return open_; }

private:
    bool open_ = false;
    bool owned_ = false;
    intptr_t handle_ = -1;
};

// Renames from to to, replacing a file that is there already.
bool RenameReplacing(const std::string& from, const std::string& to);
// Renames from to to, which must not exist.
bool RenameNew(const std::string& from, const std::string& to);
bool RemoveProgramFile(const std::string& path);
// Whether anything (file, directory, ...) of this name exists, and whether
// it is a directory.
bool PathExists(const std::string& path);
bool IsDirectory(const std::string& path);

// Whether both paths name one and the same file: the same volume and file
// index on Windows, the same device and inode elsewhere, so that another
// spelling, a link or another case of the same name is found. False when
// either does not exist.
bool SameFile(const std::string& a, const std::string& b);

// This process's id, for names no other running program chooses.
uint32_t ProcessId();

// The path as a byte string in the system's code page (the ANSI code page on
// Windows, what WinFMP.dll and the host take), falling back to the file's
// short name when a character of the path has no form there. False when
// neither gives the path exactly. Elsewhere the path as it stands.
bool ToSystemCodePage(const std::string& path, std::string& converted);

}  // namespace winfmp::platform
