/*
 * Wraps one module handle: opening again first unloads the module held, and a failed open leaves
 * the handle null. Function pointers from Lookup must not be called after a reopen or destruction,
 * since their code may be unloaded.
 */
#include "common/library.h"

#include "platform/module.h"
#include "platform/program_io.h"

namespace winfmp::tools {

Library::~Library() {
    if (module_ != nullptr) platform::UnloadModule(module_);
}

bool Library::Open(const std::string& path) {
    if (module_ != nullptr) platform::UnloadModule(module_);
    module_ = platform::LoadModule(path.c_str());
    return module_ != nullptr;
}

bool Library::OpenFromFolder(const std::string& folder, const std::string& name) {
    if (module_ != nullptr) platform::UnloadModule(module_);
    module_ = platform::LoadModuleFromFolder(folder, name);
    return module_ != nullptr;
}

Library::AnyEntry Library::Lookup(const char* name) const {
    return module_ == nullptr ? nullptr : platform::ModuleFunction(module_, name);
}

}  // namespace winfmp::tools
