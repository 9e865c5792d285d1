/*
 * Reads input files whole and writes output so that a destination is replaced only once its new
 * contents are complete. An OutputFile is used in the order Open, Write or WriteAt, Commit: bytes
 * pass through a buffer into a temporary file beside the destination, and the commit closes it and
 * renames it into place. CommitAll does this for several files together and puts the old ones back
 * if a step fails. Standard output has no temporary file, so what was sent there cannot be taken
 * back.
 */
#include "common/files.h"

#include <atomic>
#include <cstring>

namespace winfmp::tools {

namespace {

constexpr size_t kBufferBytes = 64 * 1024;
// Names taken by other files are skipped; this many in a row is no accident.
constexpr int kNameAttempts = 1000;

// The error text is fetched before anything else, because it describes the latest failure; call
// this straight after the call that failed.
std::string Reason(const std::string& what, const std::string& path) {
    const std::string why = platform::SystemErrorText();
    return what + " " + path + (why.empty() ? "" : ": " + why);
}

// A name beside path that no other file has: the process id keeps programs
// apart, the counter keeps the files of one program apart.
std::string SideName(const std::string& path, const char* suffix) {
    // For "a.pzi" in process 1234 the first name is "a.pzi.~1234-1" plus the suffix. The counter
    // is atomic, so threads do not draw the same number.
    static std::atomic<uint32_t> counter{0};
    return path + ".~" + std::to_string(platform::ProcessId()) + "-" + std::to_string(counter.fetch_add(1) + 1) +
           suffix;
}

}  // namespace

bool ReadFileBytes(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
    if (platform::IsDirectory(path)) {
        bytes.clear();
        error = "cannot read " + path + ": it is a directory";
        return false;
    }
    if (platform::ReadProgramFile(path, bytes)) return true;
    error = Reason("cannot open", path);
    return false;
}

bool CheckOutputIsNoInput(const std::string& output, const std::vector<std::string>& inputs, std::string& error) {
    if (output == kStandardOutput) return true;
    for (const std::string& input : inputs) {
        // Equal text settles it at once; SameFile is there for two spellings of one file.
        if (input == output || platform::SameFile(input, output)) {
            error = output + " is the input " + input + ": it would be written over";
            return false;
        }
    }
    return true;
}

bool SystemCodePagePath(const std::string& path, std::string& converted, std::string& error) {
    if (platform::ToSystemCodePage(path, converted)) return true;
    error = path + ": the name has characters outside the system's code page and no short name to use instead "
                   "(rename the file, or enable short names on its volume)";
    return false;
}

bool OutputFile::Open(const std::string& path, std::string& error) {
    // Drops an output still open from earlier use. It needs the old temporary_, so it must come
    // before the fields are reset.
    Discard();
    path_ = path;
    temporary_.clear();
    failed_ = false;
    reason_.clear();
    buffer_.clear();
    buffer_.reserve(kBufferBytes);
    standardOutput_ = path == kStandardOutput;
    if (standardOutput_) {
        if (file_.OpenStandardOutput()) return true;
        error = Reason("cannot write", "to standard output");
        return false;
    }
    if (platform::IsDirectory(path)) {
        error = "cannot write " + path + ": it is a directory";
        return false;
    }
    // Beside the destination, so that the final rename stays on one volume.
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const std::string candidate = SideName(path, ".partial");
        if (file_.CreateNew(candidate)) {
            temporary_ = candidate;
            return true;
        }
        // Fetched before PathExists, which could replace the system's error. If the candidate
        // exists, the name was taken and the next one is tried; if not, the failure has another
        // cause, and a new name would not help.
        const std::string why = Reason("cannot write", path);
        if (!platform::PathExists(candidate)) {
            error = why;
            return false;
        }
    }
    error = "cannot write " + path + ": no free name for its temporary file";
    return false;
}

void OutputFile::Fail() {
    // Only the first failure's reason is kept, since later ones tend to follow from it. failed_
    // then stays set until the next Open.
    if (!failed_) reason_ = platform::SystemErrorText();
    failed_ = true;
}

bool OutputFile::Flush() {
    if (failed_) return false;
    if (!buffer_.empty() && !file_.Write(buffer_.data(), buffer_.size())) Fail();
    buffer_.clear();
    return !failed_;
}

bool OutputFile::Write(const void* data, size_t size) {
    if (!file_.IsOpen() || failed_) return false;
    const auto* bytes = static_cast<const uint8_t*>(data);
    // With 60000 bytes waiting, 10000 more would exceed 65536, so the buffer is written out first
    // and the new bytes wait in it. A true result can therefore mean buffered, not yet written.
    if (buffer_.size() + size > kBufferBytes && !Flush()) return false;
    // The buffer is empty here, either flushed above or empty from the start, so writing directly
    // keeps the bytes in order.
    if (size >= kBufferBytes) {
        if (!file_.Write(bytes, size)) Fail();
        return !failed_;
    }
    buffer_.insert(buffer_.end(), bytes, bytes + size);
    return true;
}

