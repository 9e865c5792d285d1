// Process attach of WinFMP.dll under the Windows loader, with real message
// boxes: this program runs on a private X display (run_with_xvfb.sh), and a
// watcher thread finds each box of this process, reads its caption, text and
// style, and dismisses it with OK. Every scenario loads both DLLs afresh.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "boundary_harness.h"
#include "messages.h"

namespace winfmp::test {
namespace {

// ---- The watcher ----

// MB_TOPMOST leaves no trace on Wine's window (Wine 8 makes only
// system-modal boxes topmost); check_message_flags.sh reads the flags from
// the relay trace of MessageBoxA instead.
struct SeenBox {
    std::string caption;
    std::string text;
    bool owned = false;
    bool okOnly = false;
    bool errorIcon = false;
};

// Started once, before the first LoadLibrary, and kept running: a thread
// that starts while the loader lock is held could not run its own attach.
// It uses user32 calls only (anything that takes the loader lock would wait
// for the LoadLibrary that shows the box).
class BoxWatcher {
public:
    static BoxWatcher& Get() {
        static BoxWatcher watcher;
        return watcher;
    }

    // The boxes seen since the last Take.
    std::vector<SeenBox> Take() {
        EnterCriticalSection(&lock_);
        std::vector<SeenBox> out;
        out.swap(seen_);
        LeaveCriticalSection(&lock_);
        return out;
    }

private:
    BoxWatcher() {
        // A desktop of this process's own: Wine starts its desktop process
        // with this process's display. The default desktop may belong to a
        // process that a headless test started, and boxes there never open.
        char name[64];
        std::snprintf(name, sizeof name, "winfmp-attach-%lu", static_cast<unsigned long>(GetCurrentProcessId()));
        desktop_ = CreateDesktopA(name, nullptr, nullptr, 0, GENERIC_ALL, nullptr);
        if (desktop_ != nullptr) SetThreadDesktop(desktop_);
        InitializeCriticalSection(&lock_);
        // Loaded here: a resource lookup takes the loader lock.
        errorIcon_ = LoadIconA(nullptr, IDI_HAND);
        running_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        thread_ = CreateThread(nullptr, 0, &BoxWatcher::Run, this, 0, nullptr);
        WaitForSingleObject(running_, 10000);
    }

    static DWORD WINAPI Run(void* self) {
        auto* w = static_cast<BoxWatcher*>(self);
        if (w->desktop_ != nullptr) SetThreadDesktop(w->desktop_);
        SetEvent(w->running_);
        for (;;) {
            HWND box = FindBox();
            if (box == nullptr) {
                Sleep(5);
                continue;
            }
            SeenBox seen = Read(box, w->errorIcon_);
            EnterCriticalSection(&w->lock_);
            w->seen_.push_back(seen);
            LeaveCriticalSection(&w->lock_);
            PostMessageA(box, WM_COMMAND, IDOK, 0);
            for (int i = 0; i < 1000 && IsWindow(box); ++i) Sleep(5);
        }
        return 0;
    }

    // A visible dialog window of this process, whatever its caption.
    static HWND FindBox() {
        HWND w = nullptr;
        while ((w = FindWindowExA(nullptr, w, "#32770", nullptr)) != nullptr) {
            DWORD pid = 0;
            GetWindowThreadProcessId(w, &pid);
            if (pid == GetCurrentProcessId() && IsWindowVisible(w)) return w;
        }
        return nullptr;
    }

