/*
 * Carries out the program's file access, error reporting and module loading on POSIX calls. A
 * failing call usually passes through Failed, which keeps errno for the calling thread, and
 * SystemErrorText, SystemErrorCode and SystemErrorIsAbsent read that value afterwards. It outlasts
 * later successes, so it means something only right after a failure. A ProgramFile is opened by
 * CreateNew or OpenStandardOutput, then written, moved and synced until Close.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/program_io.h"

namespace winfmp::platform {

namespace {

thread_local int lastError = 0;

// Must run before any other call that can change errno. It returns false so that "call succeeded
// || Failed()" yields the result and records the reason in one expression.
bool Failed() {
    lastError = errno;
    return false;
}

}  // namespace

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    std::vector<std::string> args;
    // A null entry becomes "", so later arguments keep their positions.
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] != nullptr ? argv[i] : "");
    return args;
}

std::string SystemErrorText() { return lastError != 0 ? std::string(strerror(lastError)) : std::string(); }

uint32_t SystemErrorCode() { return static_cast<uint32_t>(lastError); }

// ENOTDIR counts too: for "a/b" where a is a plain file, nothing can exist at that path.
bool SystemErrorIsAbsent() { return lastError == ENOENT || lastError == ENOTDIR; }

void PrintLine(std::FILE* stream, const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

bool ReadProgramFile(const std::string& path, std::vector<uint8_t>& bytes, uint64_t maxSize) {
    bytes.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Failed();
    struct stat st {};
    // Only a regular file's st_size is relied on here; other kinds go on to the reading loop. A
    // size equal to maxSize is still accepted.
    bool tooLarge = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > maxSize;
    uint8_t buffer[65536];
    while (!tooLarge) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            // Recorded before close, which may set errno itself.
            Failed();
            ::close(fd);
            bytes.clear();
            return false;
        }
        bytes.insert(bytes.end(), buffer, buffer + got);
        // A file that grows meanwhile, or a device without end, is held to it too.
        tooLarge = bytes.size() > maxSize;
    }
    ::close(fd);
    // No system call failed here, so the code is set by hand. With maxSize 100000 and full reads,
    // the second chunk brings the total to 131072, and everything read is dropped.
    if (tooLarge) {
        bytes.clear();
        lastError = EFBIG;
        return false;
    }
    return true;
}

bool ProgramFile::CreateNew(const std::string& path) {
    Close();
    // O_EXCL makes an existing name fail instead of being opened or truncated. The umask still
    // narrows mode 0666.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return Failed();
    handle_ = fd;
    open_ = true;
    owned_ = true;
    return true;
}

bool ProgramFile::OpenStandardOutput() {
    Close();
    handle_ = STDOUT_FILENO;
    open_ = true;
    owned_ = false;
    return true;
}

bool ProgramFile::Write(const void* data, size_t size) {
    if (!open_) return false;
    const auto* p = static_cast<const uint8_t*>(data);
    // write may take only part of the data: if 4 of 10 bytes go out, p moves on by 4 and the loop
    // tries the other 6. A size of 0 succeeds without a call.
    while (size > 0) {
        const ssize_t put = ::write(static_cast<int>(handle_), p, size);
        if (put < 0) {
            if (errno == EINTR) continue;
            return Failed();
        }
        p += put;
        size -= static_cast<size_t>(put);
    }
    return true;
}

bool ProgramFile::Seek(uint64_t offset) {
    if (!open_) return false;
    // off_t is signed, so a larger offset would turn negative. This refusal leaves lastError as it
    // was.
    if (offset > static_cast<uint64_t>(INT64_MAX)) return false;
    return ::lseek(static_cast<int>(handle_), static_cast<off_t>(offset), SEEK_SET) >= 0 || Failed();
}

bool ProgramFile::SeekToEnd() {
    return open_ && (::lseek(static_cast<int>(handle_), 0, SEEK_END) >= 0 || Failed());
}

// Standard output is not owned, so syncing it gives false without a call or a recorded error.
bool ProgramFile::Sync() { return open_ && owned_ && (::fsync(static_cast<int>(handle_)) == 0 || Failed()); }

bool ProgramFile::Close() {
    if (!open_) return true;
    // Cleared before closing, so a failed close is never repeated on a descriptor number that may
    // by then belong to another file.
    open_ = false;
    if (!owned_) return true;
    return ::close(static_cast<int>(handle_)) == 0 || Failed();
}

bool RenameReplacing(const std::string& from, const std::string& to) {
    return ::rename(from.c_str(), to.c_str()) == 0 || Failed();
}

bool RenameNew(const std::string& from, const std::string& to) {
    // A hard link fails when to exists, which rename(2) would replace; the
    // name then moves by unlinking the old one, or the link goes again.
    if (::link(from.c_str(), to.c_str()) != 0) return Failed();
    if (::unlink(from.c_str()) == 0) return true;
    // Keeps the reason the old name could not be removed, before the clean-up unlink can overwrite
    // errno.
    Failed();
    ::unlink(to.c_str());
    return false;
}

bool RemoveProgramFile(const std::string& path) { return ::unlink(path.c_str()) == 0 || Failed(); }

bool PathExists(const std::string& path) {
    struct stat st {};
    // lstat does not follow links, so a symbolic link whose target is gone still counts as
    // existing.
    return ::lstat(path.c_str(), &st) == 0;
}

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa {};
    struct stat sb {};
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    // An inode number is unique only within its device, so both must match. Hard links and
    // symbolic links to one file compare equal.
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

uint32_t ProcessId() { return static_cast<uint32_t>(::getpid()); }

bool ToSystemCodePage(const std::string& path, std::string& converted) {
    converted = path;
    return true;
}

bool SystemCodePageCanSpell(const std::string&) { return true; }

ModuleHandle LoadModuleFromFolder(const std::string& folder, const std::string& name) {
    // Here the loader has no search path to change: a library's own
    // dependencies are found through its run path.
    ModuleHandle module = LoadModule(JoinPath(folder, name).c_str());
    // dlopen gives its reason through dlerror, not errno.
    if (module == nullptr) lastError = 0;
    return module;
}

}  // namespace winfmp::platform
