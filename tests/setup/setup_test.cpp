// winfmp-setup under Wine: the folder states a user's player folder can be
// in, each command run on each, with the SHA-256 of every file in the folder
// before and after; the failures that can strike in the middle (a file held
// open, a read-only folder, a step that fails at any point); the program
// itself with a Japanese folder name; and check against the substitute host
// and against hosts that lack what WinFMP relies on.
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/files.h"
#include "common/program.h"
#include "song/song_image.h"
#include "demo/demo_banks.h"
#include "setup/check.h"
#include "setup/folder.h"
#include "setup/setup_main.h"
#include "sha256.h"
#include "song/song_compiler.h"
#include "winfmp_release.h"

namespace winfmp::test {
namespace {

using setup::FolderState;
using setup::Outcome;
using setup::SetupFiles;

// The test root as Unix names it, needed because chattr runs outside Wine and knows no drive
// letters.
const std::string kRootUnix = WINFMP_SETUP_ROOT;
// The same directory as the Win32 calls name it. ReadOnly cuts this prefix off a folder and puts
// kRootUnix in its place, so the two must go on naming one directory.
const std::string kRoot = "Z:" WINFMP_SETUP_ROOT;

// The file by which the read-only test tells whether its folder is.
constexpr char kProbe[] = "read-only-probe";

// What a test file can hold, apart from the name it is given: a folder state pairs names with
// these, so the host's bytes can lie under our name and ours under the host's. Each value needs
// its case in Bytes.
enum class Content { host, ours, old, text, few, program, hostNoMaskon, hostNoGetlength };

// Reads through SystemFiles, as the commands themselves do. A failed read is recorded as a test
// failure with the path, but does not stop the caller, which goes on with whatever bytes came
// back.
std::vector<uint8_t> ReadWhole(const std::string& path) {
    std::vector<uint8_t> bytes;
    std::string error;
    const auto read = setup::SystemFiles()->Read(path, bytes, error);
    EXPECT_EQ(read, setup::ReadResult::ok) << path << ": " << error;
    return bytes;
}

// Loads a content on its first use and keeps it for the rest of the run, so the many rows that
// share a library read it from disk once. The reference stays good while other contents are added,
// because std::map does not move its elements on insertion.
const std::vector<uint8_t>& Bytes(Content c) {
    static std::map<Content, std::vector<uint8_t>> cache;
    auto found = cache.find(c);
    if (found != cache.end()) return found->second;
    std::vector<uint8_t> bytes;
    switch (c) {
    case Content::host: bytes = ReadWhole("Z:" WINFMP_SETUP_BIN "/WinFMP_Org.dll"); break;
    case Content::ours: bytes = ReadWhole("Z:" WINFMP_SETUP_BIN "/WinFMP.dll"); break;
    case Content::program: bytes = ReadWhole("Z:" WINFMP_SETUP_BIN "/winfmp-setup.exe"); break;
    case Content::old: bytes = ReadWhole("Z:" WINFMP_SETUP_OLD_OURS); break;
    case Content::few: bytes = ReadWhole("Z:" WINFMP_SETUP_FEW_EXPORTS); break;
    case Content::hostNoMaskon: bytes = ReadWhole("Z:" WINFMP_SETUP_HOST_NO_MASKON); break;
    case Content::hostNoGetlength:
        bytes = ReadWhole("Z:" WINFMP_SETUP_BIN "/host-variants/no_fmp_getlength/WinFMP_Org.dll");
        break;
    // The one content made here instead of read from a fixture: plain text, so it can stand for a
    // file that is neither WinFMP nor a host.
    case Content::text: {
        const std::string text = "a note the user kept here\r\n";
        bytes.assign(text.begin(), text.end());
        break;
    }
    }
    return cache[c] = bytes;
}

// File name -> content, and file name -> SHA-256.
using Folder = std::map<std::string, Content>;
using Hashes = std::map<std::string, std::string>;

constexpr char kLib[] = "WinFMP.dll";
constexpr char kOrg[] = "WinFMP_Org.dll";

// The folder states that more than one table starts from.
const Folder kFresh{{kLib, Content::host}};
// Our library has the name the player loads, and the host has moved to WinFMP_Org.dll. Install
// must end here from kFresh, kOlder and kHalf alike.
const Folder kInstalled{{kLib, Content::ours}, {kOrg, Content::host}};
const Folder kOlder{{kLib, Content::old}, {kOrg, Content::host}};
// What lies between kFresh and kInstalled: the host already renamed, nothing yet under WinFMP.dll.
// Install completes it forwards to kInstalled, uninstall backwards to kFresh.
const Folder kHalf{{kOrg, Content::host}};

// Gives the folder in the same form as Actual, so one comparison of the two maps catches a missing
// file, an extra file and a changed byte together.
Hashes Expected(const Folder& folder) {
    Hashes out;
    for (const auto& [name, content] : folder) out[name] = Sha256(Bytes(content));
    return out;
}

// Every file in dir, by its SHA-256.
Hashes Actual(const std::string& dir) {
    Hashes out;
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW(tools::ToWide(dir + "\\*").c_str(), &found);
    // A folder without files still lists its dot entries, so it goes through the loop and comes
    // out as an empty map, which equals Expected of an empty Folder. A search that cannot start
    // gives an empty map too.
    if (h == INVALID_HANDLE_VALUE) return out;
    do {
        // Passes over the dot entries and any subfolder; the comparison covers the files directly
        // in dir.
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
        const std::string name = tools::ToUtf8(found.cFileName);
        if (name == kProbe) continue;  // the read-only test's own
        out[name] = Sha256(ReadWhole(dir + "\\" + name));
    } while (FindNextFileW(h, &found) != 0);
    FindClose(h);
    return out;
}

// Empties the folder from the bottom up, because RemoveDirectoryW refuses a folder that still
// holds something. Results are not checked, so a folder that does not exist is no error, and
// MakeFolder can call this before every creation.
void RemoveTree(const std::string& dir) {
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW(tools::ToWide(dir + "\\*").c_str(), &found);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            // Both carry the directory attribute: without this skip the recursion would enter the
            // folder itself again, and its parent.
            if (name == L"." || name == L"..") continue;
            const std::string path = dir + "\\" + tools::ToUtf8(name);
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                RemoveTree(path);
            } else {
                // DeleteFileW refuses a file that has the read-only attribute, so the attributes
                // are reset first.
                SetFileAttributesW(tools::ToWide(path).c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(tools::ToWide(path).c_str());
            }
        } while (FindNextFileW(h, &found) != 0);
        // The search handle is closed before the folder is removed, since an open one can keep the
        // directory from going away.
        FindClose(h);
    }
    RemoveDirectoryW(tools::ToWide(dir).c_str());
}

