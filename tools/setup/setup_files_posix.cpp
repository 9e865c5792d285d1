// The POSIX side, for a player's folder seen from outside Windows (a Wine
// prefix, a mounted disk).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "setup/setup_files.h"

namespace winfmp::setup {

namespace {

// Copies the text at once, since strerror may reuse its buffer. Call it before any other system
// call, such as close or unlink, can overwrite errno.
std::string Reason() { return std::string(std::strerror(errno)); }

// Holds no state: a descriptor opened by a method is closed in that same method, and a failure
// leaves its text in error.
class PosixFiles final : public SetupFiles {
public:
    ReadResult Read(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) override {
        bytes.clear();
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            // A missing file is an answer, not a failure, so error is left unset here.
            if (errno == ENOENT || errno == ENOTDIR) return ReadResult::absent;
            error = Reason();
            return ReadResult::failed;
        }
        struct stat info {};
        bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
        if (!ok) error = errno != 0 ? Reason() : "not a regular file";
        uint8_t buffer[65536];
        // Reads until read gives 0 rather than trusting the size from fstat. A call broken off by
        // a signal (EINTR) is tried again.
        while (ok) {
            const ssize_t got = read(fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                error = Reason();
                ok = false;
            }
            if (got <= 0) break;
            bytes.insert(bytes.end(), buffer, buffer + got);
        }
        close(fd);
        return ok ? ReadResult::ok : ReadResult::failed;
    }

    bool WriteNew(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error) override {
        // O_EXCL makes the call fail when the path exists, so the unlink below can only take away
        // a file made here.
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            error = Reason();
            return false;
        }
        bool ok = true;
        size_t done = 0;
        while (ok && done < bytes.size()) {
            // write may take fewer bytes than asked; done moves on by what was taken and the loop
            // offers the rest.
            const ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
            if (wrote < 0 && errno == EINTR) continue;
            ok = wrote > 0;
            if (ok) done += static_cast<size_t>(wrote);
        }
        // Success is reported only after fsync, once the data has been handed to the disk.
        ok = ok && fsync(fd) == 0;
        // Taken before close and unlink, which can change errno.
        if (!ok) error = Reason();
        close(fd);
        if (!ok) unlink(path.c_str());
        return ok;
    }

    // A hard link fails when to exists, which rename(2) would replace.
    bool Rename(const std::string& from, const std::string& to, std::string& error) override {
        if (link(from.c_str(), to.c_str()) != 0) {
            error = Reason();
            return false;
        }
        if (unlink(from.c_str()) != 0) {
            error = Reason();
            // The old name could not be removed, so the new link goes again and the file keeps its
            // one old name.
            unlink(to.c_str());
            return false;
        }
        return true;
    }

    bool Replace(const std::string& from, const std::string& to, std::string& error) override {
        // rename swaps the name in one step: to names either the old file or the new one, with no
        // gap between.
        if (rename(from.c_str(), to.c_str()) == 0) return true;
        error = Reason();
        return false;
    }

    bool Remove(const std::string& path, std::string& error) override {
        if (unlink(path.c_str()) == 0) return true;
        error = Reason();
        return false;
    }

    bool IsFolder(const std::string& path) override {
        struct stat info {};
        // stat follows symbolic links, so a link to a folder counts as one; a path that cannot be
        // looked up gives false.
        return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    }
};

}  // namespace

std::unique_ptr<SetupFiles> SystemFiles() { return std::make_unique<PosixFiles>(); }

std::string JoinPath(const std::string& folder, const std::string& name) {
    // Gives a path relative to the current folder, and keeps back() off an empty string.
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

}  // namespace winfmp::setup
