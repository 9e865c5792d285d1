/*
 * Gives the tests a private directory holding copies of the two DLLs, loads them from there, calls
 * product exports through an assembly routine that measures the stack, and runs programs with
 * their output captured. A LoadedPair owns a ScenarioDir and a SubHostApi: its constructor copies
 * both DLLs, then loads and binds the host; Load() must follow before Call() can reach an export.
 * Setup problems are recorded as non-fatal test failures, so execution continues and callers still
 * have to check hostLoaded() and the returned values.
 */
#include "boundary_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "common/files.h"

namespace winfmp::test {

// The stack check: push the arguments right to left, call, and compare the
// stack pointer with the one saved before the pushes. ebx, esi, edi and ebp
// are kept for the caller as the calling conventions require.
asm(R"(
    .text
    .globl _CallStdcallChecked
    .p2align 4
_CallStdcallChecked:
    pushl %ebp
    movl %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl 12(%ebp), %esi
    movl 16(%ebp), %ecx
    movl %esp, %edi
1:
    testl %ecx, %ecx
    jz 2f
    decl %ecx
    pushl (%esi,%ecx,4)
    jmp 1b
2:
    call *8(%ebp)
    movl %esp, %ecx
    subl %edi, %ecx
    movl %edi, %esp
    movl 20(%ebp), %edx
    movl %ecx, (%edx)
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret
)");

// The control list expands to one lookup per function, using the member's own name as the export
// name. A missing export does not stop the loop, so one run reports them all; its pointer stays
// null, so nothing may be called through this object after false.
bool SubHostApi::Bind(HMODULE host) {
    bool all = true;
#define WINFMP_ORG_BIND(Result, name, params)                                       \
    name = reinterpret_cast<Result(*) params>(                                     \
        reinterpret_cast<void*>(GetProcAddress(host, #name)));                     \
    if (name == nullptr) {                                                         \
        ADD_FAILURE() << "WinFMP_Org.dll lacks " #name;                            \
        all = false;                                                               \
    }
    WINFMP_ORG_CONTROLS(WINFMP_ORG_BIND)
#undef WINFMP_ORG_BIND
    return all;
}

// Needs a successful Bind(). The count is read once to size the vector, then each record is filled
// in place by index.
std::vector<SubHostCall> SubHostApi::LatestCalls() const {
    std::vector<SubHostCall> calls(static_cast<size_t>(subhost_latest_call_count()));
    for (size_t i = 0; i < calls.size(); ++i) subhost_latest_call(static_cast<int32_t>(i), &calls[i]);
    return calls;
}

std::vector<SubHostCall> SubHostApi::LibraryCalls() const {
    std::vector<SubHostCall> calls(static_cast<size_t>(subhost_library_call_count()));
    for (size_t i = 0; i < calls.size(); ++i) subhost_library_call(static_cast<int32_t>(i), &calls[i]);
    return calls;
}

std::string BuiltFile(const std::string& relativeToBin) {
    // The build directory is a Unix path; Wine sees the Unix root as drive Z.
    std::string path = std::string("Z:") + WINFMP_BIN_DIR + "/" + relativeToBin;
    // Slashes inside relativeToBin are converted too: with a bin directory of /b/bin, "x/y.exe"
    // becomes Z:\b\bin\x\y.exe.
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    return path;
}

// The process ID separates concurrent test processes and the static counter separates directories
// within one: the third made by process 1234 ends in -1234-2. GetTempPathA ends its result with a
// backslash, so the name is appended directly.
ScenarioDir::ScenarioDir() {
    static std::atomic<int> counter{0};
    char temp[MAX_PATH + 1] = {};
    GetTempPathA(MAX_PATH, temp);
    char name[64];
    std::snprintf(name, sizeof name, "winfmp-boundary-%lu-%d",
                  static_cast<unsigned long>(GetCurrentProcessId()), counter++);
    path_ = std::string(temp) + name;
    if (!CreateDirectoryA(path_.c_str(), nullptr)) ADD_FAILURE() << "cannot create " << path_;
}

// RemoveDirectoryA removes only empty directories, so files go first, then subdirectories in
// reverse order of creation, which takes a nested one before its parent. Only files recorded by
// Copy() and Write() are deleted here.
ScenarioDir::~ScenarioDir() {
    for (const std::string& f : files_) DeleteFileA(f.c_str());
    for (auto d = dirs_.rbegin(); d != dirs_.rend(); ++d) RemoveDirectoryA(d->c_str());
    RemoveDirectoryA(path_.c_str());
}

bool ScenarioDir::Copy(const std::string& relativeToBin, const std::string& name) {
    const std::string from = BuiltFile(relativeToBin);
    const std::string to = File(name);
    if (!CopyFileA(from.c_str(), to.c_str(), FALSE)) {
        ADD_FAILURE() << "cannot copy " << from << " to " << to;
        return false;
    }
    files_.push_back(to);
    return true;
}

std::string ScenarioDir::Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string to = File(name);
    HANDLE f = CreateFileA(to.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) {
        ADD_FAILURE() << "cannot write " << to;
        return to;
    }
    DWORD written = 0;
    // An empty vector skips the write and leaves the zero-length file that CREATE_ALWAYS made.
    if (!bytes.empty()) WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(f);
    files_.push_back(to);
    return to;
}

// CreateDirectoryA makes only the last path component, so a parent must be created by an earlier
// call.
std::string ScenarioDir::Subdirectory(const std::string& name) {
    const std::string dir = File(name);
    if (!CreateDirectoryA(dir.c_str(), nullptr)) ADD_FAILURE() << "cannot create " << dir;
    dirs_.push_back(dir);
    return dir;
}

// GetModuleHandleA takes no reference, so asking does not keep the module loaded.
bool ModuleLoaded(const char* name) { return GetModuleHandleA(name) != nullptr; }

std::string ModulePath(const char* name) {
    HMODULE m = GetModuleHandleA(name);
    if (m == nullptr) return "";
    char path[MAX_PATH + 1] = {};
    GetModuleFileNameA(m, path, MAX_PATH);
    return path;
}

LoadedPair::LoadedPair() {
    if (!dir_.Copy("WinFMP.dll", "WinFMP.dll") || !dir_.Copy("WinFMP_Org.dll", "WinFMP_Org.dll")) return;
    host_ = LoadLibraryA(dir_.File("WinFMP_Org.dll").c_str());
    if (host_ == nullptr) {
        ADD_FAILURE() << "cannot load the substitute host, error " << GetLastError();
        return;
    }
    // Clearing the handle makes hostLoaded() and Load() return false and keeps the destructor from
    // freeing it twice.
    if (!api_.Bind(host_)) {
        FreeLibrary(host_);
        host_ = nullptr;
        return;
    }
    api_.subhost_reset();
}

// The product is released before the host, so a host still loaded afterwards means a reference was
// left behind. The checks go by base name across the process, so only one pair should be alive at
// a time. dir_ is destroyed after this body, when the DLL files are no longer in use.
LoadedPair::~LoadedPair() {
    if (product_ != nullptr) FreeLibrary(product_);
    if (host_ != nullptr) FreeLibrary(host_);
    EXPECT_FALSE(ModuleLoaded("WinFMP.dll")) << "WinFMP.dll still loaded after its FreeLibrary";
    EXPECT_FALSE(ModuleLoaded("WinFMP_Org.dll"))
        << "the host library is still loaded: WinFMP.dll kept a reference to it";
}

// Reports no test failure itself, so the caller must check the result. Call it once per pair,
// since the destructor releases a single reference.
bool LoadedPair::Load() {
    if (host_ == nullptr) return false;
    product_ = LoadLibraryA(dir_.File("WinFMP.dll").c_str());
    return product_ != nullptr;
}

const void* LoadedPair::Export(const char* name) const {
    if (product_ == nullptr) return nullptr;
    return reinterpret_cast<const void*>(GetProcAddress(product_, name));
}

uint32_t LoadedPair::Call(const char* name, std::vector<uint32_t> args) const {
    const void* fn = Export(name);
    if (fn == nullptr) {
        ADD_FAILURE() << "WinFMP.dll does not export " << name;
        return 0;
    }
    int32_t delta = 0;
    const uint32_t result =
        CallStdcallChecked(fn, args.data(), static_cast<int32_t>(args.size()), &delta);
    // A callee that leaves two arguments behind gives a delta of -8. The assembly routine has
    // already restored the stack pointer, so the test can carry on after this failure.
    EXPECT_EQ(delta, 0) << name << " with " << args.size()
                        << " arguments left the stack unbalanced (stdcall: the callee removes them)";
    return result;
}

std::vector<std::string> HostExportNames() {
    return std::vector<std::string>(std::begin(kHostLibraryNames), std::end(kHostLibraryNames));
}

std::string ReadText(const std::string& path) {
    std::vector<uint8_t> bytes;
    std::string error;
    tools::ReadFileBytes(path, bytes, error);
    return std::string(bytes.begin(), bytes.end());
}


Outcome RunProgram(const std::string& exe, const std::vector<std::string>& args, const Env& env,
                   const ScenarioDir& dir, const std::string& workingDir) {
    std::string line = "\"" + exe + "\"";
    for (const std::string& a : args) line += " \"" + a + "\"";
    const std::string outPath = dir.File("stdout.txt");
    const std::string errPath = dir.File("stderr.txt");
    // The handles must be inheritable, and CreateProcessA must also be told to inherit, for the
    // child to write to these files.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE out = CreateFileA(outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE err = CreateFileA(errPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    // The child gets a copy of this process's environment, so the variables must be set before it
    // starts.
    for (const auto& [name, value] : env) SetEnvironmentVariableA(name.c_str(), value.c_str());
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    // CreateProcessA takes a non-const command line, hence the writable, null-terminated copy.
    std::vector<char> command(line.begin(), line.end());
    command.push_back('\0');
    Outcome o;
    if (CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                       workingDir.empty() ? nullptr : workingDir.c_str(), &startup, &process)) {
        // The wait ends after 60 seconds; a child still running then yields exit code 259
        // (STILL_ACTIVE).
        WaitForSingleObject(process.hProcess, 60000);
        GetExitCodeProcess(process.hProcess, &o.exitCode);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    } else {
        ADD_FAILURE() << "cannot start " << line;
    }
    for (const auto& [name, value] : env) SetEnvironmentVariableA(name.c_str(), nullptr);
    // Closed before the files are read back, so this process no longer holds them open for
    // writing.
    CloseHandle(out);
    CloseHandle(err);
    // Text mode on the console streams: lines end in CR LF.
    auto lines = [](std::string text) {
        text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
        return text;
    };
    o.out = lines(ReadText(outPath));
    o.err = lines(ReadText(errPath));
    // These files are not in the directory's own list, and leaving them would keep its destructor
    // from removing it.
    DeleteFileA(outPath.c_str());
    DeleteFileA(errPath.c_str());
    return o;
}

}  // namespace winfmp::test
