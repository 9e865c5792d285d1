// The loaded host library: its module handle and the addresses of its 57
// exported functions, looked up by name. Six are called (see HostEntry); the
// rest are bound and reached through the host's driver object instead.
#pragma once

#include <cstddef>
#include <cstdint>

#include <winfmp/winfmp.h>

#include "platform/module.h"

namespace winfmp {

// Entry indices, by name, from the public header's list of the 57 names
// (entry order and lookup order).
enum class HostEntry : int32_t {
#define WINFMP_HOST_ENTRY(name) name,
    WINFMP_HOST_LIBRARY_NAMES(WINFMP_HOST_ENTRY)
#undef WINFMP_HOST_ENTRY
    count
};
inline constexpr int32_t kHostEntryCount = static_cast<int32_t>(HostEntry::count);
static_assert(kHostEntryCount == 57);

inline constexpr const char* kHostEntryNames[kHostEntryCount] = {
#define WINFMP_HOST_ENTRY(name) #name,
    WINFMP_HOST_LIBRARY_NAMES(WINFMP_HOST_ENTRY)
#undef WINFMP_HOST_ENTRY
};

// The entries that the exports call.
inline constexpr HostEntry kCalledHostEntries[] = {
    HostEntry::fmp_getversion, HostEntry::fmp_getinterfaceversion, HostEntry::fmp_init,
    HostEntry::fmp_getlength,  HostEntry::fmp_getlength2,          HostEntry::fmp_CoCreateInstance,
};

// A plain record: the exports' jump thunks reach an entry at its fixed offset
// (module handle first, then the entries in order, one pointer each).
class HostLibrary {
public:
    HostLibrary() = default;
    ~HostLibrary() { unloadLibrary(); }
    HostLibrary(const HostLibrary&) = delete;
    HostLibrary& operator=(const HostLibrary&) = delete;

    // Releases a library loaded before, then loads name (a full path or a
    // bare file name) and binds every entry it exports.
    bool loadLibrary(const char* name);
    void unloadLibrary();
    // Forgets the library without releasing it and empties every entry: for
    // the end of the process, when the library may already be torn down.
    void Abandon();

    platform::ModuleHandle module() const { return module_; }
    platform::ModuleEntry entry(HostEntry which) const {
        return entries_[static_cast<int32_t>(which)];
    }
    bool HasCalledEntries() const;

    // The byte offset of an entry inside the record, for the jump thunks.
    static constexpr size_t EntryOffset(HostEntry which) {
        return sizeof(platform::ModuleHandle) +
               sizeof(platform::ModuleEntry) * static_cast<size_t>(which);
    }

    // Fields in order; public only so that the record's layout can be
    // checked where the thunks depend on it.
    platform::ModuleHandle module_ = nullptr;
    platform::ModuleEntry entries_[kHostEntryCount] = {};
};

}  // namespace winfmp
