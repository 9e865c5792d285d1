// Slot pinning. The table below is written by hand from the host's
// published operation order, not generated from host_operations.h: slot, name,
// argument count, result kind and the wrapper's role. A fake host whose
// plain C table records (slot, arguments) shows that every operation the
// wrapper passes on reaches the host's slot of the same name with the
// caller's exact values, and that the result comes back unchanged, called
// through the C++ class and through the public header's C table. Then the
// wrapper itself is called through a raw view of its own tables, slot by
// slot, as a C caller would call it.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fixtures/slot_recorder.h"
#include "wrapper/wrapper_rig.h"

namespace winfmp::test {
namespace {

enum class Res { None, Bool, Int32, Pointer };
enum class Role { Own, Adds, Forwards };

struct SlotRow {
    int32_t slot;
    const char* name;
    int32_t args;
    Res result;
    Role role;
};

// The primary interface, in order.
constexpr SlotRow kPrimary[] = {
    {0, "QueryInterface", 2, Res::Int32, Role::Own},
    {1, "AddRef", 0, Res::Int32, Role::Own},
    {2, "Release", 0, Res::Int32, Role::Own},
    {3, "init", 1, Res::Bool, Role::Adds},
    {4, "load", 1, Res::Int32, Role::Own},
    {5, "load2", 2, Res::Int32, Role::Adds},
    {6, "getmusicfilename", 1, Res::Pointer, Role::Own},
    {7, "start", 0, Res::None, Role::Adds},
    {8, "stop", 0, Res::None, Role::Forwards},
    {9, "getloopcount", 0, Res::Int32, Role::Forwards},
    {10, "unexported1", 3, Res::Bool, Role::Forwards},
    {11, "getpos", 0, Res::Int32, Role::Forwards},
    {12, "setpos", 1, Res::None, Role::Forwards},
    {13, "getpcmdata", 2, Res::None, Role::Adds},
    {14, "loadrhythmsample", 1, Res::Bool, Role::Forwards},
    {15, "setpcmdir", 1, Res::Bool, Role::Forwards},
    {16, "setpcmrate", 1, Res::None, Role::Adds},
    {17, "setppzrate", 1, Res::None, Role::Adds},
    {18, "setfmcalc55k", 1, Res::None, Role::Forwards},
    {19, "setppzinterpolation", 1, Res::None, Role::Adds},
    {20, "setfmwait", 1, Res::None, Role::Forwards},
    {21, "setssgwait", 1, Res::None, Role::Forwards},
    {22, "setrhythmwait", 1, Res::None, Role::Forwards},
    {23, "setadpcmwait", 1, Res::None, Role::Forwards},
    {24, "fadeout", 1, Res::None, Role::Forwards},
    {25, "fadeout2", 1, Res::None, Role::Forwards},
    {26, "unexported2", 3, Res::Bool, Role::Forwards},
    {27, "getpos2", 0, Res::Int32, Role::Forwards},
    {28, "setpos2", 1, Res::None, Role::Forwards},
    {29, "getpcmfilename", 1, Res::Int32, Role::Forwards},
    {30, "getppzfilename", 2, Res::Int32, Role::Forwards},
    {31, "maskon", 2, Res::Int32, Role::Forwards},
    {32, "maskoff", 2, Res::Int32, Role::Forwards},
    {33, "setfmvoldown", 1, Res::None, Role::Forwards},
    {34, "setssgvoldown", 1, Res::None, Role::Forwards},
    {35, "setrhythmvoldown", 1, Res::None, Role::Forwards},
    {36, "setadpcmvoldown", 1, Res::None, Role::Forwards},
    {37, "setppzvoldown", 1, Res::None, Role::Forwards},
    {38, "getfmvoldown", 0, Res::Int32, Role::Forwards},
    {39, "getssgvoldown", 0, Res::Int32, Role::Forwards},
    {40, "getrhythmvoldown", 0, Res::Int32, Role::Forwards},
    {41, "getadpcmvoldown", 0, Res::Int32, Role::Forwards},
    {42, "getppzvoldown", 0, Res::Int32, Role::Forwards},
    {43, "getcomment", 3, Res::Int32, Role::Forwards},
    {44, "getcomment2", 3, Res::Int32, Role::Forwards},
    {45, "getcomment3", 3, Res::Int32, Role::Forwards},
    {46, "fgetcomment", 2, Res::Int32, Role::Forwards},
    {47, "fgetcomment2", 2, Res::Int32, Role::Forwards},
    {48, "fgetcomment3", 2, Res::Int32, Role::Forwards},
    {49, "getdefinedpcmfilename", 3, Res::Int32, Role::Forwards},
    {50, "getdefinedppzfilename", 4, Res::Int32, Role::Forwards},
    {51, "fgetdefinedpcmfilename", 2, Res::Int32, Role::Forwards},
    {52, "fgetdefinedppzfilename", 3, Res::Int32, Role::Forwards},
    {53, "getsyncscnt", 0, Res::Int32, Role::Forwards},
    {54, "getlastsyncexttime", 0, Res::Int32, Role::Forwards},
    {55, "getworks", 0, Res::Pointer, Role::Forwards},
    {56, "setadpcmppz8emulate", 1, Res::None, Role::Forwards},
};
static_assert(sizeof(kPrimary) / sizeof(kPrimary[0]) == 57);

// ExtensionInfo, in order.
constexpr SlotRow kExtension[] = {
    {0, "QueryInterface", 2, Res::Int32, Role::Own},
    {1, "AddRef", 0, Res::Int32, Role::Own},
    {2, "Release", 0, Res::Int32, Role::Own},
    {3, "getextensionversion", 0, Res::Int32, Role::Own},
    {4, "getdrivermask", 0, Res::Int32, Role::Own},
    {5, "setdrivermask", 1, Res::Int32, Role::Own},
    {6, "getdetectedkind", 0, Res::Int32, Role::Own},
    {7, "gettarqwork", 1, Res::Int32, Role::Own},
    {8, "getlinemarkerwork", 1, Res::Int32, Role::Own},
    {9, "setticklistener", 2, Res::Int32, Role::Own},
};

std::array<int32_t, kSlotCount> HandArity() {
    std::array<int32_t, kSlotCount> arity{};
    for (const SlotRow& row : kPrimary) arity[static_cast<size_t>(row.slot)] = row.args;
    return arity;
}

// Distinct argument values per slot and position, high bit set so that a
// sign extension or a narrowing on the way shows.
HostValue ArgValue(int32_t slot, int32_t k) {
    return static_cast<HostValue>(0xA5000000u | (static_cast<uint32_t>(slot) << 8) | static_cast<uint32_t>(k + 1));
}

// What the recorder gives back for a slot: a full register whose low byte is
// the boolean under test, or a 32-bit value, or a pointer-sized value.
HostValue ResultValue(const SlotRow& row, bool variant) {
    switch (row.result) {
    case Res::Bool:
        // Only the low byte counts: 0x...00 is false even with other bits set.
        return variant ? static_cast<HostValue>(0x5A5A5A01u) : static_cast<HostValue>(0x5A5A5A00u);
    case Res::Int32:
        return static_cast<HostValue>(variant ? 0x80000001u : 0x7EDCBA98u) ;
    case Res::Pointer:
        return static_cast<HostValue>(0x0BADF00Du + (variant ? 0x10u : 0u));
    case Res::None:
        return static_cast<HostValue>(0xDEADBEEFu);
    }
    return 0;
}

// The C++ interface's operations by name, each called with the values given
// (as many as its declaration takes) and its result widened for comparison.
// Which slot the name lands on is decided by the compiler's table, which the
// recorder then reports: the name-to-slot pairing under test comes from the
// hand table above.
struct Invoker {
    int32_t arity;
    std::function<HostValue(HostDriver*, const HostValue*)> call;
};

template <typename R>
HostValue Widen(R value) {
    if constexpr (std::is_pointer_v<R>) {
        return reinterpret_cast<HostValue>(value);
    } else if constexpr (std::is_same_v<R, bool>) {
        return value ? 1u : 0u;
    } else {
        return static_cast<HostValue>(static_cast<uint32_t>(value));
    }
}

template <typename Param>
Param Narrow(HostValue v) {
    if constexpr (std::is_pointer_v<Param>) {
        return reinterpret_cast<Param>(v);
    } else {
        return static_cast<Param>(v);
    }
}

// An invoker for an operation of result R and parameters P, reached by
// call(object, values...): through the C++ class or through the C table.
template <typename R, typename... P, typename Call, size_t... I>
Invoker InvokerOf(Call call, std::index_sequence<I...>) {
    return Invoker{static_cast<int32_t>(sizeof...(P)), [call](HostDriver* d, const HostValue* a) -> HostValue {
                       static_cast<void>(a);
                       if constexpr (std::is_void_v<R>) {
                           call(d, Narrow<P>(a[I])...);
                           return 0;
                       } else {
                           return Widen(call(d, Narrow<P>(a[I])...));
                       }
                   }};
}

template <typename R, typename... P>
Invoker MakeInvoker(R (WINFMP_STDCALL HostDriver::*op)(P...)) {
    return InvokerOf<R, P...>([op](HostDriver* d, P... values) { return (d->*op)(values...); },
                              std::index_sequence_for<P...>{});
}

template <typename R, typename... P>
Invoker MakeCInvoker(R(WINFMP_STDCALL* WinfmpHostDriverVtbl::*field)(WinfmpHostDriver*, P...)) {
    return InvokerOf<R, P...>(
        [field](HostDriver* d, P... values) {
            auto* object = reinterpret_cast<WinfmpHostDriver*>(d);
            return (object->lpVtbl->*field)(object, values...);
        },
        std::index_sequence_for<P...>{});
}

// The operations by name, called through the C++ class or through the named
// fields of the public header's C table (obj->lpVtbl->op(obj, ...)), as a C
// player calls them.
enum class View { Class, CTable };
const char* ViewName(View view) { return view == View::Class ? "C++ class" : "C table"; }

const std::map<std::string, Invoker>& Invokers(View view = View::Class) {
    static const auto* invokers = [] {
        auto* m = new std::array<std::map<std::string, Invoker>, 2>();
#define WINFMP_INVOKER(name, Result, params, args, role, exported) \
    (*m)[0][#name] = MakeInvoker(&HostDriver::name);               \
    (*m)[1][#name] = MakeCInvoker(&WinfmpHostDriverVtbl::name);
        WINFMP_HOST_OPERATIONS(WINFMP_INVOKER)
#undef WINFMP_INVOKER
        return m;
    }();
    return (*invokers)[view == View::Class ? 0 : 1];
}

HostValue Expected(const SlotRow& row, HostValue raw) {
    switch (row.result) {
    case Res::Bool: return (raw & 0xFFu) != 0 ? 1u : 0u;
    case Res::Int32: return static_cast<HostValue>(static_cast<uint32_t>(raw));
    case Res::Pointer: return raw;
    case Res::None: return 0;
    }
    return 0;
}

// A wrapper around a recorder built from the hand table. The wrapper holds one
// reference on the recorder while it lives.
struct RecorderRig {
    RecorderRig() : recorder(HandArity()), wrapper(new WrappedDriver(recorder.As<HostDriver>())) {}
    ~RecorderRig() {
        wrapper->Release();
        EXPECT_EQ(recorder.RefCount(), 1) << "one AddRef at construction, one Release at destruction";
    }
    SlotRecorder recorder;
    WrappedDriver* wrapper;
};

TEST(SlotTableTest, HandTableAgreesWithTheDeclaredOperations) {
    // Every name of the hand table's slots 3..56 is an operation of the C++
    // interface and a field of the C table with the same argument count, and
    // there are no others.
    for (View view : {View::Class, View::CTable}) {
        SCOPED_TRACE(ViewName(view));
        const auto& invokers = Invokers(view);
        EXPECT_EQ(invokers.size(), 54u);
        for (const SlotRow& row : kPrimary) {
            if (row.slot < 3) continue;
            const auto found = invokers.find(row.name);
            ASSERT_NE(found, invokers.end()) << row.name;
            EXPECT_EQ(found->second.arity, row.args) << row.name;
        }
    }
}

TEST(SlotTableTest, RecorderConstructionTakesOneReference) {
    SlotRecorder recorder(HandArity());
    WrappedDriver* wrapper = new WrappedDriver(recorder.As<HostDriver>());
    const std::vector<SlotCall> calls = recorder.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].slot, 1) << "AddRef is slot 1";
    EXPECT_TRUE(calls[0].args.empty());
    recorder.ClearCalls();
    EXPECT_EQ(wrapper->Release(), 0u);
    const std::vector<SlotCall> after = recorder.Calls();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].slot, 2) << "Release is slot 2";
    EXPECT_EQ(recorder.RefCount(), 1);
}

