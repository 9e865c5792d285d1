#include "platform/program.h"

#include <windows.h>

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

std::string RunningProgramPath() {
    char path[2048];
    return ModulePath(nullptr, path, sizeof path) == 0 ? std::string() : std::string(path);
}

std::string Cp932ToUtf8(const std::string& text) {
    if (text.empty()) return text;
    const int n = static_cast<int>(text.size());
    const int wide = MultiByteToWideChar(932, 0, text.data(), n, nullptr, 0);
    if (wide <= 0) return text;
    std::wstring w(static_cast<size_t>(wide), L'\0');
    MultiByteToWideChar(932, 0, text.data(), n, w.data(), wide);
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, w.data(), wide, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return text;
    std::string out(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), wide, out.data(), bytes, nullptr, nullptr);
    return out;
}

}  // namespace winfmp::platform
