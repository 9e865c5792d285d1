// What the Win32 boundary tests share: the built DLLs copied into a fresh
// directory per scenario, the substitute host's control functions bound by
// name, calls through a product export with a check that the stack is
// balanced afterwards, and the fixed values of the boundary.
//
// WinFMP.dll keeps process-wide state from attach to detach, so every
// scenario loads both DLLs afresh and unloads them again; the substitute
// host's configuration lives in it and is set again after each load.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "substitute_host/winfmp_org.h"
#include "wrapper/interfaces.h"

namespace winfmp::test {

// The control functions of WinFMP_Org.dll.
struct SubHostApi {
#define WINFMP_ORG_POINTER(Result, name, params) Result(*name) params = nullptr;
    WINFMP_ORG_CONTROLS(WINFMP_ORG_POINTER)
#undef WINFMP_ORG_POINTER

    // Binds every function of a loaded WinFMP_Org.dll; false if one is missing.
    bool Bind(HMODULE host);

    // The calls of the latest host object / of the plain functions, in order.
    std::vector<SubHostCall> LatestCalls() const;
    std::vector<SubHostCall> LibraryCalls() const;
};

// Windows path of a file of the build (bin/ holds WinFMP.dll and WinFMP_Org.dll).
std::string BuiltFile(const std::string& relativeToBin);

// A fresh directory under the temporary directory, removed with what was
// copied into it.
class ScenarioDir {
public:
    ScenarioDir();
    ~ScenarioDir();
    ScenarioDir(const ScenarioDir&) = delete;
    ScenarioDir& operator=(const ScenarioDir&) = delete;

    const std::string& path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "\\" + name; }
    // Copies a built file (relative to bin/) in under the given name.
    bool Copy(const std::string& relativeToBin, const std::string& name);
    // Writes a file of these bytes; gives its path.
    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes);
    // A subdirectory (removed with this one); gives its path.
    std::string Subdirectory(const std::string& name);

private:
    std::string path_;
    std::vector<std::string> files_;
    std::vector<std::string> dirs_;
};

// A program run as its own process (fmpplay.exe under Wine, for instance).
using Env = std::vector<std::pair<std::string, std::string>>;

struct Outcome {
    DWORD exitCode = 0xFFFFFFFF;
    std::string out;  // CR LF line ends made LF
    std::string err;
};

// A whole file as text ("" when it cannot be read).
std::string ReadText(const std::string& path);

// Runs exe with the arguments (each quoted) and the variables set for the
// child only; stdout and stderr go to files in dir, so neither is a terminal.
// The child starts in workingDir, or in this process's current directory
// when that is empty.
Outcome RunProgram(const std::string& exe, const std::vector<std::string>& args, const Env& env,
                   const ScenarioDir& dir, const std::string& workingDir = "");

// Whether a module of that base name is loaded in this process.
bool ModuleLoaded(const char* name);
// The full path of the loaded module of that base name ("" when none).
std::string ModulePath(const char* name);

// Calls fn (stdcall) with these 32-bit arguments; espDelta gets the stack
// pointer's difference after the call from before the arguments were pushed:
// 0 when the callee removed exactly its arguments, -4 per argument it left,
// +4 per word it removed beyond them. Gives EAX.
extern "C" uint32_t CallStdcallChecked(const void* fn, const uint32_t* args, int32_t count,
                                       int32_t* espDelta);

// Both DLLs side by side in a fresh directory: the host loaded first and
// bound, its configuration reset; then WinFMP.dll loaded by Load().
// Unloading at destruction, with a check that both modules are gone.
class LoadedPair {
public:
    LoadedPair();
    ~LoadedPair();
    LoadedPair(const LoadedPair&) = delete;
    LoadedPair& operator=(const LoadedPair&) = delete;

    bool hostLoaded() const { return host_ != nullptr; }
    SubHostApi& api() { return api_; }
    ScenarioDir& dir() { return dir_; }
    // Loads WinFMP.dll from the directory; true when the load succeeded.
    bool Load();
    HMODULE product() const { return product_; }
    // An export of WinFMP.dll (none when not loaded or not exported).
    const void* Export(const char* name) const;
    // Calls an export with a balanced-stack check (a failed check is
    // reported as a test failure); gives EAX.
    uint32_t Call(const char* name, std::vector<uint32_t> args) const;

private:
    ScenarioDir dir_;
    HMODULE host_ = nullptr;
    HMODULE product_ = nullptr;
    SubHostApi api_;
};

// The pointer as a 32-bit argument.
template <typename T>
uint32_t Word(T* p) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

inline constexpr uint32_t kVersionWord = 0x01010000;  // version 1.1.0.8

// The 57 exported names of the host library, in binding order.
std::vector<std::string> HostExportNames();

}  // namespace winfmp::test
