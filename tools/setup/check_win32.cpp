#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <winfmp/winfmp.h>

#include "setup/check.h"
#include "setup/folder.h"
#include "setup/system.h"

namespace winfmp::setup {

namespace {

// ---- The Windows loader, in the few calls that check needs.

// The folder comes first on the search path too, so that a host that
// WinFMP.dll finds by bare name is this folder's.
HMODULE LoadFrom(const std::string& dir, const char* name) {
    SetDllDirectoryW(ToWide(dir).c_str());
    HMODULE module = LoadLibraryW(ToWide(JoinPath(dir, name)).c_str());
    const DWORD error = GetLastError();
    SetDllDirectoryW(nullptr);
    SetLastError(error);
    return module;
}

std::string FullPath(const std::wstring& path) {
    wchar_t buffer[4096];
    const DWORD n = GetFullPathNameW(path.c_str(), 4096, buffer, nullptr);
    return n > 0 && n < 4096 ? ToUtf8(std::wstring(buffer, n)) : ToUtf8(path);
}

// Where the loaded host came from.
std::string LoadedHostPath() {
    HMODULE host = GetModuleHandleW(L"WinFMP_Org.dll");
    if (host == nullptr) return "";
    wchar_t buffer[4096];
    const DWORD n = GetModuleFileNameW(host, buffer, 4096);
    return n > 0 && n < 4096 ? FullPath(std::wstring(buffer, n)) : "";
}

bool SamePath(const std::string& a, const std::string& b) {
    return CompareStringOrdinal(ToWide(a).c_str(), -1, ToWide(b).c_str(), -1, TRUE) == CSTR_EQUAL;
}

template <typename F>
F Entry(HMODULE module, const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// ---- The report.

std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
    return text;
}

int32_t TickCounter(const uint8_t* work) {
    int32_t value = 0;
    std::memcpy(&value, work + offsetof(HostWorkArea, tickCounter), sizeof value);
    return value;
}

// The host's strings are in the system's ANSI code page.
std::string ToAnsi(const std::string& utf8) {
    const std::wstring wide = ToWide(utf8);
    const int n = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string ansi(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), ansi.data(), n, nullptr, nullptr);
    return ansi;
}

std::string FromAnsi(const std::string& ansi) {
    const int n = MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), wide.data(), n);
    return ToUtf8(wide);
}

// Whether the ANSI code page can spell path: the library finds its own file
// and the host through ANSI calls, as players of its kind do.
bool AnsiCanSpell(const std::string& path) {
    const std::wstring wide = ToWide(path);
    BOOL lost = FALSE;
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                        &lost);
    return lost == FALSE;
}

std::vector<std::string> PcmDirectories(const uint8_t* work) {
    std::vector<std::string> dirs;
    for (const char(&entry)[sizeof HostWorkArea::pcmDirectories[0]] : reinterpret_cast<const HostWorkArea*>(work)->pcmDirectories) {
        if (entry[0] == '\0') break;
        dirs.push_back(FromAnsi(std::string(entry, strnlen(entry, sizeof entry))));
    }
    return dirs;
}

const char* KindName(int32_t kind) {
    switch (kind) {
    case kKindTarq: return "TARQ";
    case kKindLineMarker: return "line-marker";
    case kKindNone: return "none";
    default: return "unknown";
    }
}

// Counts the host's ticks over seconds of silent rendering.
CheckLine Render(HostDriver& driver, double seconds) {
    constexpr int32_t kRate = 44100;
    constexpr int32_t kBlock = 1024;
    static StereoFrame16 frames[kBlock];
    driver.start();
    uint8_t* work = driver.getworks();
    if (work == nullptr) return {false, "ticks: the host handed out no work area after start"};
    int32_t last = TickCounter(work);
    int64_t ticks = 0;
    const int64_t total = static_cast<int64_t>(seconds * kRate);
    for (int64_t done = 0; done < total; done += kBlock) {
        driver.getpcmdata(frames, kBlock);
        work = driver.getworks();
        if (work == nullptr) break;
        const int32_t now = TickCounter(work);
        // The counter is only ever compared, and it may wrap.
        ticks += static_cast<uint32_t>(now - last);
        last = now;
    }
    driver.stop();
    const double perSecond = static_cast<double>(ticks) / seconds;
    char text[160];
    if (ticks == 0) {
        std::snprintf(text, sizeof text, "ticks: the host's tick counter did not move in %.1f s of rendering", seconds);
        return {false, text};
    }
    std::snprintf(text, sizeof text, "ticks: the counter advances, %.1f ticks per second", perSecond);
    return {true, text};
}

