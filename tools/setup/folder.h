// A player's folder as winfmp-setup sees it: what WinFMP.dll and
// WinFMP_Org.dll are (by their contents), the one-line state that status
// reports, and the install and uninstall steps. Every step is a single
// create or rename, ordered so that a failure at any of them leaves the
// folder as it was, or half-installed, which status names and both install
// and uninstall complete. A host file is only ever renamed, never written,
// replaced or removed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "setup/identify.h"
#include "setup/setup_files.h"

namespace winfmp::setup {

inline constexpr char kLibraryName[] = "WinFMP.dll";
inline constexpr char kHostName[] = "WinFMP_Org.dll";
// Our own scratch names: a new copy before it goes in, ours on its way out.
// Neither is a name a host or a user's backup would have.
inline constexpr char kIncomingName[] = "WinFMP.dll.winfmp-setup-new";
inline constexpr char kOutgoingName[] = "WinFMP.dll.winfmp-setup-old";

// The folder states and the exit codes of status (and of a refused command).
enum class FolderState : int {
    installed = 0,         // ours in front of the host, of this release
    installedOther = 3,    // ours in front of the host, another release
    notInstalled = 4,      // the host alone under WinFMP.dll
    halfInstalled = 5,     // the host already renamed, ours not yet there
    noHost = 6,            // neither file is a host (installed twice by hand, or never a player folder)
    unknownFiles = 7,      // a file is neither ours nor a host, or cannot be read
    twoHosts = 8,          // both files are hosts: which is the original cannot be told
};
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // a command could not complete; status says where the folder is
inline constexpr int kExitUsage = 2;

struct FileReport {
    Identity id;
    std::string error;  // why it could not be read
};

struct Survey {
    FolderState state = FolderState::noHost;
    FileReport library;  // WinFMP.dll
    FileReport host;     // WinFMP_Org.dll
    std::vector<uint8_t> libraryBytes;
    std::string line;    // what status prints
};

// What DIR holds now.
Survey SurveyFolder(SetupFiles& files, const std::string& dir);

struct Outcome {
    int exitCode = kExitOk;
    std::string line;  // one line for the user
};

Outcome Status(SetupFiles& files, const std::string& dir);
// ours: the bytes of the library to install (checked to carry our mark).
Outcome Install(SetupFiles& files, const std::string& dir, const std::vector<uint8_t>& ours);
Outcome Uninstall(SetupFiles& files, const std::string& dir);

// What the file at path is.
FileReport IdentifyFile(SetupFiles& files, const std::string& path, std::vector<uint8_t>* bytes = nullptr);

}  // namespace winfmp::setup