// A fresh folder under the test root holding these files.
std::string MakeFolder(const std::string& name, const Folder& folder) {
    // Fails harmlessly when the root is already there; the result that counts is that of the last
    // level, checked below.
    CreateDirectoryW(tools::ToWide(kRoot).c_str(), nullptr);
    const std::string dir = kRoot + "\\" + name;
    // Clears what an earlier row or an interrupted run left under this name, so that the files
    // below are the folder's whole content.
    RemoveTree(dir);
    // Nested names (a Japanese folder inside another) are made level by level.
    size_t at = 0;
    // CreateDirectoryW makes one level at a time. For a name of the form a\b the search stops at
    // the backslash and makes root\a; the next search finds none, and the last level, root\a\b, is
    // left to the checked call after the loop.
    while ((at = name.find('\\', at + 1)) != std::string::npos) {
        CreateDirectoryW(tools::ToWide(kRoot + "\\" + name.substr(0, at)).c_str(), nullptr);
    }
    // Creation fails if the folder is still there, so anything RemoveTree could not delete shows
    // up here and not as a puzzling hash later.
    EXPECT_TRUE(CreateDirectoryW(tools::ToWide(dir).c_str(), nullptr)) << dir;
    for (const auto& [file, content] : folder) {
        std::string error;
        EXPECT_TRUE(setup::SystemFiles()->WriteNew(dir + "\\" + file, Bytes(content), error)) << error;
    }
    return dir;
}

enum class Command { status, install, uninstall };

// Takes the file layer as a parameter so that the same commands run on the real files or on
// FailingFiles. Install is handed the bytes of our library; it is not told where to find them.
Outcome RunCommand(SetupFiles& files, Command command, const std::string& dir) {
    switch (command) {
    case Command::status: return setup::Status(files, dir);
    case Command::install: return setup::Install(files, dir, Bytes(Content::ours));
    case Command::uninstall: return setup::Uninstall(files, dir);
    }
    // Reached by no enumerator, as each returns inside the switch; it gives the function a value
    // on every path.
    return {};
}

const char* Name(Command c) {
    return c == Command::status ? "status" : c == Command::install ? "install" : "uninstall";
}


// A folder state doubles as the exit code: status returns the state it found, and a refused
// install or uninstall returns the state that made it refuse. The tables therefore compare exit
// codes with states directly.
int Code(FolderState s) { return static_cast<int>(s); }

// ---- Every folder state under every command.

struct StateCase {
    const char* state;
    // Relative to the test root; it may contain a backslash, which MakeFolder turns into nested
    // folders. Rows can share a name because the folder is made anew for each.
    std::string folderName;
    Folder before;
    Command command;
    int exitCode;
    // The complete content expected afterwards. In the rows for status and for refusals it is the
    // same as before, which is how the table states that nothing was touched.
    Folder after;
    // A part of the outcome's line that must appear, not the whole line, so the wording around it
    // is free to change.
    const char* says;
};

