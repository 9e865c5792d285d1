// check on Windows: WinFMP.dll loaded from the player's folder through the
// programs' Library helper, and its driver object used through the public
// header alone, as a player would.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <winfmp/winfmp.h>

#include "common/files.h"
#include "common/library.h"
#include "common/program.h"
#include "setup/check.h"
#include "setup/folder.h"

namespace winfmp::setup {

namespace {

// ---- The report.

std::string Hex(uint32_t value) {
    // Ten characters and the terminator fit easily: a negative result code such as -2147467262
    // reads 0x80004002.
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
    return text;
}

// Copies the bytes out instead of casting the pointer, because the work area carries no alignment
// promise.
int32_t TickCounter(const uint8_t* work) {
    int32_t value = 0;
    std::memcpy(&value, work + offsetof(HostWorkArea, tickCounter), sizeof value);
    return value;
}

// The list ends at the first empty entry. An entry may fill its slot without a terminator, so
// strnlen keeps the read inside it.
std::vector<std::string> PcmDirectories(const uint8_t* work) {
    std::vector<std::string> dirs;
    for (const char(&entry)[sizeof HostWorkArea::pcmDirectories[0]] : reinterpret_cast<const HostWorkArea*>(work)->pcmDirectories) {
        if (entry[0] == '\0') break;
        // The host's strings are in the system's ANSI code page.
        dirs.push_back(tools::SystemCodePageToUtf8(std::string(entry, strnlen(entry, sizeof entry))));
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
    // This must stay the rate that SongLines gives the driver: it turns seconds into frames, and
    // the ticks per second come out wrong if the two differ.
    constexpr int32_t kRate = 44100;
    constexpr int32_t kBlock = 1024;
    // Static storage keeps the block off the stack; the samples are overwritten by each call and
    // never looked at.
    static StereoFrame16 frames[kBlock];
    driver.start();
    // The work area is asked for again after start and after each block, so no read relies on an
    // earlier pointer.
    uint8_t* work = driver.getworks();
    if (work == nullptr) return {false, "ticks: the host handed out no work area after start"};
    int32_t last = TickCounter(work);
    int64_t ticks = 0;
    const int64_t total = static_cast<int64_t>(seconds * kRate);
    // Rendering goes by whole blocks: 3.0 seconds are 132300 frames, which takes 130 blocks or
    // 133120 frames.
    for (int64_t done = 0; done < total; done += kBlock) {
        driver.getpcmdata(frames, kBlock);
        work = driver.getworks();
        // Leaving the loop here still reaches stop, and the ticks counted so far are reported.
        if (work == nullptr) break;
        const int32_t now = TickCounter(work);
        // The counter is only ever compared, and it may wrap.
        ticks += static_cast<uint32_t>(now - last);
        last = now;
    }
    driver.stop();
    const double perSecond = static_cast<double>(ticks) / seconds;
    char text[160];
    // One tick is enough for the line to hold. The rate is printed for the reader and not judged.
    if (ticks == 0) {
        std::snprintf(text, sizeof text, "ticks: the host's tick counter did not move in %.1f s of rendering", seconds);
        return {false, text};
    }
    std::snprintf(text, sizeof text, "ticks: the counter advances, %.1f ticks per second", perSecond);
    return {true, text};
}

// Adds the lines for the song, the bank, the extension driver and the ticks, in that order. An
// unreadable or refused song ends it early, while a missing bank does not: the song is rendered
// all the same.
void SongLines(HostDriver& driver, const std::string& song, double seconds, CheckReport& report) {
    std::vector<uint8_t> bytes;
    std::string error;
    // load2 takes its length as an int32_t, so a larger file would arrive with a negative size.
    // For such a file error is empty and the line leaves out the bracketed reason.
    if (SystemFiles()->Read(song, bytes, error) != ReadResult::ok || bytes.size() > 0x7FFFFFFF) {
        report.lines.push_back({false, "song: cannot read " + song + (error.empty() ? "" : " (" + error + ")")});
        return;
    }
    driver.setpcmrate(44100);
    const int32_t code = driver.load2(bytes.data(), static_cast<int32_t>(bytes.size()));
    // A missing bank is let through here so that the bank line below can name the file.
    if (!WINFMP_LOAD_TAKEN(code) && code != kLoadBankNotFound) {
        report.lines.push_back({false, "song: the host refused it (code " + std::to_string(code) + ")"});
        return;
    }
    report.lines.push_back({true, "song: the host took it"});

    char name[64] = {};
    const int32_t named = driver.fgetdefinedppzfilename(reinterpret_cast<HostValue>(name), 0, 0);
    // Ends the text whatever the host wrote, since the name is used as a C string from here on.
    name[sizeof name - 1] = '\0';
    if (named != 0 || name[0] == '\0') {
        // A song without a bank is fine, unless load2 said that a bank was not found: then the two
        // answers contradict each other and the line fails.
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
        // QueryInterface handed out a reference of its own, which is given back here; the driver
        // keeps the caller's.
        extension->Release();
    }
    report.lines.push_back(Render(driver, seconds));
}

}  // namespace

// Works from the outside in: the files are examined as bytes, then the library is loaded, then its
// driver object is used. A failure that leaves nothing for the next stage to work on returns at
// once with the lines so far; others add a failing line and go on.
CheckReport Check(const std::string& dir, const CheckOptions& options) {
    CheckReport report;
    auto files = SystemFiles();
    if (!files->IsFolder(dir)) {
        report.lines.push_back({false, "not a folder: " + dir});
        return report;
    }
    // Identified from the file before anything is loaded, so another library of that name is
    // reported and its code is not run.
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
    // Tested before the exports, so that the report names this cause instead of judging the names
    // in the file.
    if (Identify(hostBytes).kind == FileKind::ours) {
        report.lines.push_back({false, "host: WinFMP_Org.dll is WinFMP itself, not a host"});
        return report;
    }
    // False means that the file could not be taken as a library, with the reason. Names that are
    // merely lacking come back in missing with a true result.
    if (!MissingHostNames(hostBytes, missing, reason)) {
        report.lines.push_back({false, "host: WinFMP_Org.dll is not a library (" + reason + ")"});
        return report;
    }
    if (missing.empty()) {
        report.lines.push_back({true, "host exports: all 57 names"});
    } else {
        // Does not return: the load is still tried, and its outcome gets a line of its own.
        report.lines.push_back(
            {false, "host exports: WinFMP_Org.dll lacks " + ShortList(missing, missing.size())});
    }

    tools::Library ours;
    // The folder first on the search path too, so that a host that
    // WinFMP.dll finds by bare name is this folder's.
    if (!ours.OpenFromFolder(dir, kLibraryName)) {
        // Fetched before any other call, as later system calls may replace the error code.
        const uint32_t code = tools::SystemErrorCode();
        std::string why = "load: WinFMP.dll did not attach to the host (error " + std::to_string(code) + ")";
        // The library finds its own file and the host through the code-page
        // calls, as players of its kind do.
        if (!tools::SystemCodePageCanSpell(tools::FullPath(dir))) {
            why += "; the folder's path has characters outside the system's ANSI code page, through which the "
                   "library finds its own file and the host: use a folder whose path the code page can spell";
        }
        report.lines.push_back({false, why});
        // What the host itself says of its interface version.
        tools::Library host;
        host.OpenFromFolder(dir, kHostName);
        // The host is asked directly, because WinFMP.dll is not there to pass the question on. A
        // host that answers 9 gives a failing line that names the version needed.
        auto version = host.Entry<WinfmpProc_fmp_getinterfaceversion>("fmp_getinterfaceversion");
        if (version != nullptr) {
            const int32_t v = version();
            report.lines.push_back({v == 10, "interface version: " + std::to_string(v) + (v == 10 ? "" : " (WinFMP needs 10)")});
        } else {
            report.lines.push_back({false, "interface version: the host has no fmp_getinterfaceversion"});
        }
        return report;
    }

    // The very file beside it, by identity, however the loader spelled it.
    const std::string loaded = tools::LoadedModulePath(kHostName);
    // A mismatch does not end the check; the lines after it then describe the host that was really
    // loaded.
    report.lines.push_back({tools::SameFile(JoinPath(dir, kHostName), loaded),
                            loaded.empty() ? "host loaded: none" : "host loaded: " + loaded});

    auto interfaceVersion = ours.Entry<WinfmpProc_fmp_getinterfaceversion>("fmp_getinterfaceversion");
    auto create = ours.Entry<WinfmpProc_fmp_CoCreateInstance>("fmp_CoCreateInstance");
    if (interfaceVersion == nullptr || create == nullptr) {
        report.lines.push_back({false, "WinFMP.dll lacks its own exports"});
        return report;
    }
    const int32_t version = interfaceVersion();
    report.lines.push_back({version == 10, "interface version: " + std::to_string(version) +
                                               (version == 10 ? "" : " (WinFMP needs 10)")});

    void* object = nullptr;
    const int32_t made = create(&kHostDriverClassId, nullptr, 7, &kHostDriverId, &object);
    // Result codes follow COM, where a negative value is a failure. The pointer is tested as well,
    // since it is used right after.
    if (made < 0 || object == nullptr) {
        report.lines.push_back({false, "driver object: the host's factory failed (" + Hex(static_cast<uint32_t>(made)) + ")"});
        return report;
    }
    auto* driver = static_cast<HostDriver*>(object);
    const bool ready = driver->init(0);
    uint8_t* work = driver->getworks();
    if (!ready || work == nullptr) {
        // When both conditions fail, the line names init, the earlier step.
        report.lines.push_back({false, std::string("driver object: made, but ") +
                                           (!ready ? "init gave false" : "it hands out no work area")});
    } else {
        report.lines.push_back({true, "driver object: made, init gave true, work area handed out"});
        // The directories are given before the song is loaded, because the host looks for its bank
        // in them. One that is refused adds a failing line and the next is still tried.
        for (const std::string& d : options.pcmDirs) {
            // The host keeps the text it is given, in the system's code page
            // as its own calls are, and the same bytes that fmpplay gives it.
            std::string ansi, error;
            if (!tools::SystemCodePagePath(d, ansi, error)) {
                report.lines.push_back({false, "PCM directory: " + error});
            } else if (!driver->setpcmdir(reinterpret_cast<HostValue>(ansi.c_str()))) {
                report.lines.push_back({false, "PCM directory: the host did not take " + d});
            }
        }
        // Read back from the work area and not from the options, so the line shows what the host
        // itself lists. An empty list is no failure.
        const std::vector<std::string> dirs = PcmDirectories(work);
        std::string list;
        for (const std::string& d : dirs) list += (list.empty() ? "" : "; ") + d;
        report.lines.push_back(
            {true, "PCM directories: " + (dirs.empty() ? std::string("none listed") : list)});
        if (!options.song.empty()) SongLines(*driver, options.song, options.seconds, report);
    }
    // Reached on both branches above. It must come before ours goes out of scope, as that unloads
    // the library that holds the driver's code.
    driver->Release();
    return report;
}

}  // namespace winfmp::setup
