// A program of its own for what only a whole process shows: how it ends with
// WinFMP.dll loaded, and which WinFMP_Org.dll the DLL binds when the program,
// the DLL and the current directory lie in different places.
//
//   load_probe exit DLL   load DLL, call into it, return from main with it loaded
//   load_probe free DLL   the same, but FreeLibrary before returning
//   load_probe bound DLL  load DLL; print the path of the WinFMP_Org.dll it bound
//
// exit and free append "probe: leaving main" to the substitute host's call
// file (WINFMP_ORG_CALL_FILE) as the last thing before main returns, so that
// every host call after that line happened at the end of the process.
// Exit code 0 when the steps ran, 2 when the DLL could not be loaded.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using NoArgs = int(__stdcall*)();
using OneArg = int(__stdcall*)(unsigned);

void MarkLeaving() {
    const char* path = std::getenv("WINFMP_ORG_CALL_FILE");
    if (path == nullptr) return;
    if (std::FILE* f = std::fopen(path, "a")) {
        std::fputs("probe: leaving main\n", f);
        std::fclose(f);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: load_probe exit|free|bound DLL\n");
        return 64;
    }
    const char* mode = argv[1];
    HMODULE dll = LoadLibraryA(argv[2]);
    if (dll == nullptr) {
        std::printf("not loaded\n");
        return 2;
    }
    if (std::strcmp(mode, "bound") == 0) {
        char path[MAX_PATH + 1] = {};
        HMODULE host = GetModuleHandleA("WinFMP_Org.dll");
        if (host != nullptr) GetModuleFileNameA(host, path, MAX_PATH);
        std::printf("loaded %s\n", path);
        FreeLibrary(dll);
        return 0;
    }
    // Some calls that reach the host, through the process-wide wrapper.
    auto init = reinterpret_cast<OneArg>(reinterpret_cast<void*>(GetProcAddress(dll, "fmp_init")));
    auto works = reinterpret_cast<NoArgs>(reinterpret_cast<void*>(GetProcAddress(dll, "fmp_getworks")));
    if (init == nullptr || works == nullptr) return 3;
    init(0);
    works();
    if (std::strcmp(mode, "free") == 0) FreeLibrary(dll);
    MarkLeaving();
    return 0;
}