// (a) Through the C++ interface: each forwarded operation reaches the host's
// slot of the same name, with the exact argument values, once, and nothing
// else; the result comes back as the host gave it.
TEST(SlotTableTest, ForwardedOperationsReachTheirSlotWithExactArguments) {
    RecorderRig rig;
    for (View view : {View::Class, View::CTable}) {
        SCOPED_TRACE(ViewName(view));
        for (bool variant : {false, true}) {
            for (const SlotRow& row : kPrimary) {
                if (row.role != Role::Forwards) continue;
                SCOPED_TRACE(row.name);
                rig.recorder.SetResult(row.slot, ResultValue(row, variant));
                rig.recorder.ClearCalls();
                std::vector<HostValue> args;
                for (int32_t k = 0; k < row.args; ++k) args.push_back(ArgValue(row.slot, k));
                const HostValue got =
                    Invokers(view).at(row.name).call(rig.wrapper->PrimaryInterface(), args.data());
                const std::vector<SlotCall> calls = rig.recorder.Calls();
                ASSERT_EQ(calls.size(), 1u);
                EXPECT_EQ(calls[0].slot, row.slot);
                EXPECT_EQ(calls[0].args, args);
                if (row.result != Res::None) {
                    EXPECT_EQ(got, Expected(row, ResultValue(row, variant)));
                }
            }
        }
    }
}

