#include "player/winfmp_module.h"

#include "platform/module.h"
#include "platform/win32_system.h"

namespace winfmp::player {

namespace {

template <typename F>
bool Bind(void* module, const char* name, F& entry, std::string& error) {
    entry = reinterpret_cast<F>(platform::ModuleFunction(module, name));
    if (entry == nullptr && error.empty()) error = std::string("WinFMP.dll does not export ") + name;
    return entry != nullptr;
}

}  // namespace

WinfmpModule::~WinfmpModule() {
    if (module_ != nullptr) platform::UnloadModule(module_);
}

bool WinfmpModule::Load(const std::string& path, std::string& error) {
    module_ = platform::LoadModule(path.c_str());
    if (module_ == nullptr) {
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
    char path[2048];
    if (platform::ModulePath(nullptr, path, sizeof path) == 0) return "";
    std::string folder(path);
    const size_t slash = folder.find_last_of("\\/");
    return slash == std::string::npos ? "" : folder.substr(0, slash + 1);
}

}  // namespace winfmp::player
