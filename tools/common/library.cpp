#include "common/library.h"

#include "platform/module.h"

namespace winfmp::tools {

Library::~Library() {
    if (module_ != nullptr) platform::UnloadModule(module_);
}

bool Library::Open(const std::string& path) {
    if (module_ != nullptr) platform::UnloadModule(module_);
    module_ = platform::LoadModule(path.c_str());
    return module_ != nullptr;
}

Library::AnyEntry Library::Lookup(const char* name) const {
    return module_ == nullptr ? nullptr : platform::ModuleFunction(module_, name);
}

}  // namespace winfmp::tools