    static SeenBox Read(HWND box, HICON errorIcon) {
        SeenBox s;
        char buffer[1024] = {};
        GetWindowTextA(box, buffer, sizeof buffer);
        s.caption = buffer;
        buffer[0] = 0;
        GetDlgItemTextA(box, 0xFFFF, buffer, sizeof buffer);  // the message text
        s.text = buffer;
        s.owned = GetWindow(box, GW_OWNER) != nullptr;
        s.okOnly = GetDlgItem(box, IDOK) != nullptr;
        for (const int other : {IDCANCEL, IDABORT, IDRETRY, IDIGNORE, IDYES, IDNO}) {
            HWND button = GetDlgItem(box, other);
            if (button != nullptr && IsWindowVisible(button)) s.okOnly = false;
        }
        constexpr int kIconControl = 0x0440;
        const auto icon = reinterpret_cast<HICON>(SendDlgItemMessageA(box, kIconControl, STM_GETICON, 0, 0));
        s.errorIcon = icon != nullptr && icon == errorIcon;
        return s;
    }

    HDESK desktop_ = nullptr;
    CRITICAL_SECTION lock_;
    HANDLE running_ = nullptr;
    HANDLE thread_ = nullptr;
    HICON errorIcon_ = nullptr;
    std::vector<SeenBox> seen_;
};

// Ends the process when a load has not returned in time: a host that is this
// library calling itself would otherwise hold the test for ever. Started once
// and kept running, like the watcher: a thread started during the load could
// not run its own attach while the loader lock is held.
class LoadWatchdog {
public:
    static LoadWatchdog& Get() {
        static LoadWatchdog watchdog;
        return watchdog;
    }
    void Arm(const char* what, DWORD milliseconds) {
        EnterCriticalSection(&lock_);
        what_ = what;
        deadline_ = GetTickCount64() + milliseconds;
        LeaveCriticalSection(&lock_);
    }
    void Disarm() {
        EnterCriticalSection(&lock_);
        deadline_ = 0;
        LeaveCriticalSection(&lock_);
    }

private:
    LoadWatchdog() {
        InitializeCriticalSection(&lock_);
        running_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        CreateThread(nullptr, 0, &LoadWatchdog::Run, this, 0, nullptr);
        WaitForSingleObject(running_, 10000);
    }
    static DWORD WINAPI Run(void* self) {
        auto* w = static_cast<LoadWatchdog*>(self);
        SetEvent(w->running_);
        for (;;) {
            Sleep(20);
            EnterCriticalSection(&w->lock_);
            const bool late = w->deadline_ != 0 && GetTickCount64() > w->deadline_;
            const char* what = w->what_;
            LeaveCriticalSection(&w->lock_);
            if (late) {
                std::fprintf(stderr, "FAILED: the load of WinFMP.dll did not return (%s)\n", what);
                std::fflush(stderr);
                TerminateProcess(GetCurrentProcess(), 3);
            }
        }
        return 0;
    }