// The operations that add behaviour reach the host's slot of their own name
// with the caller's values (the rest of what they do is tested elsewhere).
TEST(SlotTableTest, OperationsThatAddBehaviourCallTheirOwnSlot) {
    struct Case {
        const char* name;
        std::vector<HostValue> args;
        std::vector<int32_t> slots;  // host slots called, in order
        std::vector<std::vector<HostValue>> slotArgs;
    };
    static uint8_t song[4] = {1, 2, 3, 4};
    static StereoFrame16 frames[3];
    const auto songValue = reinterpret_cast<HostValue>(song);
    const auto framesValue = reinterpret_cast<HostValue>(frames);
    const Case cases[] = {
        {"init", {0xA5000301u}, {3}, {{0xA5000301u}}},
        // The host refuses the song (its result is 7): no search follows.
        {"load2", {songValue, 4}, {5}, {{songValue, 4}}},
        // No work area (getworks gives 0), no listener: one call.
        {"getpcmdata", {framesValue, 3}, {55, 13}, {{}, {framesValue, 3}}},
        {"start", {}, {7}, {{}}},
        {"setpcmrate", {22050}, {16}, {{22050}}},
        {"setppzrate", {33075}, {17}, {{33075}}},
        {"setppzinterpolation", {0xA5001301u}, {19}, {{0xA5001301u}}},
    };
    RecorderRig rig;
    rig.recorder.SetResult(3, 0);  // init: false
    rig.recorder.SetResult(5, 7);  // load2: refused
    rig.recorder.SetResult(55, 0);  // getworks: none
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rig.recorder.ClearCalls();
        Invokers().at(c.name).call(rig.wrapper->PrimaryInterface(), c.args.data());
        const std::vector<SlotCall> calls = rig.recorder.Calls();
        ASSERT_EQ(calls.size(), c.slots.size());
        for (size_t i = 0; i < calls.size(); ++i) {
            EXPECT_EQ(calls[i].slot, c.slots[i]);
            // int32_t parameters arrive in the low 32 bits of the register.
            std::vector<HostValue> low;
            for (HostValue v : calls[i].args) low.push_back(static_cast<uint32_t>(v));
            std::vector<HostValue> want;
            for (HostValue v : c.slotArgs[i]) want.push_back(static_cast<uint32_t>(v));
            EXPECT_EQ(low, want);
        }
    }
    // load and getmusicfilename are the wrapper's own: the host's slots 4
    // and 6 are never called.
    rig.recorder.ClearCalls();
    EXPECT_EQ(rig.wrapper->load("/no/such/winfmp/song.fmp"), 1);
    char name[8] = "xxxxxxx";
    EXPECT_EQ(rig.wrapper->getmusicfilename(name), name);
    EXPECT_STREQ(name, "");
    EXPECT_TRUE(rig.recorder.Calls().empty());
}

