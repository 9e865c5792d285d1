#include "common/files.h"

#include <cerrno>
#include <cstring>

#include "platform/file.h"

namespace winfmp::tools {

namespace {

std::string Reason(const std::string& what, const std::string& path) {
    const int code = errno;
    std::string line = what + " " + path;
    if (code != 0) line += ": " + std::string(std::strerror(code));
    return line;
}

}  // namespace

bool ReadFileBytes(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
    bytes.clear();
    errno = 0;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        error = Reason("cannot open", path);
        return false;
    }
    uint8_t buffer[65536];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + got);
    const bool ok = std::ferror(f) == 0;
    std::fclose(f);
    if (!ok) {
        error = Reason("cannot read", path);
        bytes.clear();
    }
    return ok;
}

bool OutputFile::Open(const std::string& path, std::string& error) {
    Discard();
    path_ = path;
    // Beside the destination, so that the final rename stays on one volume.
    temporary_ = path + ".partial";
    errno = 0;
    file_ = std::fopen(temporary_.c_str(), "wb");
    if (file_ == nullptr) {
        error = Reason("cannot write", path);
        return false;
    }
    failed_ = false;
    return true;
}

bool OutputFile::Write(const void* data, size_t size) {
    if (file_ == nullptr || failed_) return false;
    if (size != 0 && std::fwrite(data, 1, size, file_) != size) failed_ = true;
    return !failed_;
}

bool OutputFile::WriteAt(uint64_t offset, const void* data, size_t size) {
    if (file_ == nullptr || failed_) return false;
    if (std::fflush(file_) != 0 || std::fseek(file_, static_cast<long>(offset), SEEK_SET) != 0 ||
        (size != 0 && std::fwrite(data, 1, size, file_) != size) || std::fseek(file_, 0, SEEK_END) != 0) {
        failed_ = true;
    }
    return !failed_;
}

bool OutputFile::Commit(std::string& error) {
    if (file_ == nullptr) {
        error = "cannot write " + path_;
        return false;
    }
    errno = 0;
    const bool written = !failed_ && std::fflush(file_) == 0 && std::ferror(file_) == 0;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!written || !closed) {
        error = Reason("cannot write", path_);
        platform::RemoveFile(temporary_.c_str());
        return false;
    }
    errno = 0;
    if (!platform::MoveReplacing(temporary_.c_str(), path_.c_str())) {
        error = Reason("cannot write", path_);
        platform::RemoveFile(temporary_.c_str());
        return false;
    }
    return true;
}

void OutputFile::Discard() {
    if (file_ == nullptr) return;
    std::fclose(file_);
    file_ = nullptr;
    platform::RemoveFile(temporary_.c_str());
}

bool WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error) {
    OutputFile out;
    if (!out.Open(path, error)) return false;
    if (!out.Write(bytes.data(), bytes.size())) {
        error = Reason("cannot write", path);
        out.Discard();
        return false;
    }
    return out.Commit(error);
}

}  // namespace winfmp::tools