// Built on each call from the shared states and a few used just here. Rows with exit code 0 under
// install or uninstall are run a second time by the test, so such a row also promises that
// repeating the command is harmless.
std::vector<StateCase> StateCases() {
    using C = Content;
    // Our library under both names: no host is left in the folder, so the state counts as noHost
    // although WinFMP_Org.dll exists.
    const Folder twice{{kLib, C::ours}, {kOrg, C::ours}};
    const Folder oursAlone{{kLib, C::ours}};
    const Folder unknownLib{{kLib, C::text}};
    const Folder unknownOrg{{kLib, C::ours}, {kOrg, C::few}};
    const Folder programAsLib{{kLib, C::program}};
    // With a host under each name there is no telling which one the user wants kept, and both
    // commands must leave the two files alone.
    const Folder twoHosts{{kLib, C::host}, {kOrg, C::host}};
    const Folder swapped{{kLib, C::host}, {kOrg, C::ours}};
    // One missing export is enough to make a library unknown; the outcome must name the export,
    // here fmp_maskon.
    const Folder partialHost{{kLib, C::hostNoMaskon}};
    // Two levels, joined by the backslash that ends the first literal. The bytes are UTF-8 written
    // as escapes, so they do not depend on the character set the compiler assumes for the source.
    const std::string jp = "\xE3\x83\x97\xE3\x83\xAC\xE3\x82\xA4\xE3\x83\xA4\xE3\x83\xBC\\"
                           "\xE6\x9B\xB2\xE3\x81\xA8\xE9\x9F\xB3";  // プレイヤー\曲と音
    return {
        {"fresh", "fresh", kFresh, Command::status, Code(FolderState::notInstalled), kFresh, "not installed"},
        {"fresh", "fresh", kFresh, Command::install, 0, kInstalled, "installed WinFMP " WINFMP_RELEASE_VERSION},
        {"fresh", "fresh", kFresh, Command::uninstall, 0, kFresh, "not installed"},
        {"installed", "installed", kInstalled, Command::status, 0, kInstalled, "installed: WinFMP.dll is WinFMP"},
        {"installed", "installed", kInstalled, Command::install, 0, kInstalled, "already installed"},
        {"installed", "installed", kInstalled, Command::uninstall, 0, kFresh, "uninstalled"},
        {"installed twice by hand", "twice", twice, Command::status, Code(FolderState::noHost), twice, "both WinFMP"},
        {"installed twice by hand", "twice", twice, Command::install, Code(FolderState::noHost), twice, "refused"},
        {"installed twice by hand", "twice", twice, Command::uninstall, Code(FolderState::noHost), twice, "refused"},
        {"older version of ours", "older", kOlder, Command::status, Code(FolderState::installedOther), kOlder,
         "WinFMP 1.1.0"},
        {"older version of ours", "older", kOlder, Command::install, 0, kInstalled, "replaced WinFMP 1.1.0"},
        {"older version of ours", "older", kOlder, Command::uninstall, 0, kFresh, "uninstalled"},
        {"half-installed", "half", kHalf, Command::status, Code(FolderState::halfInstalled), kHalf, "half-installed"},
        {"half-installed", "half", kHalf, Command::install, 0, kInstalled, "already WinFMP_Org.dll"},
        {"half-installed", "half", kHalf, Command::uninstall, 0, kFresh, "uninstalled"},
        {"host missing", "nohost", oursAlone, Command::status, Code(FolderState::noHost), oursAlone, "no host"},
        {"host missing", "nohost", oursAlone, Command::install, Code(FolderState::noHost), oursAlone, "refused"},
        {"host missing", "nohost", oursAlone, Command::uninstall, Code(FolderState::noHost), oursAlone, "refused"},
        {"empty folder", "empty", {}, Command::install, Code(FolderState::noHost), {}, "neither"},
        {"unknown WinFMP.dll", "unknown1", unknownLib, Command::status, Code(FolderState::unknownFiles), unknownLib,
         "neither WinFMP nor a host"},
        {"unknown WinFMP.dll", "unknown1", unknownLib, Command::install, Code(FolderState::unknownFiles), unknownLib,
         "refused"},
        {"unknown WinFMP.dll", "unknown1", unknownLib, Command::uninstall, Code(FolderState::unknownFiles),
         unknownLib, "refused"},
        {"a program as WinFMP.dll", "program", programAsLib, Command::install, Code(FolderState::unknownFiles),
         programAsLib, "a program"},
        {"a library with few exports as WinFMP_Org.dll", "unknown2", unknownOrg, Command::uninstall,
         Code(FolderState::unknownFiles), unknownOrg, "without the host's"},
        {"a host lacking one export", "partial", partialHost, Command::install, Code(FolderState::unknownFiles),
         partialHost, "fmp_maskon"},
        {"two hosts", "twohosts", twoHosts, Command::install, Code(FolderState::twoHosts), twoHosts, "two hosts"},
        {"two hosts", "twohosts", twoHosts, Command::uninstall, Code(FolderState::twoHosts), twoHosts, "two hosts"},
        {"names swapped", "swapped", swapped, Command::install, Code(FolderState::unknownFiles), swapped, "not a host"},
        {"names swapped", "swapped", swapped, Command::uninstall, Code(FolderState::unknownFiles), swapped,
         "not a host"},
        {"Japanese folder, fresh", jp, kFresh, Command::install, 0, kInstalled, "installed WinFMP"},
        {"Japanese folder, installed", jp, kInstalled, Command::status, 0, kInstalled, "installed"},
        {"Japanese folder, installed", jp, kInstalled, Command::uninstall, 0, kFresh, "uninstalled"},
    };
}

