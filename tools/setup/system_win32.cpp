/*
 * Converts between the program's UTF-8 and the UTF-16 of Windows, and uses that for the arguments,
 * the program's folder and the printed lines. A conversion that fails gives an empty string.
 */
#include <windows.h>
#include <shellapi.h>

#include "setup/system.h"

namespace winfmp::setup {

std::wstring ToWide(const std::string& utf8) {
    // MultiByteToWideChar treats a length of 0 as an error, so empty text is answered here.
    if (utf8.empty()) return std::wstring();
    // The first call only measures, the second fills. As the length is passed, no terminator is
    // counted or written.
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
    return wide;
}

std::string ToUtf8(const std::wstring& wide) {
    if (wide.empty()) return std::string();
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                      nullptr);
    std::string utf8(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) {
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), n, nullptr, nullptr);
    }
    return utf8;
}

}  // namespace winfmp::setup

namespace winfmp::setup {

std::vector<std::string> Arguments(int, char**) {
    std::vector<std::string> out;
    int count = 0;
    // argv is ignored because it is in the ANSI code page. The result is a single block, so one
    // LocalFree releases all the strings.
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) return out;
    for (int i = 0; i < count; ++i) out.push_back(ToUtf8(wide[i]));
    LocalFree(wide);
    return out;
}

std::string ProgramFolder() {
    wchar_t buffer[4096];
    const DWORD n = GetModuleFileNameW(nullptr, buffer, 4096);
    // A path that does not fit is cut and the buffer size returned, so n of 4096 counts as
    // failure.
    if (n == 0 || n >= 4096) return "";
    std::wstring path(buffer, n);
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? "" : ToUtf8(path.substr(0, slash));
}

void PrintLine(std::FILE* stream, const std::string& line) {
    // WriteConsoleW goes past the stream's buffer; text still waiting there must come out first to
    // keep the order.
    std::fflush(stream);
    HANDLE handle = GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    // GetConsoleMode fails for a file or a pipe, which is how redirected output is told from a
    // console.
    if (handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0) {
        const std::wstring wide = ToWide(line + "\n");
        DWORD written = 0;
        WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
        return;
    }
    // Redirected: UTF-8 bytes, as a script or a test reads them.
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

}  // namespace winfmp::setup
