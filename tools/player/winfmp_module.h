// WinFMP.dll as fmpplay reaches it: the module loaded from the program's own
// folder, its exports bound by name, and the two ways a player drives it: the
// driver object from fmp_CoCreateInstance, or the flat fmp_ functions. The
// flat functions are presented as a driver object too (FlatDriver), so that
// both ways run the very same playing code.
#pragma once

#include <cstdint>
#include <string>

#include <winfmp/winfmp.h>

#include "common/library.h"

namespace winfmp::player {

// Every export, with the pointer types of the public header.
struct Exports {
#define WINFMP_PLAYER_EXPORT_Exported(name) WinfmpProc_fmp_##name name = nullptr;
#define WINFMP_PLAYER_EXPORT_Init(name) WINFMP_PLAYER_EXPORT_Exported(name)
#define WINFMP_PLAYER_EXPORT_NotExported(name)
#define WINFMP_PLAYER_EXPORT(name, Result, params, args, role, exported) WINFMP_PLAYER_EXPORT_##exported(name)
    WINFMP_HOST_OPERATIONS(WINFMP_PLAYER_EXPORT)
#undef WINFMP_PLAYER_EXPORT
#undef WINFMP_PLAYER_EXPORT_NotExported
#undef WINFMP_PLAYER_EXPORT_Init
#undef WINFMP_PLAYER_EXPORT_Exported

    // fmp_getversion, fmp_getlength and fmp_getlength2 are left alone: their
    // argument lists are the host's own, which fmpplay does not know.
    WinfmpProc_fmp_CoCreateInstance CoCreateInstance = nullptr;
};

// The loaded WinFMP.dll; unloaded by the destructor.
class WinfmpModule {
public:
    WinfmpModule() = default;
    WinfmpModule(const WinfmpModule&) = delete;
    WinfmpModule& operator=(const WinfmpModule&) = delete;

    // Loads the library at path and binds every export; false with a
    // one-line reason when it will not load or lacks an export.
    bool Load(const std::string& path, std::string& error);
    const Exports& exports() const { return exports_; }

private:
    tools::Library module_;
    Exports exports_;
};

// The folder that holds the running program, with a trailing separator.
std::string ProgramFolder();

// The flat exports as a driver object, for --flat: each operation calls the
// export of its name; the two operations that no export reaches give false.
// Not counted: it lives on the player's stack and outlives every call.
class FlatDriver final : public HostDriver {
public:
    explicit FlatDriver(const Exports& exports) : exports_(exports) {}

    int32_t WINFMP_STDCALL QueryInterface(const Guid*, void** out) override {
        if (out != nullptr) *out = nullptr;
        return kResultNoInterface;
    }
    uint32_t WINFMP_STDCALL AddRef() override { return 1; }
    uint32_t WINFMP_STDCALL Release() override { return 1; }

#define WINFMP_PLAYER_FLAT_Exported(name, Result, params, args) \
    Result WINFMP_STDCALL name params override { return exports_.name args; }
#define WINFMP_PLAYER_FLAT_Init(name, Result, params, args) WINFMP_PLAYER_FLAT_Exported(name, Result, params, args)
#define WINFMP_PLAYER_FLAT_NotExported(name, Result, params, args) \
    Result WINFMP_STDCALL name params override {                   \
        [](auto...) {} args;                                       \
        return false;                                              \
    }
#define WINFMP_PLAYER_FLAT(name, Result, params, args, role, exported) \
    WINFMP_PLAYER_FLAT_##exported(name, Result, params, args)
    WINFMP_HOST_OPERATIONS(WINFMP_PLAYER_FLAT)
#undef WINFMP_PLAYER_FLAT
#undef WINFMP_PLAYER_FLAT_NotExported
#undef WINFMP_PLAYER_FLAT_Init
#undef WINFMP_PLAYER_FLAT_Exported

private:
    const Exports& exports_;
};

}  // namespace winfmp::player