TEST(SetupStates, EveryCommandOnEveryFolderState) {
    auto files = setup::SystemFiles();
    for (const StateCase& c : StateCases()) {
        SCOPED_TRACE(std::string(c.state) + ", " + Name(c.command));
        const std::string dir = MakeFolder(c.folderName, c.before);
        // Checks the starting point itself, so that a folder set up wrongly is not blamed on the
        // command.
        ASSERT_EQ(Actual(dir), Expected(c.before));
        const Outcome out = RunCommand(*files, c.command, dir);
        EXPECT_EQ(out.exitCode, c.exitCode) << out.line;
        EXPECT_NE(out.line.find(c.says), std::string::npos) << out.line;
        EXPECT_EQ(Actual(dir), Expected(c.after)) << out.line;
        // Run twice, install and uninstall change nothing more.
        if (c.command != Command::status && c.exitCode == 0) {
            // For install on a fresh folder, the first run ends in kInstalled and this one starts
            // there: it must give 0, say that nothing changed and leave the hashes equal. Status
            // and refused rows skip this step.
            const Outcome again = RunCommand(*files, c.command, dir);
            EXPECT_EQ(again.exitCode, 0) << again.line;
            EXPECT_NE(again.line.find("nothing changed"), std::string::npos) << again.line;
            EXPECT_EQ(Actual(dir), Expected(c.after));
        }
        RemoveTree(dir);
    }
}

// ---- A file held open by another program (a running player).

struct HeldCase {
    const char* what;
    Folder before;
    // The name, within the folder, of the file kept open while the command runs.
    const char* held;
    DWORD share;  // what the holder lets others do
    Command command;
    int exitCode;
    const char* says;
};

// The test holds the file itself: Windows checks sharing between handles, so a second handle in
// the same process blocks the command just as a running player would. There is no column for the
// result, since every row must end as it began.
TEST(SetupStates, AFileHeldOpenLeavesTheFolderAsItWas) {
    // The share mode picks the point of failure. With 0 the command cannot even read the file, so
    // the state stays unknown and it refuses. With FILE_SHARE_READ reading works, but without
    // FILE_SHARE_DELETE a rename or removal is denied, so the command fails at a step and must
    // undo what it did.
    const HeldCase cases[] = {
        // Not even readable: told apart from nothing, refused.
        {"host unreadable", kFresh, kLib, 0, Command::install, Code(FolderState::unknownFiles), "cannot be read"},
        {"host unreadable", kFresh, kLib, 0, Command::status, Code(FolderState::unknownFiles), "cannot be read"},
        {"renamed host unreadable", kInstalled, kOrg, 0, Command::uninstall, Code(FolderState::unknownFiles),
         "cannot be read"},
        // Readable but not renamable: the step fails and is undone.
        {"host in use", kFresh, kLib, FILE_SHARE_READ, Command::install, setup::kExitFailed, "nothing changed"},
        {"ours in use", kOlder, kLib, FILE_SHARE_READ, Command::install, setup::kExitFailed, "nothing changed"},
        {"ours in use", kInstalled, kLib, FILE_SHARE_READ, Command::uninstall, setup::kExitFailed, "nothing changed"},
        {"renamed host in use", kInstalled, kOrg, FILE_SHARE_READ, Command::uninstall, setup::kExitFailed,
         "nothing changed"},
        {"renamed host in use", kHalf, kOrg, FILE_SHARE_READ, Command::uninstall, setup::kExitFailed,
         "still half-installed"},
    };
    auto files = setup::SystemFiles();
    for (const HeldCase& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ", " + Name(c.command));
        const std::string dir = MakeFolder("held", c.before);
        HANDLE holder = CreateFileW(tools::ToWide(dir + "\\" + c.held).c_str(), GENERIC_READ, c.share, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        // Without the holder the command would simply succeed and the row would prove nothing, so
        // the test stops here.
        ASSERT_NE(holder, INVALID_HANDLE_VALUE);
        const Outcome out = RunCommand(*files, c.command, dir);
        // Closed before the hashes are taken: Actual opens every file for reading, which a holder
        // with share mode 0 would refuse.
        CloseHandle(holder);
        EXPECT_EQ(out.exitCode, c.exitCode) << out.line;
        EXPECT_NE(out.line.find(c.says), std::string::npos) << out.line;
        EXPECT_EQ(Actual(dir), Expected(c.before)) << out.line;
        RemoveTree(dir);
    }
}

// ---- A read-only folder (immutable, so that it holds even for root).

// A Unix program run from Wine (chattr), waited for.
void RunUnix(const std::string& commandLine) {
    // CreateProcessW may write into its command line, so it gets a buffer of its own and not a
    // constant string.
    std::wstring cmd = tools::ToWide(commandLine);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // A program that cannot be started is passed over in silence; ReadOnly notices by the folder
    // not changing.
    if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return;
    WaitForSingleObject(pi.hProcess, 10000);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
}

