// Files, libraries, the command line and the console as the user programs see
// them. Every path and line here is UTF-8, whatever the system's code page: on
// Windows the program takes its arguments as wide characters and reaches files
// and libraries through the wide API, so that any name the file system holds
// can be read, written and loaded. (The library's own file reading,
// platform/file.h, keeps byte strings in the system's code page, as the host
// and its players hand them over.)
//
// A function that fails leaves its reason for SystemErrorText, which must be
// asked before the next call of this header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/module.h"

namespace winfmp::platform {

// The program's arguments, argv[0] first, as UTF-8. On Windows they come
// from the wide command line and argv is not used.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// Why the last failed call of this header failed, as the system words it
// (GetLastError on Windows, errno elsewhere); "" when it did not say.
std::string SystemErrorText();
// The system's number for that reason; 0 when it did not say.
uint32_t SystemErrorCode();
// Whether it failed because the path does not exist: neither the file nor
// a folder on its way.
bool SystemErrorIsAbsent();

// A line of text and a newline on stdout or stderr. On a Windows console it
// is written as UTF-16, so that any name shows right; redirected (a file, a
// pipe, a script or test reading it) and elsewhere, as the UTF-8 bytes.
void PrintLine(std::FILE* stream, const std::string& line);

// The whole file. False with bytes empty when it cannot be opened or read, or
// when it holds more than maxSize bytes (then before much of it is read).
bool ReadProgramFile(const std::string& path, std::vector<uint8_t>& bytes, uint64_t maxSize = UINT64_MAX);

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
    // Pushes what was written through to the disk (the file only).
    bool Sync();
    // Closes the file (standard output is only flushed); false if that
    // failed, and the bytes may not all have reached the disk.
    bool Close();
    bool IsOpen() const { return open_; }

private:
    bool open_ = false;
    bool owned_ = false;
    intptr_t handle_ = -1;
};

// folder and name joined with this system's separator (none added after one
// that is there already); name alone when folder is empty.
std::string JoinPath(const std::string& folder, const std::string& name);

// Creates path, which must not exist yet, holding bytes, and syncs it to the
// disk; a failed write removes the file it began.
bool WriteNewProgramFile(const std::string& path, const std::vector<uint8_t>& bytes);

// Renames from to to, replacing a file that is there already.
bool RenameReplacing(const std::string& from, const std::string& to);
// Renames from to to, which must not exist; never replaces it, and a rename
// that fails leaves both names as they were.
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
// Whether the path, as it stands, has an exact form in the system's code page
// (no short name, no look-alike): what a library that asks the system for its
// own file through the code-page API gets back whole. Elsewhere always.
bool SystemCodePageCanSpell(const std::string& path);

// Loads the library name from folder, the folder put first on the loader's
// search path meanwhile, so that a library it loads by bare name (as
// WinFMP.dll loads the host) is found beside it. None when it will not load;
// unload it with UnloadModule.
ModuleHandle LoadModuleFromFolder(const std::string& folder, const std::string& name);

#if defined(_WIN32)
// UTF-8 to UTF-16 and back, as the wide API takes and gives text; "" for
// text that does not convert.
std::wstring ToWide(const std::string& utf8);
std::string ToUtf8(const std::wstring& wide);

// The path made absolute against the current folder, with backslashes; the
// path as it stands when that fails.
std::string FullPath(const std::string& path);
#endif

}  // namespace winfmp::platform