bool OutputFile::WriteAt(uint64_t offset, const void* data, size_t size) {
    // Buffered bytes belong at the end of the file, so they must go out before the position moves.
    if (!file_.IsOpen() || failed_ || !Flush()) return false;
    if (!file_.Seek(offset)) {
        // A pipe cannot go back; that is no failure of what was written.
        if (standardOutput_) return false;
        Fail();
        return false;
    }
    // Returning to the end lets later Write calls append again.
    if ((size != 0 && !file_.Write(data, size)) || !file_.SeekToEnd()) Fail();
    return !failed_;
}

bool OutputFile::Finish(std::string& error) {
    if (!file_.IsOpen()) {
        error = "cannot write " + path_;
        return false;
    }
    // The result can be ignored, because a failure is remembered in failed_. The file is closed in
    // either case, and a failing close counts as a failed write.
    Flush();
    if (!file_.Close()) Fail();
    if (failed_) {
        error = "cannot write " + path_ + (reason_.empty() ? "" : ": " + reason_);
        if (!temporary_.empty()) platform::RemoveProgramFile(temporary_);
        temporary_.clear();
        return false;
    }
    return true;
}

bool OutputFile::Commit(std::string& error) { return CommitAll({this}, error); }

void OutputFile::Discard() {
    if (!file_.IsOpen()) return;
    // Closed before removal, as Windows does not normally delete a file that is still open.
    file_.Close();
    if (!temporary_.empty()) platform::RemoveProgramFile(temporary_);
    temporary_.clear();
}

bool CommitAll(const std::vector<OutputFile*>& files, std::string& error) {
    bool written = true;
    for (OutputFile* f : files) {
        // After the first failure the remaining files are discarded; those finished earlier still
        // have their temporaries, which are removed below.
        if (!written) {
            f->Discard();
        } else if (!f->Finish(error)) {
            written = false;
        }
    }
    // The temporary files to rename, and where each destination was moved.
    struct Step {
        OutputFile* file;
        std::string previous;
    };
    std::vector<Step> steps;
    for (OutputFile* f : files) {
        // Standard output has no temporary name and so gets no step.
        if (!f->temporary_.empty()) steps.push_back({f, ""});
    }
    const auto removeTemporaries = [&steps](size_t from) {
        for (size_t i = from; i < steps.size(); ++i) platform::RemoveProgramFile(steps[i].file->temporary_);
    };
    const auto finish = [&steps] {
        for (Step& s : steps) s.file->temporary_.clear();
    };
    if (!written) {
        removeTemporaries(0);
        finish();
        return false;
    }
    if (steps.size() == 1) {
        // One file needs no moving aside: the rename itself replaces the
        // destination or leaves it as it was.
        OutputFile& f = *steps[0].file;
        const bool renamed = platform::RenameReplacing(f.temporary_, f.path_);
        if (!renamed) {
            // The reason is taken before the clean-up, whose own calls could replace it.
            error = Reason("cannot write", f.path_);
            removeTemporaries(0);
        }
        finish();
        return renamed;
    }
    // `renamed` is how many steps already have their new file in place. Those files are removed
    // first, then each old file that was moved aside goes back.
    const auto restore = [&steps](size_t renamed) {
        for (size_t i = 0; i < steps.size(); ++i) {
            if (i < renamed) platform::RemoveProgramFile(steps[i].file->path_);
            if (!steps[i].previous.empty()) platform::RenameReplacing(steps[i].previous, steps[i].file->path_);
        }
    };
    // All old files are moved aside before the first new one is put in place. A destination that
    // does not exist yet keeps an empty `previous`.
    for (Step& s : steps) {
        if (!platform::PathExists(s.file->path_)) continue;
        bool moved = false;
        std::string why;
        for (int attempt = 0; attempt < kNameAttempts && !moved; ++attempt) {
            const std::string candidate = SideName(s.file->path_, ".previous");
            if (platform::RenameNew(s.file->path_, candidate)) {
                s.previous = candidate;
                moved = true;
            } else {
                why = Reason("cannot replace", s.file->path_);
                if (!platform::PathExists(candidate)) break;
            }
        }
        if (!moved) {
            error = why;
            restore(0);
            removeTemporaries(0);
            finish();
            return false;
        }
    }
    for (size_t i = 0; i < steps.size(); ++i) {
        OutputFile& f = *steps[i].file;
        if (!platform::RenameReplacing(f.temporary_, f.path_)) {
            error = Reason("cannot write", f.path_);
            // If the second of three renames fails, i is 1: the first new file is removed, the old
            // files return, and temporaries 1 and 2 are deleted.
            restore(i);
            removeTemporaries(i);
            finish();
            return false;
        }
    }
    // The old files are deleted only now, when no step is left that could need them back.
    for (const Step& s : steps) {
        if (!s.previous.empty()) platform::RemoveProgramFile(s.previous);
    }
    finish();
    return true;
}

bool WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error) {
    OutputFile out;
    if (!out.Open(path, error)) return false;
    if (!out.Write(bytes.data(), bytes.size())) {
        // Write gives no reason, so Commit is called for its error text; it fails as well and
        // removes the temporary file.
        out.Commit(error);
        return false;
    }
    return out.Commit(error);
}

}  // namespace winfmp::tools
