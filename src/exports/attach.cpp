// Process attach and detach: the version word, binding the host library that
// lies beside this one (or else in the program's or the system's directory),
// the check of the host's interface version, and the process-wide host driver
// object and wrapper that the exports use.
#include <cstdint>
#include <cstring>
#include <new>

#include "exports/process_objects.h"
#include "exports/version_word.h"
#include "platform/win32_system.h"
#include "winfmp_release.h"

// Constructed in this order before attach, released in the reverse order at
// the end of the process; after a detach they hold nothing.
extern "C" {
winfmp::HostLibrary processHostLibrary;
}

namespace winfmp {

CountedRef<WrappedDriver> processWrapper;
CountedRef<HostDriver> processHostDriver;

namespace {

constexpr char kHostFileName[] = "WinFMP_Org.dll";
constexpr int32_t kSupportedInterfaceVersion = 10;
constexpr uint32_t kFactoryContext = 7;
// The own-module path: 2,047 characters and the terminator.
constexpr uint32_t kPathCharacters = 2047;

constexpr char kCaption[] = "TARQ / K9V for Windows";
// The two messages, as Shift-JIS (code page 932) bytes.
// 1: the host library's interface version is not a supported version.
constexpr char kMessageInterfaceVersion[] =
    "WinFMP.dll\x82\xCC\x83" "C\x83\x93\x83^\x81[\x83t\x83" "F\x81[\x83X\x83o\x81[\x83W\x83\x87"
    "\x83\x93\x82\xAA\x91\xCE\x89\x9E\x82\xB5\x82\xC4\x82\xA2\x82\xE9\x83o\x81[\x83W\x83\x87"
    "\x83\x93\x82\xC5\x82\xCD\x82\xA0\x82\xE8\x82\xDC\x82\xB9\x82\xF1\x81" "B";
// 2: initialising the shared host component failed.
constexpr char kMessageFactoryFailed[] =
    "\x8B\xA4\x97pWinFMP\x83R\x83\x93\x83|\x81[\x83l\x83\x93\x83g\x82\xCC\x8F\x89\x8A\xFA\x89\xBB"
    "\x82\xC9\x8E\xB8\x94s\x82\xB5\x82\xDC\x82\xB5\x82\xBD\x81" "B";
// 3: WinFMP_Org.dll is not the original WinFMP.dll but a copy of this
// extension library; put the original WinFMP.dll back as WinFMP_Org.dll.
// Such a host would be this library calling itself for ever.
constexpr char kMessageHostIsOwnCopy[] =
    "WinFMP_Org.dll\x82\xAA\x8C\xB3\x82\xCCWinFMP.dll\x82\xC5\x82\xCD\x82\xC8\x82\xAD\x81"
    "A\x82\xB1\x82\xCC\x8Ag\x92\xA3\x83\x89\x83" "C\x83u\x83\x89\x83\x8A\x82\xCC\x95\xA1"
    "\x90\xBB\x82\xC5\x82\xB7\x81" "B\x8C\xB3\x82\xCCWinFMP.dll\x82\xF0WinFMP_Org.dll\x82\xC6"
    "\x82\xB5\x82\xC4\x96\xDF\x82\xB5\x82\xC4\x82\xAD\x82\xBE\x82\xB3\x82\xA2\x81" "B";

enum class Binding { Bound, Failed, OwnCopy };

// Joins directory (ending in a backslash) and the host's file name in path;
// false when the whole does not fit the 2,047 characters.
bool HostPathIn(const char* directory, uint32_t length, char (&path)[kPathCharacters + 1]) {
    if (length == 0 || length + sizeof kHostFileName > sizeof path) return false;
    std::memmove(path, directory, length);
    std::memcpy(path + length, kHostFileName, sizeof kHostFileName);
    return true;
}

// Tries the host at path: a file that is a copy of this library is refused
// before any of its code can run; otherwise the host is loaded and bound.
Binding TryHostAt(const char* path, void* module) {
    if (platform::ImageCarriesMark(path, WINFMP_MARK_RESOURCE, WINFMP_MARK_PREFIX)) {
        return Binding::OwnCopy;
    }
    if (!processHostLibrary.loadLibrary(path)) return Binding::Failed;
    // This very module under the host's name (a copy from before the mark
    // existed finds itself here as its own sibling).
    if (processHostLibrary.module() == module) return Binding::OwnCopy;
    return Binding::Bound;
}

// The first step of attach: the version word from this library's own version
// resource, and the host bound from beside it, or else from the program's
// directory or the system directory. The word is 0 unless the host is bound.
uint32_t BindHostAndReadVersion(void* module, Binding& binding) {
    binding = Binding::Failed;
    char path[kPathCharacters + 1] = {};
    const uint32_t length = platform::ModulePath(module, path, kPathCharacters);
    if (length == 0) return 0;

    platform::FixedVersion version{};
    if (!platform::ReadFixedVersion(path, version)) return 0;
    const uint32_t word = PackVersionWord(version.fileVersionMs, version.productVersionLs);

    // The host's name replaces this file's name after the last backslash
    // (the first character is not examined). A path without one has no
    // directory to look beside.
    uint32_t slash = length - 1;
    while (slash > 0 && path[slash] != '\\') --slash;
    // A directory so long that the host's path does not fit the buffer is
    // passed over rather than overflow it.
    if (slash > 0 && HostPathIn(path, slash + 1, path)) binding = TryHostAt(path, module);

    // Never the bare name: the loader's search would take the current
    // directory and PATH, where a downloaded song's folder can plant a
    // WinFMP_Org.dll whose code would then run in the player. Only the
    // program's own directory and the system directory are trusted.
    char directory[kPathCharacters + 1] = {};
    using Locate = uint32_t (*)(char*, uint32_t);
    for (const Locate locate : {Locate{&platform::ApplicationDirectory}, Locate{&platform::SystemDirectory}}) {
        if (binding != Binding::Failed) break;
        if (HostPathIn(directory, locate(directory, sizeof directory), path)) {
            binding = TryHostAt(path, module);
        }
    }
    return binding == Binding::Bound ? word : 0;
}

}  // namespace

bool ProcessAttach(void* module) {
    Binding binding = Binding::Failed;
    const uint32_t word = BindHostAndReadVersion(module, binding);
    versionWord.store(word, std::memory_order_relaxed);
    if (binding == Binding::OwnCopy) {
        // Nothing of it is called; the user is told what to put back.
        platform::ShowErrorBox(kMessageHostIsOwnCopy, kCaption);
        return false;
    }
    if (word == 0) return false;

    processWrapper.Reset();
    processHostDriver.Reset();

    // A host that lacks one of the entries the exports call does not offer
    // the supported interface either; it is refused with the same message
    // rather than let an export jump to nothing.
    auto interfaceVersion = reinterpret_cast<HostInterfaceVersion>(
        processHostLibrary.entry(HostEntry::fmp_getinterfaceversion));
    if (!processHostLibrary.HasCalledEntries() ||
        interfaceVersion() != kSupportedInterfaceVersion) {
        platform::ShowErrorBox(kMessageInterfaceVersion, kCaption);
        return false;
    }

    auto factory = reinterpret_cast<HostFactory>(
        processHostLibrary.entry(HostEntry::fmp_CoCreateInstance));
    void* created = nullptr;
    if (factory(&kHostDriverClassId, nullptr, kFactoryContext, &kHostDriverId, &created) < 0) {
        // Attach goes on with a wrapper that has no host driver.
        platform::ShowErrorBox(kMessageFactoryFailed, kCaption);
        created = nullptr;
    }
    processHostDriver.Adopt(static_cast<HostDriver*>(created));

    // The wrapper takes a reference of its own; processWrapper keeps the
    // creation reference. Without memory for it, it stays none.
    processWrapper.Adopt(new (std::nothrow) WrappedDriver(processHostDriver.get()));
    return true;
}

void ProcessDetach() {
    processWrapper.Reset();
    processHostDriver.Reset();
    processHostLibrary.unloadLibrary();
}

void ProcessTermination() {
    // The process is ending: the host and the player's libraries may already
    // be torn down, so nothing is released into them and the host is not
    // unloaded. The references are dropped unreleased, so that the objects'
    // own destructors, which run after this, find nothing to do either; the
    // system reclaims the memory.
    processWrapper.Detach();
    processHostDriver.Detach();
    processHostLibrary.Abandon();
}

}  // namespace winfmp

// The library's entry point: process attach and detach; thread notifications
// do nothing and report success. A detach with a non-null reserved argument
// is the end of the process, one with a null one a FreeLibrary.
extern "C" int WINFMP_STDCALL DllMain(void* module, uint32_t reason, void* reserved) {
    constexpr uint32_t kProcessDetach = 0;
    constexpr uint32_t kProcessAttach = 1;
    if (reason == kProcessAttach) return winfmp::ProcessAttach(module) ? 1 : 0;
    if (reason == kProcessDetach) {
        if (reserved != nullptr) {
            winfmp::ProcessTermination();
        } else {
            winfmp::ProcessDetach();
        }
    }
    return 1;
}