// Whether a new file can be made in dir.
bool Writable(const std::string& dir) {
    std::string error;
    const std::string probe = dir + "\\" + kProbe;
    // Removes a probe left by an earlier call, so that the answer depends on the folder and not on
    // an old file in the way.
    DeleteFileW(tools::ToWide(probe).c_str());
    if (!setup::SystemFiles()->WriteNew(probe, {1}, error)) return false;
    // Made just before the folder turned read-only, it may stay: Actual
    // passes over it.
    DeleteFileW(tools::ToWide(probe).c_str());
    return true;
}

// Makes the folder under the test root immutable (or no longer); Wine does
// not wait for a Unix child, so the change is waited for here.
bool ReadOnly(const std::string& dir, bool on) {
    // dir must begin with kRoot. For kRoot\readonly, cutting the prefix leaves \readonly;
    // kRootUnix goes in front, and the loop below turns the backslash into a slash. The result
    // goes to chattr unquoted, so it must hold no spaces.
    const std::string unixDir = kRootUnix + dir.substr(kRoot.size());
    std::string unixPath = unixDir;
    for (char& ch : unixPath) ch = ch == '\\' ? '/' : ch;
    RunUnix(std::string("Z:\\usr\\bin\\chattr ") + (on ? "+i " : "-i ") + unixPath);
    // Probes up to 100 times, 20 ms apart, so it gives up after about two seconds plus the time
    // the probes take.
    for (int i = 0; i < 100; ++i) {
        Sleep(20);
        // Done when writability is the opposite of what was asked: for on, as soon as the probe
        // can no longer be made; for off, as soon as it can again.
        if (Writable(dir) != on) {
            // A probe that was caught in the folder when it became immutable can be deleted now.
            if (!on) DeleteFileW(tools::ToWide(dir + "\\" + kProbe).c_str());
            return true;
        }
    }
    // The change did not show in time. When turning read-only on, the test takes this as a system
    // where chattr does not work and skips.
    return false;
}

// Status has to work as usual, because it needs no write access; every command that must change
// something has to fail and leave all hashes as they were.
TEST(SetupStates, AReadOnlyFolderLeavesTheFolderAsItWas) {
    struct Case {
        Folder before;
        Command command;
        int exitCode;
    } const cases[] = {
        {kFresh, Command::status, Code(FolderState::notInstalled)},
        {kFresh, Command::install, setup::kExitFailed},
        {kOlder, Command::install, setup::kExitFailed},
        {kHalf, Command::install, setup::kExitFailed},
        {kInstalled, Command::uninstall, setup::kExitFailed},
        {kHalf, Command::uninstall, setup::kExitFailed},
    };
    auto files = setup::SystemFiles();
    for (const Case& c : cases) {
        SCOPED_TRACE(Name(c.command));
        // A run stopped half-way may have left it read-only.
        if (setup::SystemFiles()->IsFolder(kRoot + "\\readonly")) ReadOnly(kRoot + "\\readonly", false);
        const std::string dir = MakeFolder("readonly", c.before);
        // Skipping ends the whole test, not just this row, since the next rows would need chattr
        // as well.
        if (!ReadOnly(dir, true)) GTEST_SKIP() << "chattr cannot make a folder read-only here";
        const Outcome out = RunCommand(*files, c.command, dir);
        // Must come before RemoveTree and the next MakeFolder, which could delete nothing in an
        // immutable folder.
        ReadOnly(dir, false);
        EXPECT_EQ(out.exitCode, c.exitCode) << out.line;
        EXPECT_EQ(Actual(dir), Expected(c.before)) << out.line;
        RemoveTree(dir);
    }
}

// ---- A failure at any step: the real files, with the n-th change refused
// (a full disk, a device gone), and optionally every change after it too, so
// that undoing fails as well.

class FailingFiles final : public SetupFiles {
public:
    // failAt counts from 1. With failAt 2 and failAfter false, the first change passes, the second
    // is refused and the third passes, so the command can undo its work. With failAfter true the
    // third and later ones are refused too, and the undoing fails with them.
    FailingFiles(int failAt, bool failAfter) : failAt_(failAt), failAfter_(failAfter) {}
    // False after a run means that the command made fewer than failAt changes; the test ends its
    // loop on that.
    bool injected() const { return injected_; }