    CRITICAL_SECTION lock_;
    HANDLE running_ = nullptr;
    const char* what_ = "";
    ULONGLONG deadline_ = 0;
};

// Takes this library's ownership mark out of a copy of it, leaving the rest
// (the version resource among it) as it was: a copy from before the mark.
// Wine's resource update cannot delete an entry, so the mark's bytes are
// replaced by others that do not begin with the mark's text.
BOOL CALLBACK FirstLanguage(HMODULE, LPCSTR, LPCSTR, WORD language, LONG_PTR out) {
    *reinterpret_cast<WORD*>(out) = language;
    return FALSE;
}

constexpr char kMarkPrefix[] = "WinFMP extension library ";

bool HasMark(const std::string& path) {
    HMODULE image = LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (image == nullptr) return false;
    bool marked = false;
    if (HRSRC found = FindResourceA(image, "WINFMP_MARK", RT_RCDATA)) {
        const void* bytes = LockResource(LoadResource(image, found));
        marked = bytes != nullptr && SizeofResource(image, found) >= sizeof kMarkPrefix - 1 &&
                 std::memcmp(bytes, kMarkPrefix, sizeof kMarkPrefix - 1) == 0;
    }
    FreeLibrary(image);
    return marked;
}

bool StripMark(const std::string& path) {
    WORD language = 0;
    HMODULE image = LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (image == nullptr) return false;
    EnumResourceLanguagesA(image, RT_RCDATA, "WINFMP_MARK", &FirstLanguage, reinterpret_cast<LONG_PTR>(&language));
    FreeLibrary(image);
    HANDLE update = BeginUpdateResourceA(path.c_str(), FALSE);
    if (update == nullptr) {
        ADD_FAILURE() << "BeginUpdateResourceA: error " << GetLastError();
        return false;
    }
    static char other[] = "an older build";
    if (!UpdateResourceA(update, RT_RCDATA, "WINFMP_MARK", language, other, sizeof other)) {
        ADD_FAILURE() << "UpdateResourceA, language " << language << ": error " << GetLastError();
        EndUpdateResourceA(update, TRUE);
        return false;
    }
    if (!EndUpdateResourceA(update, FALSE)) {
        ADD_FAILURE() << "EndUpdateResourceA: error " << GetLastError();
        return false;
    }
    DWORD ignored = 0;
    EXPECT_FALSE(HasMark(path)) << "the mark is still there";
    EXPECT_NE(GetFileVersionInfoSizeA(path.c_str(), &ignored), 0u) << "the version resource went too";
    return !HasMark(path) && GetFileVersionInfoSizeA(path.c_str(), &ignored) != 0;
}

std::string Hex(const std::string& s) {
    std::string out;
    char b[4];
    for (const unsigned char c : s) {
        std::snprintf(b, sizeof b, "%02X ", c);
        out += b;
    }
    return out;
}

// ---- The scenarios ----

// OwnCopy: WinFMP.dll itself copied in as WinFMP_Org.dll (the install steps
// run twice); UnmarkedCopy: the same without the ownership mark.
enum class HostAt { Beside, SearchPathOnly, Nowhere, OwnCopy, UnmarkedCopy };

struct Scenario {
    const char* name;
    HostAt hostAt;
    std::string hostFile;  // relative to bin/
    int32_t interfaceVersion;
    int32_t factoryResult;
    bool loads;
    const char* message;  // the one box expected, or none
};

constexpr int32_t kFactoryFailed = static_cast<int32_t>(0x80004005u);

std::vector<Scenario> Scenarios() {
    std::vector<Scenario> s = {
        {"host beside, interface 10", HostAt::Beside, "WinFMP_Org.dll", 10, 0, true, nullptr},
        {"interface version 9", HostAt::Beside, "WinFMP_Org.dll", 9, 0, false, kMessage1},
        {"interface version 11", HostAt::Beside, "WinFMP_Org.dll", 11, 0, false, kMessage1},
        {"factory fails", HostAt::Beside, "WinFMP_Org.dll", 10, kFactoryFailed, true, kMessage2},
        // PATH is not searched (nor the current directory): the host comes
        // from beside this library, the program's or the system directory.
        {"host on PATH only", HostAt::SearchPathOnly, "WinFMP_Org.dll", 10, 0, false, nullptr},
        {"no host anywhere", HostAt::Nowhere, "", 10, 0, false, nullptr},
        // Refused before any of its code runs.
        {"a copy of this library as the host", HostAt::OwnCopy, "WinFMP.dll", 10, 0, false, kMessage3},
        // The copy runs, finds itself as its own host and refuses that: the
        // box is the copy's, and the load of WinFMP.dll fails with it.
        {"an unmarked copy as the host", HostAt::UnmarkedCopy, "WinFMP.dll", 10, 0, false, kMessage3},
    };
    for (const char* missing : {"fmp_getversion", "fmp_getinterfaceversion", "fmp_init", "fmp_getlength",
                                "fmp_getlength2", "fmp_CoCreateInstance"}) {
        s.push_back({missing, HostAt::Beside, std::string("host-variants/no_") + missing + "/WinFMP_Org.dll",
                     10, 0, false, kMessage1});
    }
    return s;
}

// What attach asked the factory for.
void ExpectAttachFactoryCall(const SubHostApi& api) {
    const std::vector<SubHostCall> calls = api.LibraryCalls();
    int32_t factoryCalls = 0;
    for (const SubHostCall& c : calls) {
        if (std::string(kHostLibraryNames[c.op]) != "fmp_CoCreateInstance") continue;
        ++factoryCalls;
        EXPECT_EQ(c.args[1], 0u) << "no outer object";
        EXPECT_EQ(c.args[2], 7u) << "context 7";
    }
    EXPECT_EQ(factoryCalls, 1);
    Guid clsid{};
    Guid iid{};
    api.subhost_last_factory_ids(reinterpret_cast<uint8_t*>(&clsid), reinterpret_cast<uint8_t*>(&iid));
    EXPECT_TRUE(clsid == kHostDriverClassId);
    EXPECT_TRUE(iid == kHostDriverId);
}

uint32_t CallExport(HMODULE dll, const char* name, std::vector<uint32_t> args) {
    const void* fn = reinterpret_cast<const void*>(GetProcAddress(dll, name));
    if (fn == nullptr) {
        ADD_FAILURE() << "no export " << name;
        return 0;
    }
    int32_t delta = 0;
    const uint32_t r = CallStdcallChecked(fn, args.data(), static_cast<int32_t>(args.size()), &delta);
    EXPECT_EQ(delta, 0) << name;
    return r;
}

// The version word, read through a wrapper of the factory export.
uint32_t VersionWordThroughExtensionInfo(HMODULE dll) {
    void* out = nullptr;
    const uint32_t r = CallExport(dll, "fmp_CoCreateInstance",
                                  {Word(&kHostDriverClassId), 0, 7, Word(&kHostDriverId), Word(&out)});
    if (r != 0 || out == nullptr) {
        ADD_FAILURE() << "fmp_CoCreateInstance gave " << r;
        return 0;
    }
    auto* wrapper = static_cast<HostDriver*>(out);
    void* info = nullptr;
    uint32_t word = 0;
    if (wrapper->QueryInterface(&kExtensionInfoId, &info) == kResultOk && info != nullptr) {
        word = static_cast<ExtensionInfo*>(info)->getextensionversion();
        static_cast<ExtensionInfo*>(info)->Release();
    } else {
        ADD_FAILURE() << "no ExtensionInfo";
    }
    EXPECT_EQ(wrapper->Release(), 0u);
    return word;
}

// A wrapper without a host driver: the exports give 0, false or nothing,
// and the audio is silence.
void ExpectHostlessExports(HMODULE dll, const SubHostApi& api) {
    struct Case {
        const char* name;
        std::vector<uint32_t> args;
        uint32_t mask;  // the result bits that count (a boolean is one byte)
    };
    const Case cases[] = {
        {"fmp_getloopcount", {}, 0xFFFFFFFF}, {"fmp_getpos", {}, 0xFFFFFFFF},
        {"fmp_maskon", {1, 2}, 0xFFFFFFFF}, {"fmp_getcomment", {1, 2, 3}, 0xFFFFFFFF},
        {"fmp_getworks", {}, 0xFFFFFFFF}, {"fmp_getsyncscnt", {}, 0xFFFFFFFF},
        {"fmp_loadrhythmsample", {1}, 0xFF}, {"fmp_setpcmdir", {1}, 0xFF},
    };
    for (const Case& c : cases) EXPECT_EQ(CallExport(dll, c.name, c.args) & c.mask, 0u) << c.name;
    CallExport(dll, "fmp_setpcmrate", {44100});
    CallExport(dll, "fmp_start", {});
    StereoFrame16 frames[32];
    for (StereoFrame16& f : frames) f = StereoFrame16{0x5555, 0x5555};
    CallExport(dll, "fmp_getpcmdata", {Word(frames), 32});
    for (const StereoFrame16& f : frames) {
        EXPECT_EQ(f.left, 0);
        EXPECT_EQ(f.right, 0);
    }
    CallExport(dll, "fmp_stop", {});
    // fmp_init still reaches the host library.
    const int32_t before = api.subhost_library_call_count();
    CallExport(dll, "fmp_init", {5});
    const std::vector<SubHostCall> calls = api.LibraryCalls();
    ASSERT_EQ(calls.size(), static_cast<size_t>(before + 1));
    EXPECT_STREQ(kHostLibraryNames[calls.back().op], "fmp_init");
}

class PathPrefix {
public:
    explicit PathPrefix(const std::string& dir) {
        char old[32768] = {};
        GetEnvironmentVariableA("PATH", old, sizeof old);
        old_ = old;
        SetEnvironmentVariableA("PATH", (dir + ";" + old_).c_str());
    }
    ~PathPrefix() { SetEnvironmentVariableA("PATH", old_.c_str()); }

private:
    std::string old_;
};

// Unloads what a scenario loaded, however it ends.
struct Modules {
    HMODULE dll = nullptr;
    HMODULE host = nullptr;
    ~Modules() {
        if (dll != nullptr) FreeLibrary(dll);
        if (host != nullptr) FreeLibrary(host);
    }
};

void RunScenario(const Scenario& s, BoxWatcher& watcher) {
    ASSERT_FALSE(ModuleLoaded("WinFMP.dll"));
    ASSERT_FALSE(ModuleLoaded("WinFMP_Org.dll"));
    ScenarioDir dir;
    std::unique_ptr<PathPrefix> path;
    Modules m;  // after dir and path: unloaded before they go
    ASSERT_TRUE(dir.Copy("WinFMP.dll", "WinFMP.dll"));

    SubHostApi api;
    if (s.hostAt == HostAt::Beside) {
        ASSERT_TRUE(dir.Copy(s.hostFile, "WinFMP_Org.dll"));
        m.host = LoadLibraryA(dir.File("WinFMP_Org.dll").c_str());
        ASSERT_NE(m.host, nullptr);
        ASSERT_TRUE(api.Bind(m.host));
        api.subhost_reset();
        api.subhost_set_interface_version(s.interfaceVersion);
        api.subhost_set_factory_result(s.factoryResult);
    } else if (s.hostAt == HostAt::SearchPathOnly) {
        path = std::make_unique<PathPrefix>(dir.Subdirectory("elsewhere"));
        ASSERT_TRUE(dir.Copy(s.hostFile, "elsewhere\\WinFMP_Org.dll"));
    } else if (s.hostAt == HostAt::OwnCopy || s.hostAt == HostAt::UnmarkedCopy) {
        ASSERT_TRUE(dir.Copy(s.hostFile, "WinFMP_Org.dll"));
        if (s.hostAt == HostAt::UnmarkedCopy) {
            ASSERT_TRUE(StripMark(dir.File("WinFMP_Org.dll")));
        }
    }

    watcher.Take();
    // A normal load takes a fraction of a second; one that spins is ended.
    LoadWatchdog::Get().Arm(s.name, 10000);
    const ULONGLONG started = GetTickCount64();
    m.dll = LoadLibraryA(dir.File("WinFMP.dll").c_str());
    const ULONGLONG took = GetTickCount64() - started;
    LoadWatchdog::Get().Disarm();
    const std::vector<SeenBox> boxes = watcher.Take();
    if (s.message == kMessage3) std::printf("%s: the load returned after %llu ms\n", s.name, took);

    EXPECT_EQ(m.dll != nullptr, s.loads);
    if (s.message == nullptr) {
        EXPECT_TRUE(boxes.empty()) << boxes.size() << " message boxes, the first: "
                                   << (boxes.empty() ? "" : Hex(boxes[0].text));
    } else {
        ASSERT_EQ(boxes.size(), 1u) << "one message box";
        const SeenBox& b = boxes[0];
        EXPECT_EQ(b.caption, kCaption);
        EXPECT_EQ(Hex(b.text), Hex(s.message)) << "the CP932 bytes of the text";
        EXPECT_FALSE(b.owned) << "no owner window";
        EXPECT_TRUE(b.okOnly) << "the OK button only";
        EXPECT_TRUE(b.errorIcon) << "MB_ICONERROR";
    }

    if (m.dll != nullptr) {
        ExpectAttachFactoryCall(api);
        api.subhost_set_factory_result(0);
        EXPECT_EQ(VersionWordThroughExtensionInfo(m.dll), kVersionWord);
        if (s.factoryResult < 0) {
            EXPECT_EQ(api.subhost_objects_created(), 1) << "the one made above; none at attach";
            ExpectHostlessExports(m.dll, api);
        } else {
            EXPECT_EQ(api.subhost_live_objects(), 1) << "the attach object";
        }
        EXPECT_TRUE(FreeLibrary(m.dll));
        m.dll = nullptr;
    } else {
        EXPECT_FALSE(ModuleLoaded("WinFMP.dll"));
    }
    if (m.host != nullptr) {
        EXPECT_EQ(api.subhost_live_objects(), 0) << "the attach object released at detach";
        FreeLibrary(m.host);
        m.host = nullptr;
    }
    EXPECT_FALSE(ModuleLoaded("WinFMP.dll"));
    EXPECT_FALSE(ModuleLoaded("WinFMP_Org.dll"))
        << "WinFMP.dll kept a load of the host library after its own unload";
}

TEST(AttachTest, Scenarios) {
    char display[256] = {};
    ASSERT_NE(GetEnvironmentVariableA("DISPLAY", display, sizeof display), 0u)
        << "no display: run this test through run_with_xvfb.sh";
    BoxWatcher& watcher = BoxWatcher::Get();
    LoadWatchdog::Get();
    for (const Scenario& s : Scenarios()) {
        SCOPED_TRACE(s.name);
        RunScenario(s, watcher);
    }
}

// Run headless by check_message_flags.sh under Wine's relay trace, which
// records each MessageBoxA call with its owner, caption and flags: message 1,
// then message 2, then message 3. Without a display each box returns at once.
TEST(MessageCallTest, InterfaceVersion9ThenFailingFactoryThenOwnCopy) {
    struct Case {
        int32_t interfaceVersion;
        int32_t factoryResult;
        bool loads;
    };
    for (const Case& c : {Case{9, 0, false}, Case{10, kFactoryFailed, true}}) {
        ScenarioDir dir;
        ASSERT_TRUE(dir.Copy("WinFMP.dll", "WinFMP.dll"));
        ASSERT_TRUE(dir.Copy("WinFMP_Org.dll", "WinFMP_Org.dll"));
        HMODULE host = LoadLibraryA(dir.File("WinFMP_Org.dll").c_str());
        ASSERT_NE(host, nullptr);
        SubHostApi api;
        ASSERT_TRUE(api.Bind(host));
        api.subhost_reset();
        api.subhost_set_interface_version(c.interfaceVersion);
        api.subhost_set_factory_result(c.factoryResult);
        HMODULE dll = LoadLibraryA(dir.File("WinFMP.dll").c_str());
        EXPECT_EQ(dll != nullptr, c.loads);
        if (dll != nullptr) FreeLibrary(dll);
        FreeLibrary(host);
    }
    // Message 3: a copy of this library where the host belongs.
    ScenarioDir dir;
    ASSERT_TRUE(dir.Copy("WinFMP.dll", "WinFMP.dll"));
    ASSERT_TRUE(dir.Copy("WinFMP.dll", "WinFMP_Org.dll"));
    EXPECT_EQ(LoadLibraryA(dir.File("WinFMP.dll").c_str()), nullptr);
}

}  // namespace
}  // namespace winfmp::test
