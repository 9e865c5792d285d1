// Loading a dynamic library and looking up its exported functions:
// LoadLibraryA / GetProcAddress / FreeLibrary on Windows, dlopen elsewhere.
#pragma once

namespace winfmp::platform {

using ModuleHandle = void*;
// The address of an exported function, of no particular type until the
// caller gives it one.
using ModuleEntry = void (*)();

// A full path is used as it stands; a bare name is searched along the
// loader's usual search path. None when the library cannot be loaded.
ModuleHandle LoadModule(const char* name);
// None when the library does not export the name.
ModuleEntry ModuleFunction(ModuleHandle module, const char* name);
void UnloadModule(ModuleHandle module);

}  // namespace winfmp::platform