// (b) The wrapper's own tables seen raw, as C callers see them.
using RawTable = void* const*;

RawTable TableOf(void* object) { return *static_cast<RawTable*>(object); }

// Calls slot i of object with the given values, as a C caller would: the
// object first, then exactly row.args values.
HostValue CallRaw(void* object, int32_t slot, int32_t argCount, const HostValue* a) {
    void* entry = TableOf(object)[slot];
    switch (argCount) {
    case 0: return reinterpret_cast<HostValue(WINFMP_STDCALL*)(void*)>(entry)(object);
    case 1: return reinterpret_cast<HostValue(WINFMP_STDCALL*)(void*, HostValue)>(entry)(object, a[0]);
    case 2:
        return reinterpret_cast<HostValue(WINFMP_STDCALL*)(void*, HostValue, HostValue)>(entry)(object, a[0], a[1]);
    case 3:
        return reinterpret_cast<HostValue(WINFMP_STDCALL*)(void*, HostValue, HostValue, HostValue)>(entry)(
            object, a[0], a[1], a[2]);
    case 4:
        return reinterpret_cast<HostValue(WINFMP_STDCALL*)(void*, HostValue, HostValue, HostValue, HostValue)>(
            entry)(object, a[0], a[1], a[2], a[3]);
    }
    ADD_FAILURE() << "arity " << argCount;
    return 0;
}

