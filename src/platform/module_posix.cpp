/*
 * Wraps the dlopen family, turning null arguments into a null result or no action.
 */
#include <dlfcn.h>

#include "platform/module.h"

namespace winfmp::platform {

ModuleHandle LoadModule(const char* name) {
    // RTLD_NOW resolves undefined symbols here, so a missing one fails the load instead of a later
    // call.
    return name != nullptr ? dlopen(name, RTLD_NOW | RTLD_LOCAL) : nullptr;
}

ModuleEntry ModuleFunction(ModuleHandle module, const char* name) {
    if (module == nullptr || name == nullptr) return nullptr;
    return reinterpret_cast<ModuleEntry>(dlsym(module, name));
}

void UnloadModule(ModuleHandle module) {
    if (module != nullptr) dlclose(module);
}

}  // namespace winfmp::platform
