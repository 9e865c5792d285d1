// The real files of this system, each operation one of the programs' single
// file steps.
#include "setup/setup_files.h"

namespace winfmp::setup {

namespace {

// No library comes near a gigabyte: a file that size is none, and reading it
// whole would only exhaust a 32-bit process's memory.
constexpr uint64_t kLargestFile = (uint64_t{1} << 30) - 1;

bool Failed(std::string& error) {
    error = tools::SystemErrorText();
    if (error.empty()) error = "the system gave no reason";
    return false;
}

class SystemSetupFiles final : public SetupFiles {
public:
    ReadResult Read(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) override {
        if (tools::ReadProgramFile(path, bytes, kLargestFile)) return ReadResult::ok;
        if (tools::SystemErrorIsAbsent()) return ReadResult::absent;
        Failed(error);
        return ReadResult::failed;
    }

    bool WriteNew(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error) override {
        return tools::WriteNewProgramFile(path, bytes) || Failed(error);
    }

    bool Rename(const std::string& from, const std::string& to, std::string& error) override {
        return tools::RenameNew(from, to) || Failed(error);
    }

    bool Replace(const std::string& from, const std::string& to, std::string& error) override {
        return tools::RenameReplacing(from, to) || Failed(error);
    }

    bool Remove(const std::string& path, std::string& error) override {
        return tools::RemoveProgramFile(path) || Failed(error);
    }

    bool IsFolder(const std::string& path) override { return tools::IsDirectory(path); }
};

}  // namespace

std::unique_ptr<SetupFiles> SystemFiles() { return std::make_unique<SystemSetupFiles>(); }

}  // namespace winfmp::setup
