/*
 * Binds the host library's exports by name into a pointer table, which is emptied whenever the
 * module is released or forgotten.
 */
#include "host/host_library.h"

#include <cstddef>

namespace winfmp {

static_assert(offsetof(HostLibrary, module_) == 0);
// Checking entry 0 is enough, since array elements are contiguous.
static_assert(offsetof(HostLibrary, entries_) == HostLibrary::EntryOffset(HostEntry{0}));

bool HostLibrary::loadLibrary(const char* name) {
    unloadLibrary();
    module_ = platform::LoadModule(name);
    // The previous library is already released, so a failed load leaves every entry null.
    if (module_ == nullptr) return false;
    for (int32_t i = 0; i < kHostEntryCount; ++i) {
        // A name the library does not export leaves its entry empty.
        entries_[i] = platform::ModuleFunction(module_, kHostEntryNames[i]);
    }
    return true;
}

void HostLibrary::unloadLibrary() {
    if (module_ != nullptr) platform::UnloadModule(module_);
    Abandon();
}

void HostLibrary::Abandon() {
    module_ = nullptr;
    for (auto& entry : entries_) entry = nullptr;
}

// loadLibrary returns true even when names are missing; this tells whether the six called ones
// were bound.
bool HostLibrary::HasCalledEntries() const {
    for (HostEntry which : kCalledHostEntries) {
        if (entry(which) == nullptr) return false;
    }
    return true;
}

}  // namespace winfmp
