/*
 * Loads the library and fills a table of entry points from it: one for each operation that the
 * public header's list marks as exported, plus the object factory. Load opens the module first,
 * since the names are looked up in it, and the table is complete once Load has given true.
 */
#include "player/winfmp_module.h"

#include "common/program.h"

namespace winfmp::player {

namespace {

// Goes on past a missing name, so one pass tries the whole table. The text in error is set once,
// so the first missing name is the one reported.
template <typename F>
bool Bind(const tools::Library& module, const char* name, F& entry, std::string& error) {
    entry = module.Entry<F>(name);
    if (entry == nullptr && error.empty()) error = std::string("WinFMP.dll does not export ") + name;
    return entry != nullptr;
}

}  // namespace

bool WinfmpModule::Load(const std::string& path, std::string& error) {
    if (!module_.Open(path)) {
        error = "cannot load " + path + " (is WinFMP_Org.dll beside it?)";
        return false;
    }
    std::string missing;
#define WINFMP_PLAYER_BIND_Exported(name) Bind(module_, "fmp_" #name, exports_.name, missing);
#define WINFMP_PLAYER_BIND_Init(name) WINFMP_PLAYER_BIND_Exported(name)
#define WINFMP_PLAYER_BIND_NotExported(name)
#define WINFMP_PLAYER_BIND(name, Result, params, args, role, exported) WINFMP_PLAYER_BIND_##exported(name)
    WINFMP_HOST_OPERATIONS(WINFMP_PLAYER_BIND)
#undef WINFMP_PLAYER_BIND
#undef WINFMP_PLAYER_BIND_NotExported
#undef WINFMP_PLAYER_BIND_Init
#undef WINFMP_PLAYER_BIND_Exported
    Bind(module_, "fmp_CoCreateInstance", exports_.CoCreateInstance, missing);
    if (!missing.empty()) {
        error = missing + " (" + path + ")";
        return false;
    }
    return true;
}

std::string ProgramFolder() {
    const std::string program = tools::RunningProgramPath();
    const size_t slash = program.find_last_of("\\/");
    // The separator is kept so that a file name can be appended directly.
    return slash == std::string::npos ? "" : program.substr(0, slash + 1);
}

}  // namespace winfmp::player
