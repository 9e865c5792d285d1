// The Win32 side: every path goes to the wide (W) calls as UTF-16, so that
// folder names outside the ANSI code page work.
#include <windows.h>

#include <algorithm>

#include "setup/setup_files.h"
#include "setup/system.h"

namespace winfmp::setup {

namespace {

std::string LastError() {
    // Read before anything else, because the calls below can replace the thread's error code.
    const DWORD code = GetLastError();
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address in text, hence the
    // cast and the LocalFree below. IGNORE_INSERTS is needed because no insert arguments are
    // passed.
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message = n > 0 ? ToUtf8(std::wstring(text, n)) : std::string();
    if (text != nullptr) LocalFree(text);
    // System messages end in a full stop and a line break. Cutting them lets the code follow on
    // the same line: "Access is denied.\r\n" with code 5 becomes "Access is denied (5)".
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' ||
                                message.back() == '.')) {
        message.pop_back();
    }
    if (message.empty()) message = "Windows error";
    return message + " (" + std::to_string(code) + ")";
}

class Win32Files final : public SetupFiles {
public:
    ReadResult Read(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) override {
        bytes.clear();
        // Sharing is for reading only: the open fails while another program has the file open for
        // writing.
        HANDLE file = CreateFileW(ToWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            const DWORD code = GetLastError();
            if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return ReadResult::absent;
            // LastError takes the code from the thread, so the saved one is put back first.
            SetLastError(code);
            error = LastError();
            return ReadResult::failed;
        }
        LARGE_INTEGER size{};
        // A file of 1 GiB or more is refused before memory is taken for it.
        bool ok = GetFileSizeEx(file, &size) != 0 && size.QuadPart < (static_cast<LONGLONG>(1) << 30);
        if (ok) {
            bytes.resize(static_cast<size_t>(size.QuadPart));
            size_t done = 0;
            while (ok && done < bytes.size()) {
                DWORD got = 0;
                // ReadFile counts in a DWORD, so the file is read in pieces of at most 1 MiB: 2.5
                // MiB takes at least three calls. An empty file skips the loop and succeeds with
                // no bytes.
                const DWORD want = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 20));
                // got is 0 when the file ends before the size measured above; without this test
                // the loop would not end.
                ok = ReadFile(file, bytes.data() + done, want, &got, nullptr) != 0 && got > 0;
                done += got;
            }
        }
        // Before CloseHandle, which can change the error code.
        if (!ok) error = LastError();
        CloseHandle(file);
        return ok ? ReadResult::ok : ReadResult::failed;
    }

    bool WriteNew(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error) override {
        const std::wstring wide = ToWide(path);
        // CREATE_NEW fails when the path exists, so the deletion below can only hit a file made
        // here.
        HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            error = LastError();
            return false;
        }
        bool ok = true;
        size_t done = 0;
        while (ok && done < bytes.size()) {
            DWORD wrote = 0;
            const DWORD want = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 20));
            ok = WriteFile(file, bytes.data() + done, want, &wrote, nullptr) != 0 && wrote == want;
            done += wrote;
        }
        // The data is flushed to the disk before success is reported.
        ok = ok && FlushFileBuffers(file) != 0;
        if (!ok) error = LastError();
        CloseHandle(file);
        // Must come after CloseHandle: the file was opened without sharing, so it cannot be
        // deleted while the handle is open.
        if (!ok) DeleteFileW(wide.c_str());
        return ok;
    }

    bool Rename(const std::string& from, const std::string& to, std::string& error) override {
        // Without MOVEFILE_REPLACE_EXISTING the move fails when to exists, the same rule as on the
        // POSIX side. WRITE_THROUGH makes the call wait until the move is on the disk.
        if (MoveFileExW(ToWide(from).c_str(), ToWide(to).c_str(), MOVEFILE_WRITE_THROUGH) != 0) return true;
        error = LastError();
        return false;
    }

    bool Replace(const std::string& from, const std::string& to, std::string& error) override {
        // The same move, but a file already at to is replaced.
        if (MoveFileExW(ToWide(from).c_str(), ToWide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) !=
            0) {
            return true;
        }
        error = LastError();
        return false;
    }

    bool Remove(const std::string& path, std::string& error) override {
        if (DeleteFileW(ToWide(path).c_str()) != 0) return true;
        error = LastError();
        return false;
    }

    bool IsFolder(const std::string& path) override {
        const DWORD attributes = GetFileAttributesW(ToWide(path).c_str());
        // INVALID_FILE_ATTRIBUTES has all bits set, the directory bit too, so it must be ruled out
        // first or a missing path would count as a folder.
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    }
};

}  // namespace

std::unique_ptr<SetupFiles> SystemFiles() { return std::make_unique<Win32Files>(); }

std::string JoinPath(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    const char last = folder.back();
    // Windows takes both separators, so a folder ending in either gets no second one: "C:/player/"
    // stays as typed, "C:\player" gets a backslash.
    return (last == '\\' || last == '/') ? folder + name : folder + "\\" + name;
}

}  // namespace winfmp::setup
