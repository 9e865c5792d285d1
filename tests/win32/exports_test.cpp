// WinFMP.dll's exports under the Windows loader, against the substitute host:
// the four pass-through exports, fmp_init, the factory export, the exports
// that reach the process-wide wrapper, repeated loading and unloading, and a
// whole song through the exports.
#include <gtest/gtest.h>

#include <cstring>
#include <string_view>
#include <type_traits>

#include "boundary_harness.h"
#include "fixtures/host_work_image.h"
#include "fixtures/pcm_bank_files.h"

namespace winfmp::test {
namespace {

// ---- The host's operations as a table, from the one operation list ----

template <typename F>
struct Signature;
// Matches a function type, so a Result and its parameter list written side by side, such as
// bool(int32_t, int32_t), give arity 2.
template <typename R, typename... A>
struct Signature<R(A...)> {
    static constexpr int32_t arity = sizeof...(A);
};

// How much of a returned register a test may compare: nothing for None, the low byte for Bool, all
// 32 bits for Word.
enum class Kind { None, Bool, Word };

// Any result that is neither void nor bool counts as a Word, pointers included.
template <typename R>
constexpr Kind KindOf() {
    if constexpr (std::is_void_v<R>) {
        return Kind::None;
    } else if constexpr (std::is_same_v<R, bool>) {
        return Kind::Bool;
    } else {
        return Kind::Word;
    }
}

// The forwarding test takes only the rows where both forwards and exported are set; the others
// need tests of their own or have no export.
struct Operation {
    const char* name;
    int32_t arity;
    Kind kind;
    bool forwards;
    bool exported;
};

// In slot order: the row's index is the operation's number in the host log.
constexpr Operation kOperations[] = {
#define WINFMP_TEST_ROW(name, Result, params, args, role, exported)                          \
    {#name, Signature<Result params>::arity, KindOf<Result>(), std::string_view(#role) == "Forwards", \
     std::string_view(#exported) == "Exported"},
    WINFMP_HOST_OPERATIONS(WINFMP_TEST_ROW)
#undef WINFMP_TEST_ROW
};
constexpr int32_t kOperationCount = static_cast<int32_t>(std::size(kOperations));
// The row index doubles as the operation number in the host's log, so a row added or removed has
// to be noticed here.
static_assert(kOperationCount == 54);

// Gives -1 for an unknown name, which matches no row, so a misspelt name fails a comparison with a
// logged operation.
int32_t OpIndex(std::string_view name) {
    for (int32_t i = 0; i < kOperationCount; ++i) {
        if (name == kOperations[i].name) return i;
    }
    return -1;
}

// The same lookup for the functions of the host library, which are numbered separately from the
// object's operations.
int32_t LibraryIndex(std::string_view name) {
    for (int32_t i = 0; i < kHostLibraryNameCount; ++i) {
        if (name == kHostLibraryNames[i]) return i;
    }
    return -1;
}

// Copies just the recorded arguments, so comparing two vectors checks their number as well as
// their values.
std::vector<uint32_t> ArgsOf(const SubHostCall& c) {
    return std::vector<uint32_t>(c.args, c.args + c.argCount);
}

// ---- The stack check itself ----

int32_t WINAPI ThreeStdcall(int32_t a, int32_t b, int32_t c) { return a * 100 + b * 10 + c; }
// The caller removes the arguments of a cdecl function, which makes this the counterexample for
// the check below.
int32_t __cdecl TwoCdecl(int32_t a, int32_t b) { return a - b; }

// The delta is the number of bytes the callee removed minus the number pushed. Two 4-byte
// arguments left by a cdecl callee give -8; a stdcall callee that removes 12 bytes after 8 were
// pushed gives 4.
TEST(StackCheckTest, SeesWhetherTheCalleeRemovedItsArguments) {
    const uint32_t three[] = {1, 2, 3};
    const uint32_t two[] = {9, 4};
    // Starts at a value no case expects, so the first 0 must come from the helper.
    int32_t delta = -1;
    EXPECT_EQ(CallStdcallChecked(reinterpret_cast<const void*>(&ThreeStdcall), three, 3, &delta), 123u);
    EXPECT_EQ(delta, 0);
    EXPECT_EQ(CallStdcallChecked(reinterpret_cast<const void*>(&TwoCdecl), two, 2, &delta), 5u);
    EXPECT_EQ(delta, -8) << "a cdecl callee leaves its two arguments";
    // With two arguments passed, the callee reads its third from whatever lies on the stack. The
    // result is therefore masked away and only the delta is judged.
    EXPECT_EQ(CallStdcallChecked(reinterpret_cast<const void*>(&ThreeStdcall), three, 2, &delta) & 0, 0u);
    EXPECT_EQ(delta, 4) << "a stdcall callee given one argument too few removes one too many";
}

// ---- Group 1: straight to the host library ----

TEST(PassThroughExportTest, ArgumentsResultAndStackAreTheHosts) {
    LoadedPair pair;
    ASSERT_TRUE(pair.hostLoaded());
    SubHostApi& api = pair.api();
    // Three distinct results, so an export wired to the wrong host function shows. The -7 comes
    // back as 0xFFFFFFF9 in the unsigned result.
    api.subhost_set_library_result(0, 0x01020304);
    api.subhost_set_library_result(1, 0x13572468);
    api.subhost_set_library_result(2, -7);
    api.subhost_set_length(4321, 1234);
    ASSERT_TRUE(pair.Load());
    // Changed after attach: the export asks the host anew.
    api.subhost_set_interface_version(77);

    const char fileName[] = "C:\\songs\\a.opi";
    const uint8_t data[3] = {1, 2, 3};
    int32_t length = 0;
    int32_t loopLength = 0;
    struct Case {
        const char* name;
        std::vector<uint32_t> args;
        uint32_t result;
        bool writesLengths;
    };
    const Case cases[] = {
        {"fmp_getversion", {}, 0x01020304u, false},
        {"fmp_getinterfaceversion", {}, 77u, false},
        {"fmp_getlength", {Word(fileName), Word(&length), Word(&loopLength)}, 0x13572468u, true},
        {"fmp_getlength2", {Word(data), 3, Word(&length), Word(&loopLength)}, 0xFFFFFFF9u, true},
    };
    // Taken after attach, whose own calls to the host object must not count against the exports.
    const int32_t objectCalls = api.subhost_latest_call_count();
    for (const Case& c : cases) {
        // Cleared for each case, so the lengths written by fmp_getlength cannot satisfy the check
        // for fmp_getlength2.
        length = loopLength = 0;
        const int32_t before = api.subhost_library_call_count();
        EXPECT_EQ(pair.Call(c.name, c.args), c.result) << c.name;
        const std::vector<SubHostCall> calls = api.LibraryCalls();
        // Stops the test before back() is used on a log that may be empty.
        ASSERT_EQ(calls.size(), static_cast<size_t>(before + 1)) << c.name << ": one host call";
        EXPECT_EQ(calls.back().op, LibraryIndex(c.name)) << c.name;
        EXPECT_EQ(ArgsOf(calls.back()), c.args) << c.name << ": the caller's arguments, untouched";
        if (c.writesLengths) {
            EXPECT_EQ(length, 4321) << c.name;
            EXPECT_EQ(loopLength, 1234) << c.name;
        }
    }
    EXPECT_EQ(api.subhost_latest_call_count(), objectCalls) << "no call reached the host object";
}

// ---- Group 2: fmp_init ----

TEST(InitExportTest, CallsTheHostLibraryFirstThenGivesTheWrappersResult) {
    LoadedPair pair;
    ASSERT_TRUE(pair.hostLoaded());
    ASSERT_TRUE(pair.Load());
    SubHostApi& api = pair.api();
    // Failure comes first and success second on the same loaded DLL, which also shows that a
    // failed init does not block a later one.
    for (const bool hostReady : {false, true}) {
        api.subhost_clear_calls();
        api.subhost_set_init_result(hostReady ? 1 : 0);
        const uint32_t r = pair.Call("fmp_init", {0x2468u});
        // A bool result defines only the low byte of the register, so the upper bits are masked
        // off.
        EXPECT_EQ(r & 0xFF, hostReady ? 1u : 0u) << "the wrapper's init result";

        const std::vector<SubHostCall> library = api.LibraryCalls();
        ASSERT_EQ(library.size(), 1u) << "the host library's fmp_init, also when init fails";
        EXPECT_EQ(library[0].op, LibraryIndex("fmp_init"));
        EXPECT_EQ(ArgsOf(library[0]), std::vector<uint32_t>{0x2468u});

        const std::vector<SubHostCall> object = api.LatestCalls();
        ASSERT_EQ(object.size(), 1u);
        EXPECT_EQ(object[0].op, OpIndex("init"));
        EXPECT_EQ(ArgsOf(object[0]), std::vector<uint32_t>{0x2468u});
        // The sequence numbers are compared across the two logs, the library's and the object's,
        // which neither log could show by itself.
        EXPECT_LT(library[0].sequence, object[0].sequence) << "the library's fmp_init comes first";
    }
}

// ---- Group 3: the process-wide wrapper, and the host object behind it ----

TEST(WrapperExportTest, ForwardedExportsReachTheHostObjectOfAttach) {
    LoadedPair pair;
    ASSERT_TRUE(pair.hostLoaded());
    ASSERT_TRUE(pair.Load());
    SubHostApi& api = pair.api();
    // Loading the DLL creates exactly one host object, and that is the object whose log is read
    // below.
    ASSERT_EQ(api.subhost_objects_created(), 1);
    api.subhost_clear_calls();  // what attach asked

    char ppzName[64] = {};
    api.subhost_set_defined_ppz_name("BANK.PZI");
    int32_t checked = 0;
    for (int32_t op = 0; op < kOperationCount; ++op) {
        const Operation& o = kOperations[op];
        // Operations with steps of their own are checked in the next test, since their exports may
        // do more than a single host call.
        if (!o.forwards || !o.exported) continue;
        const std::string name = std::string("fmp_") + o.name;
        // Booleans both ways; other results as a value that says whose it is.
        const std::vector<uint32_t> results =
            o.kind == Kind::Bool ? std::vector<uint32_t>{1, 0} : std::vector<uint32_t>{0x5A000011u + 0x100u * op};
        // A Bool operation runs twice, with true and with false, so an export that returns a
        // constant fails.
        for (const uint32_t result : results) {
            std::vector<uint32_t> args;
            // Each argument encodes its operation and position: operation 2, argument 1 is
            // 0xA1000021. A swapped, dropped or altered argument then differs from the log.
            for (int32_t k = 0; k < o.arity; ++k) args.push_back(0xA1000000u + 0x10u * op + k);
            uint32_t expected = result;
            api.subhost_set_result(op, result);
            if (name == "fmp_fgetdefinedppzfilename") {
                args[0] = Word(ppzName);  // the host writes the name there
                // The result of this operation is also set through its own setter, alongside the
                // name that the host writes.
                api.subhost_set_defined_ppz_result(static_cast<int32_t>(result));
            } else if (name == "fmp_getworks") {
                // Here the result is the address of the host's work area, not the value set above.
                expected = Word(api.subhost_latest_work_area());
            }

            // The log is not cleared between operations, so exactly one more entry is the proof of
            // one host call.
            const int32_t before = api.subhost_latest_call_count();
            const uint32_t r = pair.Call(name.c_str(), args);
            const std::vector<SubHostCall> calls = api.LatestCalls();
            ASSERT_EQ(calls.size(), static_cast<size_t>(before + 1)) << name << ": one host call";
            EXPECT_EQ(calls.back().op, op) << name;
            EXPECT_EQ(ArgsOf(calls.back()), args) << name;
            // Operations of Kind::None have no result to compare, so for them the log entry is the
            // whole check.
            if (o.kind == Kind::Word) {
                EXPECT_EQ(r, expected) << name;
            } else if (o.kind == Kind::Bool) {
                EXPECT_EQ(r & 0xFF, result) << name;
            }
        }
        ++checked;
    }
    // Guards the filter above: if rows stopped matching it, the loop would silently test fewer
    // exports.
    EXPECT_EQ(checked, 43);
    EXPECT_STREQ(ppzName, "BANK.PZI");
    EXPECT_EQ(api.subhost_library_call_count(), 0) << "none of them goes to the host library";
}

TEST(WrapperExportTest, ExportsWithStepsOfTheirOwnPassTheHostItsValues) {
    LoadedPair pair;
    ASSERT_TRUE(pair.hostLoaded());
    ASSERT_TRUE(pair.Load());
    SubHostApi& api = pair.api();
    // The two channels differ in size and sign, so swapped channels or a wrong sign would show in
    // the frames below.
    api.subhost_set_frame_value(1111, -2222);

    // The rate settings and start: the host gets the value unchanged.
    struct Case {
        const char* name;
        std::vector<uint32_t> args;
    };
    const Case cases[] = {
        {"fmp_setpcmrate", {55555}}, {"fmp_setppzrate", {22050}},
        {"fmp_setppzinterpolation", {0x101}}, {"fmp_start", {}}, {"fmp_setpcmrate", {44100}},
    };
    for (const Case& c : cases) {
        api.subhost_clear_calls();
        pair.Call(c.name, c.args);
        const std::vector<SubHostCall> calls = api.LatestCalls();
        // Skipping the four characters of "fmp_" leaves the operation's name. Other host calls may
        // surround it, so the test counts this operation and then searches the log for it.
        ASSERT_EQ(api.subhost_latest_count_of(OpIndex(c.name + 4)), 1) << c.name;
        for (const SubHostCall& call : calls) {
            if (call.op == OpIndex(c.name + 4)) {
                EXPECT_EQ(ArgsOf(call), c.args) << c.name;
            }
        }
    }

    // No song: the whole buffer in one host call, as the host rendered it.
    StereoFrame16 frames[16] = {};
    // The frames start as zeros, so the values checked below can only have been written by this
    // call.
    api.subhost_clear_calls();
    pair.Call("fmp_getpcmdata", {Word(frames), 16});
    ASSERT_EQ(api.subhost_latest_count_of(OpIndex("getpcmdata")), 1);
    EXPECT_EQ(ArgsOf(api.LatestCalls().back()), (std::vector<uint32_t>{Word(frames), 16}));
    for (const StereoFrame16& f : frames) {
        EXPECT_EQ(f.left, 1111);
        EXPECT_EQ(f.right, -2222);
    }

    // A song from memory that the host refuses: its code comes back.
    const uint8_t song[6] = {0x02, 0x00, 0, 0, 'x', 0};
    // An arbitrary nonzero code, which the export must return as it is.
    api.subhost_set_load2_result(21);
    api.subhost_clear_calls();
    EXPECT_EQ(pair.Call("fmp_load2", {Word(song), 6}), 21u);
    ASSERT_EQ(api.subhost_latest_count_of(OpIndex("load2")), 1);
    EXPECT_EQ(ArgsOf(api.LatestCalls().front()), (std::vector<uint32_t>{Word(song), 6}));
    // After a refused load the wrapper must not go on to ask the host for a bank name.
    EXPECT_EQ(api.subhost_latest_count_of(OpIndex("fgetdefinedppzfilename")), 0);

    // The file name comes from the wrapper, never from the host.
    char name[32] = "stale";
    // The export returns the caller's own buffer. No file was loaded by name, so it must overwrite
    // "stale" with an empty string.
    EXPECT_EQ(pair.Call("fmp_getmusicfilename", {Word(name)}), Word(name));
    EXPECT_STREQ(name, "");
    EXPECT_EQ(api.subhost_latest_count_of(OpIndex("getmusicfilename")), 0);
}

// ---- Group 2: fmp_CoCreateInstance ----

TEST(FactoryExportTest, EachCallGivesAFreshWrapperAroundThatCallsHostObject) {
    LoadedPair pair;
    ASSERT_TRUE(pair.hostLoaded());
    ASSERT_TRUE(pair.Load());
    SubHostApi& api = pair.api();
    // The loop count serves as a tag for telling host objects apart: 100 for the attach object,
    // then 200 and 201 for the two made by the factory.
    const int32_t loopCount = OpIndex("getloopcount");
    api.subhost_set_result(loopCount, 100);  // the attach object's

    // Any identifiers: they go to the host as given, and the caller gets the
    // wrapper's primary interface whatever iid says.
    const Guid clsid{0x11111111, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 4}};
    const Guid iid{0x55555555, 0x6666, 0x7777, {8, 8, 8, 8, 8, 8, 8, 8}};
    // Keeps each wrapper with its host object and tag, so that both pairs can be compared while
    // they are alive together.
    struct Made {
        HostDriver* wrapper;
        void* host;
        uint32_t loopCount;
    };
    std::vector<Made> made;
    const int32_t factoryResults[] = {0, 1};  // a positive success code passes through
    for (const int32_t factoryResult : factoryResults) {
        api.subhost_set_factory_result(factoryResult);
        api.subhost_clear_calls();
        void* out = nullptr;
        const uint32_t r = pair.Call("fmp_CoCreateInstance", {Word(&clsid), 0x0BADF00Du, 3, Word(&iid), Word(&out)});
        EXPECT_EQ(static_cast<int32_t>(r), factoryResult);
        ASSERT_NE(out, nullptr);

        const std::vector<SubHostCall> library = api.LibraryCalls();
        ASSERT_EQ(library.size(), 1u);
        EXPECT_EQ(library[0].op, LibraryIndex("fmp_CoCreateInstance"));
        const std::vector<uint32_t> args = ArgsOf(library[0]);
        // The fifth argument is left out of the comparison: the caller's out pointer need not be
        // the one that the host receives.
        EXPECT_EQ(std::vector<uint32_t>(args.begin(), args.begin() + 4),
                  (std::vector<uint32_t>{Word(&clsid), 0x0BADF00Du, 3, Word(&iid)}))
            << "the caller's first four values, unchanged";

        void* host = api.subhost_latest_object();
        EXPECT_NE(out, host) << "the caller gets a wrapper, not the host object";
        EXPECT_EQ(api.subhost_latest_ref_count(), 1) << "one reference, the wrapper's own";
        auto* wrapper = static_cast<HostDriver*>(out);
        // The pair of calls reads the count without changing it: 1 goes to 2 and back to 1.
        EXPECT_EQ(wrapper->AddRef(), 2u) << "created with a count of 1";
        EXPECT_EQ(wrapper->Release(), 1u);

        // Set only after the object exists, because it has to apply to the newest object and leave
        // the earlier ones with their own tags.
        const uint32_t value = 200 + static_cast<uint32_t>(made.size());
        api.subhost_set_result(loopCount, value);  // this call's host object only
        made.push_back({wrapper, host, value});
    }
    ASSERT_EQ(made.size(), 2u);
    EXPECT_NE(made[0].wrapper, made[1].wrapper);
    EXPECT_NE(made[0].host, made[1].host);
    // Checked after both were made, so a wrapper that followed the newest host object would return
    // 201 for the first one too.
    for (const Made& m : made) EXPECT_EQ(static_cast<uint32_t>(m.wrapper->getloopcount()), m.loopCount);
    EXPECT_EQ(pair.Call("fmp_getloopcount", {}), 100u) << "the exports still use the attach object";

    // The second interface, through either wrapper, with the version word.
    void* info = nullptr;
    // QueryInterface takes a reference, raising the count to 2. The Release through the second
    // interface gives 1, so both interfaces share one count.
    ASSERT_EQ(made[0].wrapper->QueryInterface(&kExtensionInfoId, &info), kResultOk);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(static_cast<ExtensionInfo*>(info)->getextensionversion(), kVersionWord);
    EXPECT_EQ(static_cast<ExtensionInfo*>(info)->Release(), 1u);

    // Each wrapper lets its host object go at its last Release.
    EXPECT_EQ(api.subhost_live_objects(), 3);
    EXPECT_EQ(made[0].wrapper->Release(), 0u);
    EXPECT_EQ(api.subhost_live_objects(), 2);
    EXPECT_EQ(made[1].wrapper->Release(), 0u);
    EXPECT_EQ(api.subhost_live_objects(), 1);

    // A failing factory: its code comes back and out is null, whatever the
    // caller left in it (a caller that releases what it got must not
    // release a stale pointer).
    for (const uint32_t failure : {0x80004005u, 0x80070057u, 0x8007000Eu, 0x80000000u}) {
        SCOPED_TRACE(failure);
        api.subhost_set_factory_result(static_cast<int32_t>(failure));
        void* out = reinterpret_cast<void*>(uintptr_t{0x1234});
        EXPECT_EQ(pair.Call("fmp_CoCreateInstance", {Word(&clsid), 0, 3, Word(&iid), Word(&out)}), failure);
        EXPECT_EQ(out, nullptr);
        // Only the attach object is left, so a failed call must not leave an object behind.
        EXPECT_EQ(api.subhost_live_objects(), 1);
    }
}

// ---- Loading and unloading ----

TEST(LoadCycleTest, TwoHundredCyclesLeaveNothingBehind) {
    LoadedPair pair;
    ASSERT_TRUE(pair.hostLoaded());
    SubHostApi& api = pair.api();
    // The test loads the DLL itself instead of calling pair.Load(), so that each FreeLibrary drops
    // the last reference and really unloads it.
    const std::string path = pair.dir().File("WinFMP.dll");

    // One cycle first, so that what the first load sets up once is counted
    // in the starting point.
    HMODULE warm = LoadLibraryA(path.c_str());
    ASSERT_NE(warm, nullptr);
    FreeLibrary(warm);
    // Counted after the warm-up cycle and compared after the last one, so a single handle leaked
    // per cycle would show as 200.
    DWORD handlesBefore = 0;
    ASSERT_TRUE(GetProcessHandleCount(GetCurrentProcess(), &handlesBefore));

    constexpr int32_t kCycles = 200;
    for (int32_t i = 0; i < kCycles; ++i) {
        HMODULE dll = LoadLibraryA(path.c_str());
        ASSERT_NE(dll, nullptr) << "cycle " << i;
        ASSERT_EQ(api.subhost_live_objects(), 1) << "cycle " << i << ": the attach object";
        auto loopCount = reinterpret_cast<int32_t(WINAPI*)()>(
            reinterpret_cast<void*>(GetProcAddress(dll, "fmp_getloopcount")));
        ASSERT_NE(loopCount, nullptr);
        // Calls into the DLL once, so that a cycle covers use of the wrapper and not just attach
        // and detach.
        loopCount();
        ASSERT_TRUE(FreeLibrary(dll));
        // FreeLibrary also succeeds when it merely lowers the load count, so the module's absence
        // is checked separately.
        ASSERT_FALSE(ModuleLoaded("WinFMP.dll")) << "cycle " << i;
        ASSERT_EQ(api.subhost_live_objects(), 0) << "cycle " << i << ": released at detach";
    }
    // 201 objects: one for each of the 200 cycles and one for the warm-up load.
    EXPECT_EQ(api.subhost_objects_created(), kCycles + 1);
    DWORD handlesAfter = 0;
    ASSERT_TRUE(GetProcessHandleCount(GetCurrentProcess(), &handlesAfter));
    EXPECT_EQ(handlesAfter, handlesBefore);
    // ~LoadedPair: the host goes with the test's own FreeLibrary, so no cycle
    // kept a load of it.
}

// ---- A whole song through the exports ----

constexpr int64_t kFirstTick = 300;
// Leaves 700 frames from the first tick on, enough to reach past the second tick at frame 700.
constexpr int32_t kFrames = 1000;

// At the host's first tick, part record 14 starts a note: the TARQ driver
// keys PCM channel 0 with sample 0 of the bank.
struct NoteAtFirstTick {
    // A complete work image, though the hook copies only the record of part 14 out of it.
    HostWorkImage note;
    int32_t ticks = 0;
};

void StartNote(uint8_t* work, int32_t size, int64_t frame, void* context) {
    auto* n = static_cast<NoteAtFirstTick*>(context);
    // The increment sits first in the condition so that every call is counted. The copy happens
    // only on the first call, and only if it falls on frame 300.
    if (n->ticks++ != 0 || frame != kFirstTick) return;
    const int32_t record = layout::PartRecordOffset(14);
    // The note lies at the same offset in both images; the copy is skipped if the record would not
    // fit in the host's work area.
    if (record + 348 <= size) std::memcpy(work + record, n->note.data() + record, 348);
}

TEST(SongTest, BankFromTheSecondDirectoryPlaysFromTheFirstTickOn) {
    LoadedPair pair;
    ASSERT_TRUE(pair.hostLoaded());
    SubHostApi& api = pair.api();
    ScenarioDir& dir = pair.dir();

    const std::string first = dir.Subdirectory("pcm1");
    const std::string second = dir.Subdirectory("pcm2");
    // The bank is written to the second directory only, so a search that stopped at the first
    // would not find it.
    dir.Write("pcm2\\SONG.PZI", BuildPzi({std::vector<uint8_t>(4000, 255)}));
    // The song: its text (at the first word + 4) says "using TARQ".
    std::vector<uint8_t> song = {0x10, 0x00};
    // The first word is 0x10, so the text has to start at 0x10 + 4 = 0x14; the gap is filled with
    // zeros.
    song.resize(0x14, 0);
    for (const char c : std::string_view("using TARQ")) song.push_back(static_cast<uint8_t>(c));
    song.push_back(0);
    const std::string songPath = dir.Write("song.opi", song);

    // Every PCM part off until the first tick.
    HostWorkImage image;
    // The directories reach the wrapper through the host's work image, in the order in which they
    // are to be searched.
    image.pcmDirectory(0, first).pcmDirectory(1, second);
    for (int32_t r = 14; r <= 16; ++r) image.high(r).noteFlags(0x08);
    NoteAtFirstTick note;
    note.note.high(14).noteFlags(0).note(48).lengthCount(100).partVolume(16).voice(0);
    note.note.high(15).noteFlags(0x08);
    note.note.high(16).noteFlags(0x08);

    ASSERT_TRUE(pair.Load());
    api.subhost_set_work_image(image.data(), layout::size);
    api.subhost_set_defined_ppz_name("SONG.PZI");
    // Ticks at frames 300 and 700. The second starts nothing; it shows that ticks are still
    // delivered after the note began.
    const int64_t ticks[] = {kFirstTick, kFirstTick + 400};
    api.subhost_set_tick_frames(ticks, 2);
    api.subhost_set_tick_hook(&StartNote, &note);
    // A constant host signal, so a frame that differs from (1000, -1000) must have had something
    // mixed in.
    api.subhost_set_frame_value(1000, -1000);

    EXPECT_EQ(pair.Call("fmp_load", {Word(songPath.c_str())}), 0u)
        << "the bank lies only in the second directory";
    // Larger than the song, so the returned length is checked against room to spare. It is then
    // cut to the song's size because comparing vectors also compares their sizes.
    std::vector<uint8_t> given(song.size() + 16);
    EXPECT_EQ(api.subhost_latest_song(given.data(), static_cast<int32_t>(given.size())),
              static_cast<int32_t>(song.size()));
    given.resize(song.size());
    EXPECT_EQ(given, song) << "the host's load2 got the file's bytes";
    char name[MAX_PATH + 1] = {};
    pair.Call("fmp_getmusicfilename", {Word(name)});
    EXPECT_EQ(std::string(name), songPath);

    pair.Call("fmp_start", {});
    pair.Call("fmp_setpcmrate", {44100});
    std::vector<StereoFrame16> out(kFrames);
    // The pulls cover frames 0 to 249, 250 to 499 and 500 to 999. Frame 300 is the 51st of the
    // second pull, so the mix has to begin partway through a buffer.
    const int32_t pulls[] = {250, 250, 500};  // the tick falls inside the second pull
    int32_t at = 0;
    for (const int32_t n : pulls) {
        pair.Call("fmp_getpcmdata", {Word(out.data() + at), static_cast<uint32_t>(n)});
        at += n;
    }
    ASSERT_EQ(at, kFrames);
    // The host rendered each frame once, however the wrapper divided the pulls around the ticks.
    EXPECT_EQ(api.subhost_latest_frames_rendered(), kFrames);
    EXPECT_EQ(note.ticks, 2);

    int32_t hostFrames = 0;
    int32_t mixedFrames = 0;
    for (int32_t j = 0; j < kFrames; ++j) {
        // Both channels must match for a frame to count as the host's own.
        const bool host = out[j].left == 1000 && out[j].right == -1000;
        if (j < kFirstTick) {
            EXPECT_TRUE(host) << "frame " << j << " before the first tick: the host's own";
            hostFrames += host;
        } else {
            // Stricter than the negation of host: both channels must have changed, so PCM that
            // reached only one side fails.
            EXPECT_TRUE(out[j].left != 1000 && out[j].right != -1000)
                << "frame " << j << " from the first tick on: PCM mixed in";
            mixedFrames += !host;
        }
    }
    // The totals must be 300 and 700, which puts the change exactly at the first tick.
    EXPECT_EQ(hostFrames, kFirstTick);
    EXPECT_EQ(mixedFrames, kFrames - kFirstTick);
    // The hook holds a pointer to note, which is destroyed before pair because it was declared
    // later, so the hook is removed while note still exists.
    api.subhost_set_tick_hook(nullptr, nullptr);
}

}  // namespace
}  // namespace winfmp::test
