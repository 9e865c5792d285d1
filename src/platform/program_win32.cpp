#include "platform/program.h"

#include <windows.h>

#include "platform/program_io.h"
#include "platform/win32_system.h"

#include <atomic>

namespace winfmp::platform {

namespace {

std::atomic<void (*)()> stopHandler{nullptr};
HANDLE finishedEvent = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD event) {
    void (*stop)() = stopHandler.load();
    if (stop == nullptr) return FALSE;
    stop();
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        return TRUE;  // handled: the program stops by itself
    default:
        // Close, logoff, shutdown: the process ends when this returns, so
        // wait for the clean-up. Windows allows about 5 s after a close
        // (more at shutdown) and then ends the process whatever happens.
        if (finishedEvent != nullptr) WaitForSingleObject(finishedEvent, 10000);
        return TRUE;
    }
}

}  // namespace

void HandleConsoleStops(void (*stop)()) {
    if (finishedEvent == nullptr) finishedEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    stopHandler.store(stop);
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

void ConsoleStopFinished() {
    if (finishedEvent != nullptr) SetEvent(finishedEvent);
}

namespace {

// The module's file as UTF-8; "" when it does not fit or cannot be had.
std::string ModuleFileUtf8(HMODULE module) {
    wchar_t buffer[4096];
    const DWORD n = GetModuleFileNameW(module, buffer, 4096);
    return n > 0 && n < 4096 ? ToUtf8(std::wstring(buffer, n)) : std::string();
}

// Text in a code page as UTF-8; the text as it stands when it does not
// convert.
std::string CodePageToUtf8(const std::string& text, UINT codePage) {
    if (text.empty()) return text;
    const int n = static_cast<int>(text.size());
    const int wide = MultiByteToWideChar(codePage, 0, text.data(), n, nullptr, 0);
    if (wide <= 0) return text;
    std::wstring w(static_cast<size_t>(wide), L'\0');
    MultiByteToWideChar(codePage, 0, text.data(), n, w.data(), wide);
    const std::string out = ToUtf8(w);
    return out.empty() ? text : out;
}

}  // namespace

std::string RunningProgramPath(PathText text) {
    if (text == PathText::utf8) return ModuleFileUtf8(nullptr);
    char path[2048];
    return ModulePath(nullptr, path, sizeof path) == 0 ? std::string() : std::string(path);
}

std::string LoadedModulePath(const std::string& name) {
    HMODULE module = GetModuleHandleW(ToWide(name).c_str());
    if (module == nullptr) return std::string();
    const std::string path = ModuleFileUtf8(module);
    return path.empty() ? path : FullPath(path);
}

std::string Cp932ToUtf8(const std::string& text) { return CodePageToUtf8(text, 932); }

std::string SystemCodePageToUtf8(const std::string& text) { return CodePageToUtf8(text, CP_ACP); }

}  // namespace winfmp::platform
