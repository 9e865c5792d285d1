/*
 * Carries out the same file, error and module operations on the Windows API. Paths and text are
 * UTF-8 at the interface and pass through ToWide and ToUtf8 around the wide system calls; ToAnsi
 * serves callers that need the system code page. Failed keeps GetLastError for the calling thread,
 * and the SystemError functions read it later, so it is meaningful only right after a failure. A
 * ProgramFile holds its HANDLE as an integer, with open_ and owned_ deciding what may be done with
 * it.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>
#include <stdio.h>

#include "platform/program_io.h"

namespace winfmp::platform {

namespace {

thread_local DWORD lastError = 0;

// Has to come before any clean-up call, since that may replace the thread's last error. The false
// it returns lets "call succeeded || Failed()" serve as a whole return expression.
bool Failed() {
    lastError = GetLastError();
    return false;
}

HANDLE AsHandle(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

// The wide path in the ANSI code page, or false if a character has no exact
// form there (no best-fit look-alikes: they would name another file).
bool ToAnsi(const std::wstring& wide, std::string& out) {
    out.clear();
    if (wide.empty()) return true;
    BOOL usedDefault = FALSE;
    const int length = static_cast<int>(wide.size());
    const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), length, nullptr, 0, nullptr,
                                      &usedDefault);
    // usedDefault is set when a character had to be replaced, so the path is given up even though
    // a length came back.
    if (n <= 0 || usedDefault) return false;
    out.assign(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), length, out.data(), n, nullptr, &usedDefault);
    return !usedDefault;
}

}  // namespace

// Converts in two calls, the first measuring and the second filling. The explicit length keeps a
// terminator out of the count: the two UTF-8 bytes of "é" give n = 1. Empty input returns early
// because the API rejects a length of 0.
std::wstring ToWide(const std::string& utf8) {
    if (utf8.empty()) return std::wstring();
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    if (n <= 0) return std::wstring();
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
    return wide;
}

std::string ToUtf8(const std::wstring& wide) {
    if (wide.empty()) return std::string();
    const int length = static_cast<int>(wide.size());
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::string();
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, out.data(), n, nullptr, nullptr);
    return out;
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    std::vector<std::string> args;
    int count = 0;
    // argv comes in the ANSI code page and may have lost characters, so the arguments are split
    // again from the wide command line. argv serves only if that fails.
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) {
        for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] != nullptr ? argv[i] : "");
        return args;
    }
    for (int i = 0; i < count; ++i) args.push_back(ToUtf8(wide[i]));
    // CommandLineToArgvW returns one block for the array and its strings, so a single LocalFree
    // releases it all.
    LocalFree(wide);
    return args;
}

std::string SystemErrorText() {
    if (lastError == 0) return std::string();
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address in text, hence the
    // cast; LocalFree releases it below. IGNORE_INSERTS leaves placeholders such as %1 alone, as
    // no arguments are supplied for them.
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, lastError, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string reason;
    if (n > 0 && text != nullptr) reason = ToUtf8(std::wstring(text, n));
    if (text != nullptr) LocalFree(text);
    // System messages end in a full stop and a line break. Trimming lets the code follow on the
    // same line: "Access is denied.\r\n" with code 5 becomes "Access is denied (error 5)".
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' ' ||
                               reason.back() == '.')) {
        reason.pop_back();
    }
    char code[32];
    snprintf(code, sizeof code, "error %lu", static_cast<unsigned long>(lastError));
    return reason.empty() ? std::string(code) : reason + " (" + code + ")";
}

uint32_t SystemErrorCode() { return static_cast<uint32_t>(lastError); }

bool SystemErrorIsAbsent() { return lastError == ERROR_FILE_NOT_FOUND || lastError == ERROR_PATH_NOT_FOUND; }

void PrintLine(std::FILE* stream, const std::string& line) {
    // Text already buffered in the stream goes out first, since the console write below bypasses
    // that buffer and would overtake it.
    std::fflush(stream);
    HANDLE handle = GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    // GetConsoleMode succeeds only for a real console, which gets UTF-16 so that its code page
    // does not matter. Output redirected to a file or pipe falls through and receives the UTF-8
    // bytes unchanged.
    if (handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0) {
        const std::wstring wide = ToWide(line + "\n");
        DWORD written = 0;
        WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
        return;
    }
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

bool ReadProgramFile(const std::string& path, std::vector<uint8_t>& bytes, uint64_t maxSize) {
    bytes.clear();
    // Sharing for writing lets a file be read while another program has it open for writing.
    HANDLE file = CreateFileW(ToWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return Failed();
    LARGE_INTEGER size{};
    // If the size cannot be had, tooLarge stays false and the limit is applied while reading.
    bool tooLarge = GetFileSizeEx(file, &size) != 0 && static_cast<uint64_t>(size.QuadPart) > maxSize;
    uint8_t buffer[65536];
    while (!tooLarge) {
        DWORD got = 0;
        if (!ReadFile(file, buffer, sizeof buffer, &got, nullptr)) {
            // Recorded before CloseHandle can change the last error.
            Failed();
            CloseHandle(file);
            bytes.clear();
            return false;
        }
        if (got == 0) break;
        bytes.insert(bytes.end(), buffer, buffer + got);
        // A file that grows meanwhile, or has no size to ask, is held to it too.
        tooLarge = bytes.size() > maxSize;
    }
    CloseHandle(file);
    if (tooLarge) {
        bytes.clear();
        // Set by hand, because no system call failed; bytes is emptied so that no partial content
        // reaches the caller.
        lastError = ERROR_FILE_TOO_LARGE;
        return false;
    }
    return true;
}

bool ProgramFile::CreateNew(const std::string& path) {
    Close();
    // CREATE_NEW fails if the name exists. While the file is open others may read it, but cannot
    // open it for writing.
    HANDLE file = CreateFileW(ToWide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return Failed();
    handle_ = reinterpret_cast<intptr_t>(file);
    open_ = true;
    owned_ = true;
    return true;
}

bool ProgramFile::OpenStandardOutput() {
    Close();
    // The handle is written directly, never through the C runtime's text
    // mode; the runtime's stream is set to binary as well, for anything that
    // writes there.
    fflush(stdout);
    _setmode(_fileno(stdout), _O_BINARY);
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE) return Failed();
    handle_ = reinterpret_cast<intptr_t>(out);
    open_ = true;
    // The handle belongs to the process, so Close only forgets it and Sync refuses it.
    owned_ = false;
    return true;
}

bool ProgramFile::Write(const void* data, size_t size) {
    if (!open_) return false;
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        // WriteFile takes a 32-bit count, so a large size goes out in pieces of at most 1 GiB: 2.5
        // GiB takes at least three calls.
        const DWORD part = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
        DWORD put = 0;
        if (!WriteFile(AsHandle(handle_), p, part, &put, nullptr)) return Failed();
        // Success with nothing written would otherwise loop forever. No error code is recorded for
        // this case.
        if (put == 0) return false;
        p += put;
        size -= put;
    }
    return true;
}

bool ProgramFile::Seek(uint64_t offset) {
    // QuadPart is signed; a larger offset would become negative.
    if (!open_ || offset > static_cast<uint64_t>(INT64_MAX)) return false;
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(offset);
    return SetFilePointerEx(AsHandle(handle_), to, nullptr, FILE_BEGIN) != 0 || Failed();
}

bool ProgramFile::SeekToEnd() {
    if (!open_) return false;
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    return SetFilePointerEx(AsHandle(handle_), zero, nullptr, FILE_END) != 0 || Failed();
}

bool ProgramFile::Sync() { return open_ && owned_ && (FlushFileBuffers(AsHandle(handle_)) != 0 || Failed()); }

bool ProgramFile::Close() {
    if (!open_) return true;
    // Cleared first, so the handle is not closed twice even if CloseHandle fails.
    open_ = false;
    if (!owned_) return true;
    return CloseHandle(AsHandle(handle_)) != 0 || Failed();
}

bool RenameReplacing(const std::string& from, const std::string& to) {
    // Without MOVEFILE_COPY_ALLOWED a file is not moved to another volume; that fails rather than
    // becoming a copy and delete.
    return MoveFileExW(ToWide(from).c_str(), ToWide(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0 || Failed();
}

// Without MOVEFILE_REPLACE_EXISTING the move fails when to exists.
bool RenameNew(const std::string& from, const std::string& to) {
    return MoveFileExW(ToWide(from).c_str(), ToWide(to).c_str(), 0) != 0 || Failed();
}

bool RemoveProgramFile(const std::string& path) { return DeleteFileW(ToWide(path).c_str()) != 0 || Failed(); }

bool PathExists(const std::string& path) {
    // Any failure to read the attributes counts as absent, and lastError is left untouched.
    return GetFileAttributesW(ToWide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsDirectory(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(ToWide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool SameFile(const std::string& a, const std::string& b) {
    BY_HANDLE_FILE_INFORMATION info[2];
    const std::string* paths[2] = {&a, &b};
    for (int i = 0; i < 2; ++i) {
        // No access asked: only the file's identity is read, and a file held
        // open by another program can still be asked.
        HANDLE file = CreateFileW(ToWide(*paths[i]).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        // A path that cannot be opened is the same as nothing, so two missing paths give false.
        // FILE_FLAG_BACKUP_SEMANTICS above is what allows a directory to be opened.
        if (file == INVALID_HANDLE_VALUE) return false;
        const BOOL got = GetFileInformationByHandle(file, &info[i]);
        CloseHandle(file);
        if (!got) return false;
    }
    // A file index is unique only within its volume, so the serial number is compared along with
    // both halves of the index.
    return info[0].dwVolumeSerialNumber == info[1].dwVolumeSerialNumber &&
           info[0].nFileIndexHigh == info[1].nFileIndexHigh && info[0].nFileIndexLow == info[1].nFileIndexLow;
}

uint32_t ProcessId() { return static_cast<uint32_t>(GetCurrentProcessId()); }

bool ToSystemCodePage(const std::string& path, std::string& converted) {
    converted.clear();
    // Handled apart because WideCharToMultiByte rejects the flag and the usedDefault pointer that
    // ToAnsi passes when the code page is UTF-8.
    if (GetACP() == CP_UTF8) {
        converted = path;
        return true;
    }
    const std::wstring wide = ToWide(path);
    if (ToAnsi(wide, converted)) return true;
    // The short name is made of characters every code page holds, where the
    // volume keeps short names at all.
    const DWORD n = GetShortPathNameW(wide.c_str(), nullptr, 0);
    if (n == 0) return false;
    std::wstring shortName(n, L'\0');
    const DWORD got = GetShortPathNameW(wide.c_str(), shortName.data(), n);
    // The first call counts the terminator and a successful second one does not: a 10-character
    // name gives n = 11, then got = 10. got >= n means the name no longer fits.
    if (got == 0 || got >= n) return false;
    shortName.resize(got);
    return ToAnsi(shortName, converted);
}

// Tests the path's own spelling only. ToSystemCodePage may still succeed through the short name
// when this gives false.
bool SystemCodePageCanSpell(const std::string& path) {
    if (GetACP() == CP_UTF8) return true;
    std::string converted;
    return ToAnsi(ToWide(path), converted);
}

ModuleHandle LoadModuleFromFolder(const std::string& folder, const std::string& name) {
    // Adds the folder to the search path so that the library's own dependencies are found there.
    // The setting is process-wide, so it is undone below whether or not the load succeeds.
    SetDllDirectoryW(ToWide(folder).c_str());
    HMODULE module = LoadLibraryW(ToWide(JoinPath(folder, name)).c_str());
    // The loader's reason, before the search path is put back.
    if (module == nullptr) Failed();
    // Null restores the default search order, not a directory set earlier.
    SetDllDirectoryW(nullptr);
    return static_cast<ModuleHandle>(module);
}

std::string FullPath(const std::string& path) {
    const std::wstring wide = ToWide(path);
    wchar_t buffer[4096];
    const DWORD n = GetFullPathNameW(wide.c_str(), 4096, buffer, nullptr);
    // When the buffer is too small, n is the size needed, so 4096 or more means buffer holds no
    // usable path. The path then comes back as given, as it does on failure.
    return n > 0 && n < 4096 ? ToUtf8(std::wstring(buffer, n)) : path;
}

}  // namespace winfmp::platform
