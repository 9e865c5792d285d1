// The file operations that winfmp-setup makes, behind one small interface:
// paths are UTF-8 everywhere above it (the programs' file calls below it,
// wide Win32 calls on Windows, so that any folder name works), and tests put
// a failing one in its place to stop a command at each of its steps.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/program.h"

namespace winfmp::setup {

enum class ReadResult { ok, absent, failed };

class SetupFiles {
public:
    virtual ~SetupFiles() = default;
    // absent only when the file (or its folder) does not exist; failed with
    // the system's reason when it exists but cannot be read (held open
    // without sharing, no permission, a directory).
    virtual ReadResult Read(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) = 0;
    // Creates path, which must not exist yet, with bytes, flushed to disk; a
    // failed write removes what it began.
    virtual bool WriteNew(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error) = 0;
    // Renames within a folder; fails when to exists, never replacing it.
    virtual bool Rename(const std::string& from, const std::string& to, std::string& error) = 0;
    // Renames from over to in one step, replacing to.
    virtual bool Replace(const std::string& from, const std::string& to, std::string& error) = 0;
    virtual bool Remove(const std::string& path, std::string& error) = 0;
    virtual bool IsFolder(const std::string& path) = 0;
};

// The real files of this system.
std::unique_ptr<SetupFiles> SystemFiles();

// folder and name joined with this system's separator.
using tools::JoinPath;

}  // namespace winfmp::setup