void SongLines(HostDriver& driver, const std::string& song, double seconds, CheckReport& report) {
    std::vector<uint8_t> bytes;
    std::string error;
    if (SystemFiles()->Read(song, bytes, error) != ReadResult::ok || bytes.size() > 0x7FFFFFFF) {
        report.lines.push_back({false, "song: cannot read " + song + (error.empty() ? "" : " (" + error + ")")});
        return;
    }
    driver.setpcmrate(44100);
    const int32_t code = driver.load2(bytes.data(), static_cast<int32_t>(bytes.size()));
    if (!WINFMP_LOAD_TAKEN(code) && code != kLoadBankNotFound) {
        report.lines.push_back({false, "song: the host refused it (code " + std::to_string(code) + ")"});
        return;
    }
    report.lines.push_back({true, "song: the host took it"});

    char name[64] = {};
    const int32_t named = driver.fgetdefinedppzfilename(reinterpret_cast<HostValue>(name), 0, 0);
    name[sizeof name - 1] = '\0';
    if (named != 0 || name[0] == '\0') {
        report.lines.push_back({code != kLoadBankNotFound, "bank: the song names no PCM bank"});
    } else if (code == kLoadBankNotFound) {
        report.lines.push_back({false, std::string("bank: ") + name + " was found in none of the PCM directories"});
    } else {
        report.lines.push_back({true, std::string("bank: ") + name + " found"});
    }

    void* info = nullptr;
    if (driver.QueryInterface(&kExtensionInfoId, &info) != kResultOk || info == nullptr) {
        report.lines.push_back({false, "extension driver: the driver object does not answer ExtensionInfo"});
    } else {
        auto* extension = static_cast<ExtensionInfo*>(info);
        const int32_t kind = extension->getdetectedkind();
        // Only a complete load chooses a driver: without its bank the song
        // keeps the choice of the last one (none in this fresh object).
        report.lines.push_back({true, code == kLoadBankNotFound
                                          ? std::string("extension driver: none chosen, as the load is incomplete "
                                                        "without its bank")
                                          : std::string("extension driver: ") + KindName(kind) + " (kind " +
                                                std::to_string(kind) + ")"});
        extension->Release();
    }
    report.lines.push_back(Render(driver, seconds));
}

}  // namespace

