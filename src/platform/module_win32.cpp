/*
 * Wraps LoadLibraryA, GetProcAddress and FreeLibrary, turning null arguments into a null result or
 * no action.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform/module.h"

namespace winfmp::platform {

ModuleHandle LoadModule(const char* name) {
    return name != nullptr ? static_cast<ModuleHandle>(LoadLibraryA(name)) : nullptr;
}

ModuleEntry ModuleFunction(ModuleHandle module, const char* name) {
    if (module == nullptr || name == nullptr) return nullptr;
    return reinterpret_cast<ModuleEntry>(GetProcAddress(static_cast<HMODULE>(module), name));
}

void UnloadModule(ModuleHandle module) {
    // Drops one reference; the library stays mapped while other loads of it remain.
    if (module != nullptr) FreeLibrary(static_cast<HMODULE>(module));
}

}  // namespace winfmp::platform