    // Reading is neither counted nor refused: n numbers the changes alone, so an added read does
    // not shift which step fails.
    setup::ReadResult Read(const std::string& p, std::vector<uint8_t>& b, std::string& e) override {
        return real_->Read(p, b, e);
    }
    bool WriteNew(const std::string& p, const std::vector<uint8_t>& b, std::string& e) override {
        // The count comes first, and a refused change does not reach the real files, so a step
        // fails whole and leaves nothing partly written.
        return Change(e) && real_->WriteNew(p, b, e);
    }
    bool Rename(const std::string& f, const std::string& t, std::string& e) override {
        return Change(e) && real_->Rename(f, t, e);
    }
    bool Replace(const std::string& f, const std::string& t, std::string& e) override {
        return Change(e) && real_->Replace(f, t, e);
    }
    bool Remove(const std::string& p, std::string& e) override { return Change(e) && real_->Remove(p, e); }
    bool IsFolder(const std::string& p) override { return real_->IsFolder(p); }

private:
    // Called once for each change, including those the command makes to undo earlier ones, as they
    // come through the same object. Fills the error text as a real failure would.
    bool Change(std::string& error) {
        ++count_;
        if (count_ == failAt_ || (failAfter_ && count_ > failAt_)) {
            injected_ = true;
            error = "injected failure";
            return false;
        }
        return true;
    }
    std::unique_ptr<SetupFiles> real_ = setup::SystemFiles();
    int failAt_;
    bool failAfter_;
    // Raised before it is compared, so the first change is number 1.
    int count_ = 0;
    bool injected_ = false;
};

TEST(SetupStates, AFailureAtAnyStepLeavesTheFolderAsItWasOrHalfInstalled) {
    struct Case {
        const char* what;
        Folder before;
        Command command;
        Folder done;  // what the command gives when nothing fails
    } const cases[] = {
        {"fresh", kFresh, Command::install, kInstalled},
        {"older", kOlder, Command::install, kInstalled},
        {"half-installed", kHalf, Command::install, kInstalled},
        {"installed", kInstalled, Command::uninstall, kFresh},
        {"half-installed", kHalf, Command::uninstall, kFresh},
    };
    auto real = setup::SystemFiles();
    for (const Case& c : cases) {
        for (bool failAfter : {false, true}) {
            // The number of changes a command makes is not written down anywhere: n rises until a
            // run ends without an injected failure. A command with three changes would run with n
            // at 1, 2 and 3 failing, and whole at 4.
            for (int n = 1;; ++n) {
                SCOPED_TRACE(std::string(c.what) + ", " + Name(c.command) + ", change " + std::to_string(n) +
                             (failAfter ? " and all after it" : "") + " fails");
                const std::string dir = MakeFolder("failing", c.before);
                FailingFiles failing(n, failAfter);
                const Outcome out = RunCommand(failing, c.command, dir);
                if (!failing.injected()) {
                    // Past the last change: the command ran whole.
                    EXPECT_EQ(out.exitCode, 0) << out.line;
                    EXPECT_EQ(Actual(dir), Expected(c.done));
                    RemoveTree(dir);
                    break;
                }
                const Hashes now = Actual(dir);
                // Our scratch copies aside, the folder is as it was, or in a
                // state status names and the same command completes.
                Hashes main = now;
                // Erasing a name that is not in the map does nothing, so this fits runs with and
                // without leftover copies.
                main.erase(setup::kIncomingName);
                main.erase(setup::kOutgoingName);
                if (main != Expected(c.before) && main != Expected(c.done)) {
                    // Asked through the real files, because the failing ones may still refuse. A
                    // folder that is neither as before nor done must be half-installed and nothing
                    // else, the state from which both commands can go on.
                    const Outcome status = setup::Status(*real, dir);
                    EXPECT_EQ(status.exitCode, Code(FolderState::halfInstalled)) << out.line << " / " << status.line;
                }
                if (out.exitCode == 0) {
                    // Only the removal of our own old copy may fail and still count as done.
                    EXPECT_EQ(main, Expected(c.done)) << out.line;
                } else if (main == Expected(c.before)) {
                    // Two wordings, because the starting state differs: a folder that was
                    // half-installed to begin with is unchanged and still half-installed.
                    const bool said = out.line.find("nothing changed") != std::string::npos ||
                                      out.line.find("still half-installed") != std::string::npos;
                    EXPECT_TRUE(said) << out.line;
                } else {
                    EXPECT_NE(out.line.find("half-installed"), std::string::npos) << out.line;
                }
                // Whatever the failure left behind, scratch copies included, the same command must
                // be able to finish the job once changes work again.
                const Outcome finish = RunCommand(*real, c.command, dir);
                EXPECT_EQ(finish.exitCode, 0) << finish.line;
                Hashes finished = Actual(dir);
                // The outgoing copy alone is forgiven here. A leftover under kIncomingName would
                // still be in the map and fail the comparison, so the second run has to clear or
                // use it.
                finished.erase(setup::kOutgoingName);
                EXPECT_EQ(finished, Expected(c.done)) << finish.line;
                RemoveTree(dir);
                // Bounds the open-ended loop: if a command kept making more changes, or never ran
                // whole, the test would stop here at change 20 instead of running on.
                ASSERT_LT(n, 20);
            }
        }
    }
}