HostValue Low32(HostValue v) { return static_cast<uint32_t>(v); }
HostValue Low8(HostValue v) { return v & 0xFFu; }

TEST(RawSlotTest, PrimaryTableForwardedSlots) {
    RecorderRig rig;
    void* object = rig.wrapper->PrimaryInterface();
    for (const SlotRow& row : kPrimary) {
        if (row.role != Role::Forwards) continue;
        SCOPED_TRACE(row.name);
        rig.recorder.SetResult(row.slot, ResultValue(row, true));
        rig.recorder.ClearCalls();
        std::vector<HostValue> args;
        for (int32_t k = 0; k < row.args; ++k) args.push_back(ArgValue(row.slot, k));
        const HostValue got = CallRaw(object, row.slot, row.args, args.data());
        const std::vector<SlotCall> calls = rig.recorder.Calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].slot, row.slot);
        EXPECT_EQ(calls[0].args, args);
        switch (row.result) {
        case Res::Bool: EXPECT_EQ(Low8(got), 1u) << "one byte, true"; break;
        case Res::Int32: EXPECT_EQ(Low32(got), 0x80000001u); break;
        case Res::Pointer: EXPECT_EQ(got, ResultValue(row, true)); break;
        case Res::None: break;
        }
    }
}

TEST(RawSlotTest, PrimaryTableOwnSlots) {
    RecorderRig rig;
    void* object = rig.wrapper->PrimaryInterface();
    rig.recorder.SetResult(3, 1);   // init: true
    rig.recorder.SetResult(5, 13);  // load2: accepted
    rig.recorder.SetResult(52, 5);  // fgetdefinedppzfilename: no name
    rig.recorder.SetResult(55, 0);  // getworks: none

    // 0 QueryInterface, 1 AddRef, 2 Release.
    void* out = nullptr;
    HostValue qi[2] = {reinterpret_cast<HostValue>(&kExtensionInfoId), reinterpret_cast<HostValue>(&out)};
    EXPECT_EQ(Low32(CallRaw(object, 0, 2, qi)), 0u);
    EXPECT_EQ(out, static_cast<void*>(rig.wrapper->ExtensionInterface()));
    EXPECT_EQ(Low32(CallRaw(object, 1, 0, nullptr)), 3u);
    EXPECT_EQ(Low32(CallRaw(object, 2, 0, nullptr)), 2u);
    EXPECT_EQ(Low32(CallRaw(object, 2, 0, nullptr)), 1u);

    struct Case {
        int32_t slot;
        std::vector<HostValue> args;
        std::vector<int32_t> hostSlots;
    };
    static uint8_t song[4] = {0x10, 0, 0, 0};
    static StereoFrame16 frames[2];
    static char name[16];
    const Case cases[] = {
        {3, {0x1234}, {3}},                                       // init
        {4, {reinterpret_cast<HostValue>("/no/such/winfmp/x.fmp")}, {}},  // load: file unreadable
        {5, {reinterpret_cast<HostValue>(song), 4}, {5, 52}},       // load2
        {6, {reinterpret_cast<HostValue>(name)}, {}},               // getmusicfilename
        {7, {}, {7}},                                               // start
        {13, {reinterpret_cast<HostValue>(frames), 2}, {55, 13}},   // getpcmdata
        {16, {55555}, {16}},                                        // setpcmrate
        {17, {44100}, {17}},                                        // setppzrate
        {19, {1}, {19}},                                            // setppzinterpolation
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slot);
        rig.recorder.ClearCalls();
        const HostValue got = CallRaw(object, c.slot, kPrimary[c.slot].args, c.args.data());
        std::vector<int32_t> slots;
        for (const SlotCall& call : rig.recorder.Calls()) slots.push_back(call.slot);
        EXPECT_EQ(slots, c.hostSlots);
        if (c.slot == 3) {
            EXPECT_EQ(Low8(got), 1u);
        }
        if (c.slot == 4) {
            EXPECT_EQ(Low32(got), 1u);
        }
        if (c.slot == 5) {
            EXPECT_EQ(Low32(got), 13u);
        }
        if (c.slot == 6) {
            EXPECT_EQ(got, reinterpret_cast<HostValue>(name));
        }
    }
    EXPECT_EQ(rig.wrapper->OutputRate(), 44100) << "setpcmrate(55555) reached through slot 16";
    EXPECT_EQ(rig.wrapper->RefCount(), 1);
}

