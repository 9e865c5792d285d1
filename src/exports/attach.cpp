// Process attach and detach: the version word, binding the host library that
// lies beside this one (or else on the loader's search path), the check of
// the host's interface version, and the process-wide host driver object and
// wrapper that the exports use.
#include <cstdint>
#include <cstring>
#include <new>

#include "exports/process_objects.h"
#include "exports/version_word.h"
#include "platform/win32_system.h"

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

// The first step of attach: the version word from this library's own version
// resource, and the host bound from beside it or by bare name. 0 on failure.
uint32_t BindHostAndReadVersion(void* module) {
    char path[kPathCharacters + 1] = {};
    const uint32_t length = platform::ModulePath(module, path, kPathCharacters);
    if (length == 0) return 0;

    platform::FixedVersion version{};
    if (!platform::ReadFixedVersion(path, version)) return 0;
    const uint32_t word = PackVersionWord(version.fileVersionMs, version.productVersionLs);

    // The host's name replaces this file's name after the last backslash
    // (the first character is not examined). A path without one leaves the
    // bare name, which the fallback below loads anyway.
    uint32_t slash = length - 1;
    while (slash > 0 && path[slash] != '\\') --slash;
    const uint32_t nameAt = slash > 0 ? slash + 1 : 0;
    // A directory so long that the host's path does not fit the buffer
    // fails attach rather than overflow it.
    if (nameAt + sizeof kHostFileName > kPathCharacters + 1) return 0;
    std::memcpy(path + nameAt, kHostFileName, sizeof kHostFileName);

    if (!processHostLibrary.loadLibrary(path) && !processHostLibrary.loadLibrary(kHostFileName)) {
        return 0;
    }
    return word;
}

}  // namespace

bool ProcessAttach(void* module) {
    const uint32_t word = BindHostAndReadVersion(module);
    versionWord.store(word, std::memory_order_relaxed);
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

}  // namespace winfmp

// The library's entry point: process attach and detach; thread notifications
// do nothing and report success.
extern "C" int WINFMP_STDCALL DllMain(void* module, uint32_t reason, void* /*reserved*/) {
    constexpr uint32_t kProcessDetach = 0;
    constexpr uint32_t kProcessAttach = 1;
    if (reason == kProcessAttach) return winfmp::ProcessAttach(module) ? 1 : 0;
    if (reason == kProcessDetach) winfmp::ProcessDetach();
    return 1;
}