CheckReport Check(const std::string& dir, const CheckOptions& options) {
    CheckReport report;
    auto files = SystemFiles();
    if (!files->IsFolder(dir)) {
        report.lines.push_back({false, "not a folder: " + dir});
        return report;
    }
    const FileReport library = IdentifyFile(*files, JoinPath(dir, kLibraryName));
    if (library.id.kind != FileKind::ours || !library.error.empty()) {
        report.lines.push_back({false, "WinFMP.dll: not WinFMP here (run winfmp-setup status)"});
        return report;
    }
    report.lines.push_back({true, "WinFMP.dll: WinFMP " + library.id.release});

    std::vector<uint8_t> hostBytes;
    std::string error;
    const ReadResult read = files->Read(JoinPath(dir, kHostName), hostBytes, error);
    std::vector<std::string> missing;
    std::string reason;
    if (read == ReadResult::absent) {
        report.lines.push_back({false, "host: there is no WinFMP_Org.dll"});
        return report;
    }
    if (read == ReadResult::failed) {
        report.lines.push_back({false, "host: WinFMP_Org.dll cannot be read (" + error + ")"});
        return report;
    }
    if (Identify(hostBytes).kind == FileKind::ours) {
        report.lines.push_back({false, "host: WinFMP_Org.dll is WinFMP itself, not a host"});
        return report;
    }
    if (!MissingHostNames(hostBytes, missing, reason)) {
        report.lines.push_back({false, "host: WinFMP_Org.dll is not a library (" + reason + ")"});
        return report;
    }
    if (missing.empty()) {
        report.lines.push_back({true, "host exports: all 57 names"});
    } else {
        report.lines.push_back(
            {false, "host exports: WinFMP_Org.dll lacks " + ShortList(missing, missing.size())});
    }

    HMODULE module = LoadFrom(dir, kLibraryName);
    if (module == nullptr) {
        const DWORD code = GetLastError();
        std::string why = "load: WinFMP.dll did not attach to the host (error " + std::to_string(code) + ")";
        if (!AnsiCanSpell(FullPath(ToWide(dir)))) {
            why += "; the folder's path has characters outside the system's ANSI code page, through which the "
                   "library finds its own file and the host: use a folder whose path the code page can spell";
        }
        report.lines.push_back({false, why});
        // What the host itself says of its interface version.
        HMODULE host = LoadFrom(dir, kHostName);
        auto version = host ? Entry<WinfmpProc_fmp_getinterfaceversion>(host, "fmp_getinterfaceversion") : nullptr;
        if (version != nullptr) {
            const int32_t v = version();
            report.lines.push_back({v == 10, "interface version: " + std::to_string(v) + (v == 10 ? "" : " (WinFMP needs 10)")});
        } else {
            report.lines.push_back({false, "interface version: the host has no fmp_getinterfaceversion"});
        }
        if (host != nullptr) FreeLibrary(host);
        return report;
    }

    const std::string expected = FullPath(ToWide(JoinPath(dir, kHostName)));
    const std::string loaded = LoadedHostPath();
    report.lines.push_back({SamePath(expected, loaded),
                            loaded.empty() ? "host loaded: none" : "host loaded: " + loaded});

    auto interfaceVersion = Entry<WinfmpProc_fmp_getinterfaceversion>(module, "fmp_getinterfaceversion");
    auto create = Entry<WinfmpProc_fmp_CoCreateInstance>(module, "fmp_CoCreateInstance");
    if (interfaceVersion == nullptr || create == nullptr) {
        report.lines.push_back({false, "WinFMP.dll lacks its own exports"});
        FreeLibrary(module);
        return report;
    }
    const int32_t version = interfaceVersion();
    report.lines.push_back({version == 10, "interface version: " + std::to_string(version) +
                                               (version == 10 ? "" : " (WinFMP needs 10)")});

    void* object = nullptr;
    const int32_t made = create(&kHostDriverClassId, nullptr, 7, &kHostDriverId, &object);
    if (made < 0 || object == nullptr) {
        report.lines.push_back({false, "driver object: the host's factory failed (" + Hex(static_cast<uint32_t>(made)) + ")"});
        FreeLibrary(module);
        return report;
    }
    auto* driver = static_cast<HostDriver*>(object);
    const bool ready = driver->init(0);
    uint8_t* work = driver->getworks();
    if (!ready || work == nullptr) {
        report.lines.push_back({false, std::string("driver object: made, but ") +
                                           (!ready ? "init gave false" : "it hands out no work area")});
    } else {
        report.lines.push_back({true, "driver object: made, init gave true, work area handed out"});
        for (const std::string& d : options.pcmDirs) {
            // The host keeps the text it is given; ANSI, as the host's own calls are.
            const std::string ansi = ToAnsi(d);
            if (!driver->setpcmdir(reinterpret_cast<HostValue>(ansi.c_str()))) {
                report.lines.push_back({false, "PCM directory: the host did not take " + d});
            }
        }
        const std::vector<std::string> dirs = PcmDirectories(work);
        std::string list;
        for (const std::string& d : dirs) list += (list.empty() ? "" : "; ") + d;
        report.lines.push_back(
            {true, "PCM directories: " + (dirs.empty() ? std::string("none listed") : list)});
        if (!options.song.empty()) SongLines(*driver, options.song, options.seconds, report);
    }
    driver->Release();
    FreeLibrary(module);
    return report;
}

}  // namespace winfmp::setup