// A scratch name in the way that is not ours is never removed.
TEST(SetupStates, AForeignFileUnderTheScratchNameIsLeftAlone) {
    using C = Content;
    auto files = setup::SystemFiles();
    // The user's text lies where install would put its incoming copy. Install must fail rather
    // than overwrite it, and must not have renamed the host either.
    const Folder fresh{{kLib, C::host}, {setup::kIncomingName, C::text}};
    std::string dir = MakeFolder("scratch", fresh);
    Outcome out = setup::Install(*files, dir, Bytes(C::ours));
    EXPECT_EQ(out.exitCode, setup::kExitFailed) << out.line;
    EXPECT_EQ(Actual(dir), Expected(fresh));
    // For uninstall the outgoing name is taken, by a host and not by a copy of ours, so that file
    // too must survive with the rest of the folder.
    const Folder installed{{kLib, C::ours}, {kOrg, C::host}, {setup::kOutgoingName, C::host}};
    dir = MakeFolder("scratch", installed);
    out = setup::Uninstall(*files, dir);
    EXPECT_EQ(out.exitCode, setup::kExitFailed) << out.line;
    EXPECT_EQ(Actual(dir), Expected(installed));
    RemoveTree(dir);
}

// ---- The program itself: wide command line, exit codes.

DWORD RunProgram(const std::string& arguments) {
    // The program's path is quoted here; arguments go in as they are, so callers quote folders
    // themselves. All of it passes as UTF-16, which carries names the ANSI code page may lack.
    std::wstring cmd = L"\"" + tools::ToWide("Z:" WINFMP_SETUP_BIN "/winfmp-setup.exe") + L"\" " + tools::ToWide(arguments);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // A failed start gives the same value the code variable starts with, so it cannot be taken for
    // the 0 of a success.
    if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi)) {
        return 0xFFFFFFFF;
    }
    // A program still running after 60 seconds is not ended; its exit code then reads as
    // STILL_ACTIVE, 259.
    WaitForSingleObject(pi.hProcess, 60000);
    DWORD code = 0xFFFFFFFF;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return code;
}

TEST(SetupProgram, TakesAJapaneseFolderFromTheCommandLineAndGivesUsageErrorsTwo) {
    using C = Content;
    // Has a space between the two words as well as Japanese letters, so both the quoting and the
    // wide command line are put to use.
    const std::string name = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xE3\x83\x95\xE3\x82\xA9\xE3\x83\xAB\xE3\x83\x80";
    const std::string dir = MakeFolder(name, {{kLib, C::host}});
    const std::string quoted = "\"" + dir + "\"";
    // One folder goes through the whole round: status reports notInstalled, install and status
    // give 0, uninstall brings back the single host file. Each step depends on the one before.
    EXPECT_EQ(RunProgram("status " + quoted), static_cast<DWORD>(Code(FolderState::notInstalled)));
    EXPECT_EQ(RunProgram("install " + quoted), 0u);
    EXPECT_EQ(Actual(dir), Expected({{kLib, C::ours}, {kOrg, C::host}}));
    EXPECT_EQ(RunProgram("status " + quoted), 0u);
    EXPECT_EQ(RunProgram("uninstall " + quoted), 0u);
    EXPECT_EQ(Actual(dir), Expected({{kLib, C::host}}));
    RemoveTree(dir);

    // In order: no command, a command without its folder, an unknown command, one folder too many,
    // check without a folder, and an unknown option before a folder.
    for (const char* args : {"", "status", "frobnicate x", "install a b", "check", "status --bogus x"}) {
        EXPECT_EQ(RunProgram(args), static_cast<DWORD>(setup::kExitUsage)) << args;
    }
    EXPECT_EQ(RunProgram("--version"), 0u);
}

// ---- check.

std::string WriteSong(const std::string& dir, const std::string& name) {
    // Compiles the song's text source and writes the binary image into dir, so the songs that
    // check plays are made by the current compiler. Failures are recorded, and the path is
    // returned in any case.
    std::vector<uint8_t> text = ReadWhole("Z:" WINFMP_SETUP_SONGS "/" + name + ".txt");
    tools::SongImage song;
    tools::CompileError error;
    EXPECT_TRUE(tools::CompileSong(std::string(text.begin(), text.end()), name, song, error)) << error.Format();
    std::vector<uint8_t> bytes;
    std::string reason;
    EXPECT_TRUE(tools::WriteSongImage(song, bytes, reason)) << reason;
    const std::string path = dir + "\\" + name + ".bin";
    EXPECT_TRUE(setup::SystemFiles()->WriteNew(path, bytes, reason)) << reason;
    return path;
}

// Puts the report into one string, shown when an expectation fails and searched by the code page
// test.
std::string Lines(const setup::CheckReport& report) {
    std::string text;
    for (const auto& line : report.lines) text += (line.holds ? "ok    " : "FAIL  ") + line.text + "\n";
    return text;
}