TEST(RawSlotTest, ExtensionInfoTable) {
    RecorderRig rig;
    rig.recorder.ClearCalls();
    void* primary = rig.wrapper->PrimaryInterface();
    void* ext = nullptr;
    HostValue qi[2] = {reinterpret_cast<HostValue>(&kExtensionInfoId), reinterpret_cast<HostValue>(&ext)};
    ASSERT_EQ(Low32(CallRaw(primary, 0, 2, qi)), 0u);
    ASSERT_NE(ext, nullptr);
    EXPECT_NE(ext, primary);

    // 0 QueryInterface through ExtensionInfo gives the primary pointer back.
    void* back = nullptr;
    HostValue qi2[2] = {reinterpret_cast<HostValue>(&kHostDriverId), reinterpret_cast<HostValue>(&back)};
    EXPECT_EQ(Low32(CallRaw(ext, 0, 2, qi2)), 0u);
    EXPECT_EQ(back, primary);
    // 1 AddRef, 2 Release: the one count (1 + 2 from the two answers).
    EXPECT_EQ(Low32(CallRaw(ext, 1, 0, nullptr)), 4u);
    EXPECT_EQ(Low32(CallRaw(ext, 2, 0, nullptr)), 3u);
    // 3 getextensionversion.
    const uint32_t savedVersion = versionWord.load();
    versionWord.store(0x01010000u);
    EXPECT_EQ(Low32(CallRaw(ext, 3, 0, nullptr)), 0x01010000u);
    versionWord.store(savedVersion);
    // 5 setdrivermask, 4 getdrivermask.
    HostValue mask[1] = {0xC0DE0009u};
    EXPECT_EQ(Low32(CallRaw(ext, 5, 1, mask)), 0u);
    EXPECT_EQ(Low32(CallRaw(ext, 4, 0, nullptr)), 0xC0DE0009u);
    // 6 getdetectedkind.
    EXPECT_EQ(Low32(CallRaw(ext, 6, 0, nullptr)), 0u);
    // 7 gettarqwork, 8 getlinemarkerwork.
    void* tarq = nullptr;
    void* line = nullptr;
    HostValue tarqOut[1] = {reinterpret_cast<HostValue>(&tarq)};
    HostValue lineOut[1] = {reinterpret_cast<HostValue>(&line)};
    EXPECT_EQ(Low32(CallRaw(ext, 7, 1, tarqOut)), 0u);
    EXPECT_EQ(Low32(CallRaw(ext, 8, 1, lineOut)), 0u);
    EXPECT_EQ(tarq, static_cast<const void*>(rig.wrapper->Tarq().ChannelRecords()));
    EXPECT_EQ(line, static_cast<const void*>(rig.wrapper->LineMarker().ChannelRecords()));
    // 9 setticklistener.
    RecordingListener listener;
    TickListener* previous = &listener;  // must be overwritten with none
    HostValue set[2] = {reinterpret_cast<HostValue>(static_cast<TickListener*>(&listener)),
                        reinterpret_cast<HostValue>(&previous)};
    EXPECT_EQ(Low32(CallRaw(ext, 9, 2, set)), 0x80004001u);
    EXPECT_EQ(previous, nullptr);
    EXPECT_EQ(listener.refCount.load(), 2);

    EXPECT_EQ(Low32(CallRaw(ext, 2, 0, nullptr)), 2u);
    EXPECT_EQ(Low32(CallRaw(ext, 2, 0, nullptr)), 1u);
    EXPECT_EQ(rig.recorder.Calls().size(), 0u) << "ExtensionInfo never calls the host";
    // The rig's Release destroys the wrapper, which lets the listener go.
    rig.wrapper->Release();
    rig.wrapper = nullptr;
    EXPECT_EQ(listener.refCount.load(), 1);
    EXPECT_EQ(rig.recorder.RefCount(), 1);
    rig.wrapper = new WrappedDriver(nullptr);  // for the rig's own Release
}

// (c) The public header's C table, WinfmpHostDriverVtbl, as a C player uses
// it: its three first fields are the wrapper's own QueryInterface, AddRef and
// Release (the 54 after them are pinned with the C++ class in (a)).
TEST(CTableSlotTest, TheFirstThreeFieldsAreTheWrappersOwn) {
    RecorderRig rig;
    auto* object = reinterpret_cast<WinfmpHostDriver*>(rig.wrapper->PrimaryInterface());
    void* out = nullptr;
    EXPECT_EQ(object->lpVtbl->QueryInterface(object, &kExtensionInfoId, &out), kResultOk);
    EXPECT_EQ(out, static_cast<void*>(rig.wrapper->ExtensionInterface()));
    EXPECT_EQ(object->lpVtbl->AddRef(object), 3u);
    EXPECT_EQ(object->lpVtbl->Release(object), 2u);
    EXPECT_EQ(object->lpVtbl->Release(object), 1u);
}

}  // namespace
}  // namespace winfmp::test
