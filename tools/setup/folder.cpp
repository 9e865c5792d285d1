/*
 * Sorts the two library files of a folder into kinds and moves the folder from one state to
 * another. SurveyFolder identifies both files and folds the pair into a single state with its line
 * of text; Status reports that, while Install and Uninstall take a fresh survey and switch on the
 * state to choose their steps. Preparation comes first: a scratch name is cleared, and a new copy
 * is written and read back, before a live name changes. When a later step fails, earlier renames
 * are undone where possible, and the line says how the folder was left.
 */
#include "setup/folder.h"

#include "winfmp_release.h"

namespace winfmp::setup {

namespace {

std::string Ours(const Identity& id) { return "WinFMP " + id.release; }

std::string Describe(const char* name, const FileReport& file) {
    const std::string n(name);
    // The error is tested before the kind because a failed read also carries FileKind::unknown,
    // but with no reason to print.
    if (!file.error.empty()) return n + " cannot be read (" + file.error + ")";
    switch (file.id.kind) {
    case FileKind::absent: return n + " is missing";
    case FileKind::ours: return n + " is " + Ours(file.id);
    case FileKind::host: return n + " is a host library";
    case FileKind::unknown: break;
    }
    return n + " is neither WinFMP nor a host (" + file.id.reason + ")";
}

// A file with an error matches no kind, not even unknown, though IdentifyFile gives it that kind.
// Tests for unreadable or unknown files must therefore look at error as well.
bool Is(const FileReport& f, FileKind kind) { return f.error.empty() && f.id.kind == kind; }

Outcome Done(int code, std::string line) { return Outcome{code, std::move(line)}; }

// The state's number becomes the exit code. Both callers reach this for noHost, unknownFiles and
// twoHosts, so a refusal exits with 6, 7 or 8 and stays distinct from kExitFailed.
Outcome Refuse(const Survey& s) { return Done(static_cast<int>(s.state), "refused, nothing changed: " + s.line); }

// Removes a copy of ours that an interrupted run left under one of our
// scratch names; a file there that is not ours stays, and stops the command.
bool ClearLeftover(SetupFiles& files, const std::string& dir, const char* name, std::string& why) {
    const std::string path = JoinPath(dir, name);
    const FileReport left = IdentifyFile(files, path);
    if (Is(left, FileKind::absent)) return true;
    if (!Is(left, FileKind::ours)) {
        why = std::string(name) + " is in the way and is not WinFMP";
        return false;
    }
    if (files.Remove(path, why)) return true;
    why = "cannot remove the leftover " + std::string(name) + ": " + why;
    return false;
}

// Writes the library to install under our scratch name, after clearing a
// leftover copy of ours from an interrupted run; never touches another file.
bool PrepareIncoming(SetupFiles& files, const std::string& dir, const std::vector<uint8_t>& ours, std::string& why) {
    const std::string path = JoinPath(dir, kIncomingName);
    // WriteNew fails on an existing path, so a copy left by an earlier run has to go first.
    if (!ClearLeftover(files, dir, kIncomingName, why)) return false;
    if (!files.WriteNew(path, ours, why)) {
        why = "cannot write " + std::string(kIncomingName) + ": " + why;
        return false;
    }
    // What is on disk is what goes in: a short write of a full disk shows here.
    std::vector<uint8_t> back;
    std::string error;
    if (files.Read(path, back, error) != ReadResult::ok || back != ours) {
        files.Remove(path, error);
        why = "the copy written as " + std::string(kIncomingName) + " does not read back whole";
        return false;
    }
    return true;
}

}  // namespace

// Turns the read result into a kind. Absent and failed return early with keep untouched; after a
// good read the bytes are identified first and then moved into keep, because Identify still needs
// them.
FileReport IdentifyFile(SetupFiles& files, const std::string& path, std::vector<uint8_t>* keep) {
    FileReport report;
    std::vector<uint8_t> bytes;
    switch (files.Read(path, bytes, report.error)) {
    case ReadResult::absent: report.id.kind = FileKind::absent; return report;
    case ReadResult::failed: report.id.kind = FileKind::unknown; return report;
    case ReadResult::ok: break;
    }
    report.error.clear();
    report.id = Identify(bytes);
    if (keep != nullptr) *keep = std::move(bytes);
    return report;
}

// Each branch relies on the ones before it. Once the first has taken the unreadable and unknown
// files, each file is absent, ours or a host, which leaves nine pairs for the rest of the chain.
Survey SurveyFolder(SetupFiles& files, const std::string& dir) {
    Survey s;
    s.library = IdentifyFile(files, JoinPath(dir, kLibraryName), &s.libraryBytes);
    s.host = IdentifyFile(files, JoinPath(dir, kHostName));
    const FileReport& lib = s.library;
    const FileReport& org = s.host;

    if (Is(lib, FileKind::unknown) || !lib.error.empty() || Is(org, FileKind::unknown) || !org.error.empty()) {
        s.state = FolderState::unknownFiles;
        std::string what;
        if (Is(lib, FileKind::unknown) || !lib.error.empty()) what = Describe(kLibraryName, lib);
        if (Is(org, FileKind::unknown) || !org.error.empty()) {
            what += (what.empty() ? "" : "; ") + Describe(kHostName, org);
        }
        s.line = "unknown files: " + what;
    } else if (Is(lib, FileKind::host) && Is(org, FileKind::host)) {
        s.state = FolderState::twoHosts;
        s.line = "two hosts: WinFMP.dll and WinFMP_Org.dll are both host libraries; which is the player's own "
                 "cannot be told";
    } else if (Is(lib, FileKind::ours) && Is(org, FileKind::host)) {
        // The release text must match exactly. The two states differ in the report and the exit
        // code of status; Install and Uninstall handle them alike.
        if (lib.id.release == WINFMP_RELEASE_VERSION) {
            s.state = FolderState::installed;
            s.line = "installed: WinFMP.dll is " + Ours(lib.id) + ", in front of the host WinFMP_Org.dll";
        } else {
            s.state = FolderState::installedOther;
            s.line = "installed, another release: WinFMP.dll is " + Ours(lib.id) +
                     " (this winfmp-setup installs " WINFMP_RELEASE_VERSION "), in front of the host WinFMP_Org.dll";
        }
    } else if (Is(lib, FileKind::host) && Is(org, FileKind::absent)) {
        s.state = FolderState::notInstalled;
        s.line = "not installed: WinFMP.dll is the host library";
    } else if (Is(lib, FileKind::absent) && Is(org, FileKind::host)) {
        // Install leaves this state if it stops after renaming the host, and Uninstall if it stops
        // after moving ours aside.
        s.state = FolderState::halfInstalled;
        s.line = "half-installed: the host is already WinFMP_Org.dll and WinFMP.dll is missing; install or "
                 "uninstall completes it";
    } else if (Is(lib, FileKind::host) && Is(org, FileKind::ours)) {
        // The names are swapped round: nothing here is safe to guess.
        s.state = FolderState::unknownFiles;
        s.line = "unknown files: WinFMP_Org.dll is " + Ours(org.id) + ", not a host, and WinFMP.dll is a host";
    } else {
        // Four pairs are left: ours with ours, absent with absent, and ours with absent either way
        // round. None holds a host, so there is nothing to install in front of or to restore.
        s.state = FolderState::noHost;
        if (Is(lib, FileKind::ours) && Is(org, FileKind::ours)) {
            s.line = "no host: WinFMP.dll and WinFMP_Org.dll are both WinFMP (installed twice by hand?); the original "
                     "host is gone: put it back as WinFMP_Org.dll from a backup or the player's installer";
        } else if (Is(lib, FileKind::absent) && Is(org, FileKind::absent)) {
            s.line = "no host: there is neither WinFMP.dll nor WinFMP_Org.dll here";
        } else {
            s.line = "no host: " + Describe(kLibraryName, lib) + " and " + Describe(kHostName, org);
        }
    }
    return s;
}

Outcome Status(SetupFiles& files, const std::string& dir) {
    // Files in a folder that does not exist read as absent, so without this test a mistyped path
    // would be reported as noHost.
    if (!files.IsFolder(dir)) return Done(kExitFailed, "not a folder: " + dir);
    const Survey s = SurveyFolder(files, dir);
    return Done(static_cast<int>(s.state), s.line);
}

Outcome Install(SetupFiles& files, const std::string& dir, const std::vector<uint8_t>& ours) {
    const Identity mine = Identify(ours);
    // A library without the mark would not be seen as ours by later surveys, and Uninstall would
    // then refuse to take it out.
    if (mine.kind != FileKind::ours) return Done(kExitFailed, "the library to install is not WinFMP (it carries no mark)");
    if (!files.IsFolder(dir)) return Done(kExitFailed, "not a folder: " + dir);
    const Survey s = SurveyFolder(files, dir);
    const std::string library = JoinPath(dir, kLibraryName);
    const std::string host = JoinPath(dir, kHostName);
    const std::string incoming = JoinPath(dir, kIncomingName);
    // why holds the failure to report; ignored takes the reasons of clean-up steps so that they do
    // not overwrite it.
    std::string why, ignored;

    switch (s.state) {
    case FolderState::installed:
    case FolderState::installedOther: {
        // Whole contents are compared, not releases, so a different build of the same release is
        // still put in.
        if (s.libraryBytes == ours) return Done(kExitOk, "already installed: " + Ours(mine) + "; nothing changed");
        if (!PrepareIncoming(files, dir, ours, why)) return Done(kExitFailed, why + "; nothing changed");
        // Ours is the one file replaced, and only while it is still ours.
        if (!Is(IdentifyFile(files, library), FileKind::ours)) {
            files.Remove(incoming, ignored);
            return Done(kExitFailed, "WinFMP.dll changed while installing; nothing changed");
        }
        // Replace is used because WinFMP.dll exists and Rename would fail on it. The host is
        // already WinFMP_Org.dll and takes no part.
        if (!files.Replace(incoming, library, why)) {
            files.Remove(incoming, ignored);
            return Done(kExitFailed, "cannot replace WinFMP.dll (is a player running?): " + why + "; nothing changed");
        }
        return Done(kExitOk, "replaced " + Ours(s.library.id) + " with " + Ours(mine) + " in WinFMP.dll");
    }
    case FolderState::notInstalled: {
        // The copy is complete on disk before the host moves, so a full disk is met while the live
        // files are still untouched.
        if (!PrepareIncoming(files, dir, ours, why)) return Done(kExitFailed, why + "; nothing changed");
        if (!files.Rename(library, host, why)) {
            files.Remove(incoming, ignored);
            return Done(kExitFailed,
                        "cannot rename the host to WinFMP_Org.dll (is a player running?): " + why + "; nothing changed");
        }
        if (!files.Rename(incoming, library, why)) {
            // The host goes back under its own name first. If that fails too, WinFMP.dll is absent
            // and WinFMP_Org.dll is the host, which the next survey reports as halfInstalled.
            const bool back = files.Rename(host, library, ignored);
            files.Remove(incoming, ignored);
            if (back) return Done(kExitFailed, "cannot put WinFMP.dll in place: " + why + "; nothing changed");
            return Done(kExitFailed, "cannot put WinFMP.dll in place: " + why +
                                         "; the folder is half-installed: run install or uninstall again");
        }
        return Done(kExitOk, "installed " + Ours(mine) + ": the host is now WinFMP_Org.dll");
    }
    case FolderState::halfInstalled: {
        if (!PrepareIncoming(files, dir, ours, why)) return Done(kExitFailed, why + "; the folder is still half-installed");
        if (!files.Rename(incoming, library, why)) {
            files.Remove(incoming, ignored);
            return Done(kExitFailed, "cannot put WinFMP.dll in place: " + why + "; the folder is still half-installed");
        }
        return Done(kExitOk, "installed " + Ours(mine) + ": the host was already WinFMP_Org.dll");
    }
    default: return Refuse(s);
    }
}

Outcome Uninstall(SetupFiles& files, const std::string& dir) {
    if (!files.IsFolder(dir)) return Done(kExitFailed, "not a folder: " + dir);
    const Survey s = SurveyFolder(files, dir);
    const std::string library = JoinPath(dir, kLibraryName);
    const std::string host = JoinPath(dir, kHostName);
    const std::string outgoing = JoinPath(dir, kOutgoingName);
    std::string why, ignored;

    switch (s.state) {
    case FolderState::notInstalled: return Done(kExitOk, "not installed: WinFMP.dll is the host; nothing changed");
    case FolderState::halfInstalled:
        if (!files.Rename(host, library, why)) {
            return Done(kExitFailed, "cannot rename WinFMP_Org.dll back to WinFMP.dll: " + why +
                                         "; the folder is still half-installed");
        }
        return Done(kExitOk, "uninstalled: WinFMP.dll is the host again");
    case FolderState::installed:
    case FolderState::installedOther: {
        // The outgoing name must be free, or the rename below would fail on it.
        if (!ClearLeftover(files, dir, kOutgoingName, why)) return Done(kExitFailed, why + "; nothing changed");
        // Ours steps aside first, so that the host's rename never meets a file.
        if (!files.Rename(library, outgoing, why)) {
            return Done(kExitFailed, "cannot move WinFMP.dll aside (is a player running?): " + why + "; nothing changed");
        }
        if (!files.Rename(host, library, why)) {
            // Putting ours back restores the installed folder. Otherwise WinFMP.dll is missing
            // while the host is still WinFMP_Org.dll, and a second Uninstall takes the one-rename
            // path of halfInstalled.
            if (files.Rename(outgoing, library, ignored)) {
                return Done(kExitFailed, "cannot rename WinFMP_Org.dll back: " + why + "; nothing changed");
            }
            return Done(kExitFailed, "cannot rename WinFMP_Org.dll back: " + why +
                                         "; the folder is half-installed: run uninstall again");
        }
        // The host is back by now, so a copy that cannot be deleted still counts as success. A
        // later Uninstall from an installed state clears it through ClearLeftover.
        if (!files.Remove(outgoing, why)) {
            return Done(kExitOk, "uninstalled: WinFMP.dll is the host again; our old copy stays as " +
                                     std::string(kOutgoingName) + " (" + why + "), safe to delete");
        }
        return Done(kExitOk, "uninstalled: WinFMP.dll is the host again");
    }
    default: return Refuse(s);
    }
}

}  // namespace winfmp::setup