TEST(SetupCheck, EveryLineHoldsAgainstTheSubstituteHostAndSaysWhatIsMissingOtherwise) {
    using C = Content;
    // A sibling of the folder named check that each row makes anew, so songs and banks outlive the
    // rows and are removed at the end.
    const std::string songs = MakeFolder("songs", {});
    // The banks get a directory of their own, which a row hands over through pcmDirs. The row that
    // hands over none expects DEMO.PVI to be reported as not found.
    const std::string pcm = songs + "\\pcm";
    CreateDirectoryW(tools::ToWide(pcm).c_str(), nullptr);
    std::string error;
    ASSERT_TRUE(setup::SystemFiles()->WriteNew(pcm + "\\DEMO.PZI", tools::DemoPzi(), error));
    ASSERT_TRUE(setup::SystemFiles()->WriteNew(pcm + "\\DEMO.PVI", tools::DemoPvi(), error));
    const std::string tarq = WriteSong(songs, "tarq-demo");
    const std::string lines = WriteSong(songs, "lines-demo");
    // Bytes the host takes but no song it can play: it never ticks.
    std::string junk = songs + "\\junk.bin";
    ASSERT_TRUE(setup::SystemFiles()->WriteNew(junk, std::vector<uint8_t>(64, 0x20), error));

    struct Case {
        const char* what;
        Folder folder;
        std::string song;
        std::vector<std::string> pcmDirs;
        // Whether the report as a whole must hold. A false here goes with a text in failing, so a
        // row cannot pass by failing for another reason.
        bool allHold;
        std::vector<std::string> says;  // each in some line
        const char* failing;            // the line that fails, if any
    } const cases[] = {
        {"no song", kInstalled, "", {}, true, {"interface version: 10", "work area handed out", "PCM directories: none"},
         nullptr},
        {"TARQ song", kInstalled, tarq, {pcm}, true,
         {"PCM directories: " + pcm, "DEMO.PZI found", "TARQ (kind 9)", "ticks per second"}, nullptr},
        {"line-marker song", kInstalled, lines, {pcm}, true, {"DEMO.PVI found", "line-marker (kind 3)"}, nullptr},
        {"bank nowhere", kInstalled, lines, {}, false, {}, "DEMO.PVI was found in none of the PCM directories"},
        {"counter never moves", kInstalled, junk, {}, false, {"the song names no PCM bank"},
         "tick counter did not move"},
        {"host lacking an export", {{kLib, C::ours}, {kOrg, C::hostNoMaskon}}, tarq, {pcm}, false,
         {"TARQ (kind 9)"}, "lacks fmp_maskon"},
        {"host lacking a called export", {{kLib, C::ours}, {kOrg, C::hostNoGetlength}}, "", {}, false,
         {"interface version: 10"}, "lacks fmp_getlength"},
        {"a library that is no host", {{kLib, C::ours}, {kOrg, C::few}}, "", {}, false, {}, "lacks fmp_getinterfaceversion"},
        {"host missing", {{kLib, C::ours}}, "", {}, false, {}, "there is no WinFMP_Org.dll"},
        {"not installed", {{kLib, C::host}}, "", {}, false, {}, "not WinFMP here"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = MakeFolder("check", c.folder);
        setup::CheckOptions options;
        options.song = c.song;
        options.pcmDirs = c.pcmDirs;
        options.seconds = 1.0;
        const setup::CheckReport report = setup::Check(dir, options);
        const std::string text = Lines(report);
        EXPECT_EQ(report.AllHold(), c.allHold) << text;
        for (const std::string& s : c.says) {
            bool found = false;
            // The text must stand in a line that holds; the same words in a failed line do not
            // count. This is how the rows with a defective host show that other parts of the check
            // still went through.
            for (const auto& line : report.lines) found = found || (line.holds && line.text.find(s) != std::string::npos);
            EXPECT_TRUE(found) << s << "\n" << text;
        }
        if (c.failing != nullptr) {
            bool found = false;
            // The reverse: the expected text must be in a line that does not hold.
            for (const auto& line : report.lines) found = found || (!line.holds && line.text.find(c.failing) != std::string::npos);
            EXPECT_TRUE(found) << c.failing << "\n" << text;
        }
        RemoveTree(dir);
    }
    RemoveTree(songs);
}

// The library finds its own file and the host through ANSI calls: a folder
// the ANSI code page cannot spell stops it at attach, and check says why.
TEST(SetupCheck, AFolderTheAnsiCodePageCannotSpellIsNamedAsTheCause) {
    const std::string name = "\xE6\x9B\xB2\xE3\x81\xA8\xE9\x9F\xB3";  // 曲と音
    const std::string dir = MakeFolder(name, kInstalled);
    setup::CheckOptions options;
    const setup::CheckReport report = setup::Check(dir, options);
    const std::string text = Lines(report);
    // 932 is the Japanese ANSI code page, which can spell these three characters, so there the
    // check must hold in full. On other systems the report must fail, and its text must name the
    // code page as the reason.
    if (GetACP() == 932) {
        EXPECT_TRUE(report.AllHold()) << text;
    } else {
        EXPECT_FALSE(report.AllHold()) << text;
        EXPECT_NE(text.find("outside the system's ANSI code page"), std::string::npos) << text;
    }
    RemoveTree(dir);
}

}  // namespace
}  // namespace winfmp::test
