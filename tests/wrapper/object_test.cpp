// The wrapping object: identities and counts, the reference count and the host's one
// release, the tick listener's registration, init, start and the small
// ExtensionInfo and MixingControl operations.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fixtures/host_work_image.h"
#include "wrapper/wrapper_rig.h"

namespace winfmp::test {
namespace {

// An HRESULT failure code has its top bit set, so the literal does not fit int32_t. It is written
// unsigned and cast, which gives a negative number that compares equal to the signed results of
// the calls.
constexpr int32_t kNoInterface = static_cast<int32_t>(0x80004002u);
constexpr int32_t kInvalidArg = static_cast<int32_t>(0x80070057u);
constexpr int32_t kNotImpl = static_cast<int32_t>(0x80004001u);

// An identifier that matches none of the wrapper's interfaces; the table expects it to be refused
// just as IUnknown is.
constexpr Guid kOtherId{0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};

// Through picks which of the object's three interface pointers receives the query, and Gives tells
// which pointer must come back, Nothing standing for a refused query. Keeping them apart lets the
// table check that an answer depends on the identifier and not on the pointer asked.
enum class Through { Primary, Extension, Mixing };
enum class Gives { Primary, Extension, Mixing, Nothing };

TEST(IdentityTest, QueryInterfaceTable) {
    struct Case {
        const char* name;
        Guid iid;
        Through through;
        int32_t result;
        Gives gives;
    };
    const Case cases[] = {
        {"HostDriver id", kHostDriverId, Through::Primary, 0, Gives::Primary},
        {"second primary id", kHostDriverId2, Through::Primary, 0, Gives::Primary},
        {"third primary id", kHostDriverId3, Through::Primary, 0, Gives::Primary},
        {"ExtensionInfo id", kExtensionInfoId, Through::Primary, 0, Gives::Extension},
        {"IUnknown", kUnknownId, Through::Primary, kNoInterface, Gives::Nothing},
        {"host class id", kHostDriverClassId, Through::Primary, kNoInterface, Gives::Nothing},
        {"other id", kOtherId, Through::Primary, kNoInterface, Gives::Nothing},
        {"HostDriver id via ExtensionInfo", kHostDriverId, Through::Extension, 0, Gives::Primary},
        {"second id via ExtensionInfo", kHostDriverId2, Through::Extension, 0, Gives::Primary},
        {"third id via ExtensionInfo", kHostDriverId3, Through::Extension, 0, Gives::Primary},
        {"ExtensionInfo id via ExtensionInfo", kExtensionInfoId, Through::Extension, 0, Gives::Extension},
        {"IUnknown via ExtensionInfo", kUnknownId, Through::Extension, kNoInterface, Gives::Nothing},
        {"MixingControl id", kMixingControlId, Through::Primary, 0, Gives::Mixing},
        {"MixingControl id via ExtensionInfo", kMixingControlId, Through::Extension, 0, Gives::Mixing},
        {"HostDriver id via MixingControl", kHostDriverId, Through::Mixing, 0, Gives::Primary},
        {"second id via MixingControl", kHostDriverId2, Through::Mixing, 0, Gives::Primary},
        {"third id via MixingControl", kHostDriverId3, Through::Mixing, 0, Gives::Primary},
        {"ExtensionInfo id via MixingControl", kExtensionInfoId, Through::Mixing, 0, Gives::Extension},
        {"MixingControl id via MixingControl", kMixingControlId, Through::Mixing, 0, Gives::Mixing},
        {"IUnknown via MixingControl", kUnknownId, Through::Mixing, kNoInterface, Gives::Nothing},
        {"other id via MixingControl", kOtherId, Through::Mixing, kNoInterface, Gives::Nothing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh rig for each row starts the count at 1, so the checks below can be exact: 2
        // after an answered query, 1 after a refused one.
        WrapperRig rig;
        void* primary = rig.primary();
        void* extension = rig.extension();
        void* mixing = rig.mixing();
        EXPECT_NE(primary, extension) << "three interfaces, three pointers";
        EXPECT_NE(primary, mixing);
        EXPECT_NE(extension, mixing);
        void* out = &rig;  // a stale value: a failed query writes null over it
        int32_t got = 0;
        switch (c.through) {
        case Through::Primary: got = rig.primary()->QueryInterface(&c.iid, &out); break;
        case Through::Extension: got = rig.extension()->QueryInterface(&c.iid, &out); break;
        case Through::Mixing: got = rig.mixing()->QueryInterface(&c.iid, &out); break;
        }
        EXPECT_EQ(got, c.result);
        // Each answered query has added a reference, which its branch gives back after the checks,
        // so the rig is left with the one reference it began with.
        switch (c.gives) {
        case Gives::Primary:
            EXPECT_EQ(out, primary);
            EXPECT_EQ(rig.wrapper->RefCount(), 2);
            rig.wrapper->Release();
            break;
        case Gives::Extension:
            EXPECT_EQ(out, extension);
            EXPECT_EQ(rig.wrapper->RefCount(), 2);
            rig.wrapper->Release();
            break;
        case Gives::Mixing:
            EXPECT_EQ(out, mixing);
            EXPECT_EQ(rig.wrapper->RefCount(), 2);
            // Released through the returned pointer, not through the wrapper, so the pointer is
            // also shown to be callable. A void pointer carries no base class adjustment, so the
            // cast must name exactly the interface that was asked for.
            static_cast<MixingControl*>(out)->Release();
            break;
        case Gives::Nothing:
            EXPECT_EQ(out, nullptr);
            EXPECT_EQ(rig.wrapper->RefCount(), 1) << "no count change";
            break;
        }
    }
}

TEST(IdentityTest, RoundTripThroughBothInterfaces) {
    WrapperRig rig;
    void* ext = nullptr;
    ASSERT_EQ(rig.primary()->QueryInterface(&kExtensionInfoId, &ext), 0);
    auto* info = static_cast<ExtensionInfo*>(ext);
    void* back = nullptr;
    ASSERT_EQ(info->QueryInterface(&kHostDriverId, &back), 0);
    EXPECT_EQ(back, static_cast<void*>(rig.primary()));
    // One reference from creation, one for ext and one for back make 3. The two releases below go
    // through different interfaces and still count down the same number, to 2 and then 1.
    EXPECT_EQ(rig.wrapper->RefCount(), 3) << "both raise the one count";
    EXPECT_EQ(info->Release(), 2u);
    EXPECT_EQ(static_cast<HostDriver*>(back)->Release(), 1u);

    // All three ways round through MixingControl: primary -> mixing ->
    // extension -> mixing gives the one MixingControl pointer each time.
    void* mixing = nullptr;
    ASSERT_EQ(rig.primary()->QueryInterface(&kMixingControlId, &mixing), 0);
    auto* control = static_cast<MixingControl*>(mixing);
    void* viaMixing = nullptr;
    ASSERT_EQ(control->QueryInterface(&kExtensionInfoId, &viaMixing), 0);
    EXPECT_EQ(viaMixing, static_cast<void*>(rig.extension()));
    void* again = nullptr;
    ASSERT_EQ(static_cast<ExtensionInfo*>(viaMixing)->QueryInterface(&kMixingControlId, &again), 0);
    EXPECT_EQ(again, mixing);
    // The creation reference plus control, viaMixing and again. The last two queries were made
    // through interfaces that were themselves obtained by query, and each still added one, so the
    // three releases must give 3, 2 and 1.
    EXPECT_EQ(rig.wrapper->RefCount(), 4);
    EXPECT_EQ(static_cast<MixingControl*>(again)->Release(), 3u);
    EXPECT_EQ(static_cast<ExtensionInfo*>(viaMixing)->Release(), 2u);
    EXPECT_EQ(control->Release(), 1u);
}

TEST(IdentityTest, NullArgumentsAreAnsweredNotFollowed) {
    // The code's choice (QueryInterface): a missing identifier or destination
    // gives E_POINTER.
    WrapperRig rig;
    void* out = nullptr;
    EXPECT_EQ(rig.primary()->QueryInterface(nullptr, &out), static_cast<int32_t>(0x80004003u));
    EXPECT_EQ(rig.primary()->QueryInterface(&kHostDriverId, nullptr), static_cast<int32_t>(0x80004003u));
    // Neither refused call takes a reference, not even the second, whose identifier is a known
    // one: with nowhere to put the pointer, the caller could never release it.
    EXPECT_EQ(rig.wrapper->RefCount(), 1);
}

// Reference count sequences; the host reference is released exactly once,
// when the wrapper's count reaches 0, and a registered listener with it.
TEST(ReferenceCountTest, Sequences) {
    // In the Add and Rel steps the last letter picks the interface the call goes through; in the
    // Qi steps it tells which interface is asked for. QiNone asks for IUnknown, which is refused.
    enum Step { AddP, RelP, AddE, RelE, AddM, RelM, QiP, QiE, QiM, QiNone };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        // Runs parallel to steps, one number for each. Each row must end in a release that gives
        // 0, because the loop below treats the last step as the one that lets go of the host and
        // the listener. For example AddP, RelP, RelP gives 2, 1, 0.
        std::vector<uint32_t> counts;  // what each step gives (QI: the count after it)
    };
    const Case cases[] = {
        {"release the creation reference", {RelP}, {0}},
        {"AddRef gives 2 on a new object", {AddP, RelP, RelP}, {2, 1, 0}},
        {"through ExtensionInfo", {AddE, AddE, RelE, RelP, RelE}, {2, 3, 2, 1, 0}},
        {"QueryInterface adds one each", {QiP, QiE, RelE, RelP, RelP}, {2, 3, 2, 1, 0}},
        {"a refused QueryInterface adds none", {QiNone, QiNone, RelP}, {1, 1, 0}},
        {"mixed", {AddP, QiE, RelP, AddE, RelE, RelE, RelP}, {2, 3, 2, 3, 2, 1, 0}},
        {"through MixingControl", {AddM, AddM, RelM, RelP, RelM}, {2, 3, 2, 1, 0}},
        {"MixingControl's query adds one", {QiM, QiM, RelM, RelE, RelP}, {2, 3, 2, 1, 0}},
        {"the last reference released through MixingControl", {QiM, RelP, AddE, RelE, RelM}, {2, 1, 2, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* host = new SubstituteHost();
        // Built by hand instead of through the rig because the last step of each row destroys the
        // wrapper. Nothing may use this pointer after that step.
        auto* wrapper = new WrappedDriver(host);
        // The test holds the listener's first reference, so registration brings its count to 2 and
        // the wrapper's release brings it back to 1, never to 0.
        RecordingListener listener;
        // kNotImpl is what this call returns when it has registered the listener, so it is the
        // value to assert here, not 0.
        ASSERT_EQ(wrapper->setticklistener(&listener, nullptr), kNotImpl);
        EXPECT_EQ(host->RefCount(), 2) << "the wrapper's own reference";
        // The loop indexes counts by the position in steps, so a row of unequal lengths has to
        // stop the test before counts is read past its end.
        ASSERT_EQ(c.steps.size(), c.counts.size());
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const bool last = i + 1 == c.steps.size();
            uint32_t got = 0;
            void* out = nullptr;
            switch (c.steps[i]) {
            case AddP: got = wrapper->PrimaryInterface()->AddRef(); break;
            case RelP: got = wrapper->PrimaryInterface()->Release(); break;
            case AddE: got = wrapper->ExtensionInterface()->AddRef(); break;
            case RelE: got = wrapper->ExtensionInterface()->Release(); break;
            case AddM: got = wrapper->MixingInterface()->AddRef(); break;
            case RelM: got = wrapper->MixingInterface()->Release(); break;
            case QiP:
                EXPECT_EQ(wrapper->QueryInterface(&kHostDriverId3, &out), 0);
                // QueryInterface returns a result code and not a count, so the count is read
                // separately afterwards. That read needs a live wrapper, which is one more reason
                // why a row cannot end in a query.
                got = static_cast<uint32_t>(wrapper->RefCount());
                break;
            case QiE:
                EXPECT_EQ(wrapper->QueryInterface(&kExtensionInfoId, &out), 0);
                got = static_cast<uint32_t>(wrapper->RefCount());
                break;
            case QiM:
                EXPECT_EQ(wrapper->MixingInterface()->QueryInterface(&kMixingControlId, &out), 0);
                EXPECT_EQ(out, static_cast<void*>(wrapper->MixingInterface()));
                got = static_cast<uint32_t>(wrapper->RefCount());
                break;
            case QiNone:
                EXPECT_EQ(wrapper->QueryInterface(&kUnknownId, &out), kNoInterface);
                got = static_cast<uint32_t>(wrapper->RefCount());
                break;
            }
            EXPECT_EQ(got, c.counts[i]) << "step " << i;
            // Until the count reaches 0 the host and the listener are held.
            EXPECT_EQ(host->RefCount(), last ? 1 : 2) << "step " << i;
            EXPECT_EQ(listener.refCount.load(), last ? 1 : 2) << "step " << i;
        }
        EXPECT_FALSE(listener.destroyed.load());
        // The test's own reference must be the one that remains. Had the wrapper failed to release
        // the host, this call would give 1 and not 0.
        EXPECT_EQ(host->Release(), 0u) << "the host was released exactly once";
    }
}

TEST(TickListenerTest, RegistrationTable) {
    // previous: whether the caller passes a place for the registered one.
    struct Case {
        const char* name;
        bool registerFirst;  // A is registered before the call
        bool registerSame;   // the call registers A again (else B)
        bool passPrevious;
        // Worked through for registering A again: A starts at 1, the first registration makes 2
        // and the second 3. The wrapper then either releases its older reference, leaving 2, or
        // hands it to the caller through previous, leaving 3.
        int32_t countA;      // A's count after the call (the test's own 1 included)
        int32_t countB;
        bool previousIsA;
    };
    const Case cases[] = {
        {"first, with previous", false, false, true, 1, 2, false},
        {"first, previous none", false, false, false, 1, 2, false},
        {"replacing, with previous: A passes to the caller", true, false, true, 2, 2, true},
        {"replacing, previous none: A released", true, false, false, 1, 2, false},
        {"same again, previous none: kept alive", true, true, false, 2, 1, false},
        {"same again, with previous: caller gets A", true, true, true, 3, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Locals are destroyed in reverse order, so both listeners are declared before the rig and
        // outlive the wrapper that may hold references to them.
        RecordingListener a;
        RecordingListener b;
        WrapperRig rig;
        if (c.registerFirst) {
            ASSERT_EQ(rig.extension()->setticklistener(&a, nullptr), kNotImpl);
        }
        // Starting from a non-null pointer makes a missing write visible: on a first registration
        // with previous passed, the call must store null here.
        TickListener* previous = &b;  // overwritten when passed
        TickListener* now = c.registerSame ? static_cast<TickListener*>(&a) : &b;
        EXPECT_EQ(rig.extension()->setticklistener(now, c.passPrevious ? &previous : nullptr), kNotImpl)
            << "E_NOTIMPL on success";
        EXPECT_EQ(a.refCount.load(), c.countA);
        EXPECT_EQ(b.refCount.load(), c.countB);
        EXPECT_FALSE(a.destroyed.load());
        EXPECT_FALSE(b.destroyed.load());
        if (c.passPrevious) {
            EXPECT_EQ(previous, c.previousIsA ? static_cast<TickListener*>(&a) : nullptr);
            // Without this release the count would not come down to 1 at the end. In the row that
            // registers A again with previous, it goes from 3 to 2 here and to 1 when the wrapper
            // is destroyed.
            if (c.previousIsA) a.Release();  // the reference passed to us
        }
        // The registered listener is the one told of rendering.
        StereoFrame16 frames[2];
        rig.primary()->getpcmdata(frames, 2);
        RecordingListener& registered = c.registerSame ? a : b;
        EXPECT_FALSE(registered.calls.empty());
        rig.wrapper->Release();
        // The release above was the last one, so the pointer is cleared and the rig no longer
        // refers to a destroyed object.
        rig.wrapper = nullptr;
        EXPECT_EQ(a.refCount.load(), 1) << "released at destruction";
        EXPECT_EQ(b.refCount.load(), 1) << "released at destruction";
    }
}

// A null listener is refused both before and after a real one is registered. It is therefore no
// way to unregister: the current listener stays, keeps its reference and is still told of
// rendering.
TEST(TickListenerTest, NoListenerIsRefused) {
    RecordingListener a;
    WrapperRig rig;
    // Points at a known object so that the checks can tell an untouched pointer from one that was
    // set to null.
    TickListener* previous = &a;
    EXPECT_EQ(rig.extension()->setticklistener(nullptr, &previous), kInvalidArg);
    EXPECT_EQ(previous, &a) << "previous unwritten";
    EXPECT_EQ(rig.extension()->setticklistener(nullptr, nullptr), kInvalidArg);
    ASSERT_EQ(rig.extension()->setticklistener(&a, nullptr), kNotImpl);
    EXPECT_EQ(rig.extension()->setticklistener(nullptr, &previous), kInvalidArg);
    EXPECT_EQ(previous, &a);
    EXPECT_EQ(a.refCount.load(), 2) << "the registered listener stays";
    StereoFrame16 frames[1];
    rig.primary()->getpcmdata(frames, 1);
    EXPECT_EQ(a.calls.size(), 2u) << "the first frame counts as a tick (lastTick -1), then the rest";
}

// A line-marker song has been loaded and its channel 0 keyed on: the state
// that init and start act on.
struct LoadedRig : WrapperRig {
    // The checks are EXPECT and not ASSERT because a fatal GoogleTest assertion returns from the
    // function, which a constructor does not allow. A failed load is therefore reported, but the
    // test goes on.
    LoadedRig() {
        EXPECT_EQ(LoadSong(SongKind::LineMarkers), 0);
        EXPECT_EQ(wrapper->SelectedDriver(), &wrapper->LineMarker());
    }
};

// Writes a pending note into the host's work area and does nothing else. The channel starts to
// play when a later driver tick reads the record, so this must come before start, and work must
// point at a real image.
void CueNote(uint8_t* work) {
    LowPartImage(work + host_work_layout::PartRecordOffset(3))
        .pcmRoute(0x0F).lengthCount(100).partVolume(0).note(48).newNote(0x8000).voice(0);
}

TEST(InitTest, HostFalseClearsTheDriverAndLeavesTheEngine) {
    struct Case {
        bool hostResult;
        bool expected;
        bool channelStillPlaying;
    };
    // The two rows show how far init goes. With a false result from the host the driver selection
    // is cleared but the engine keeps its playing channel and its bank; with a true result the
    // engine is reset as well.
    for (const Case c : {Case{false, false, true}, Case{true, true, false}}) {
        SCOPED_TRACE(c.hostResult);
        BankTree tree;
        LoadedRig rig;
        rig.ServeBank(tree, "init.pzi", std::vector<uint8_t>(4000, 200));
        // The rig's constructor loaded the song before this bank was served, so it is loaded again
        // now that the bank can be found.
        ASSERT_EQ(rig.LoadSong(SongKind::LineMarkers), 0);
        CueNote(rig.work());
        rig.primary()->start();  // Reset and a first tick: channel 0 keyed on
        // The rest of the row depends on a channel that really plays. If it were silent already,
        // the case where init stops it would pass without proving anything.
        ASSERT_NE(rig.wrapper->Engine().Channel(0).playing, 0);
        const int32_t kind = rig.extension()->getdetectedkind();

        rig.host->SetInitResult(c.hostResult);
        // Forgets the calls made by loading and start, so the count of init calls below covers
        // this one call.
        rig.host->ClearCalls();
        EXPECT_EQ(rig.primary()->init(0x77), c.expected);
        EXPECT_EQ(rig.wrapper->SelectedDriver(), nullptr) << "cleared either way";
        EXPECT_EQ(rig.extension()->getdetectedkind(), kind) << "detectedKind keeps its value";
        EXPECT_EQ(rig.wrapper->Engine().Channel(0).playing != 0, c.channelStillPlaying);
        // The engine's reset releases both banks; a false init leaves them.
        EXPECT_EQ(rig.wrapper->Engine().Bank(0).HasData(), c.channelStillPlaying);
        const auto calls = rig.CallsOf(HostOp::init);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].args[0], 0x77u);
    }
}

TEST(InitTest, ResetUsesTheWrappersRateAndInterpolation) {
    WrapperRig rig;
    // Both values are set before init and read from the engine after it, so the reset inside init
    // has to carry the wrapper's settings over and not fall back to others.
    rig.primary()->setppzrate(22050);
    rig.primary()->setppzinterpolation(0);
    EXPECT_TRUE(rig.primary()->init(0));
    EXPECT_EQ(rig.wrapper->Engine().MixRate(), 22050);
    EXPECT_FALSE(rig.wrapper->Engine().Interpolate());
}

TEST(StartTest, WithoutADriverOnlyTheHostStarts) {
    RecordingListener listener;
    WrapperRig rig;
    rig.extension()->setticklistener(&listener, nullptr);
    // Rendering copies the host's tick counter into LastTick. Giving it 41 first moves LastTick
    // away from -1, so the return to -1 in start can be seen.
    rig.host->SetTickCounter(41);
    StereoFrame16 frames[2];
    rig.primary()->getpcmdata(frames, 2);
    ASSERT_EQ(rig.wrapper->LastTick(), 41);
    rig.host->ClearCalls();
    rig.primary()->start();
    const auto calls = rig.host->Calls();
    // A single call means that start did not ask the host for its work area; with no driver
    // selected there is nothing to tick. The next test shows the second call that a driver brings.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].op, HostOp::start);
    EXPECT_EQ(rig.wrapper->LastTick(), -1);
}

TEST(StartTest, WithADriverResetsAndTicksIt) {
    for (bool work : {true, false}) {
        SCOPED_TRACE(work);
        BankTree tree;
        WrapperRig rig;
        rig.ServeBank(tree, "s.pzi", std::vector<uint8_t>(4000, 200));
        ASSERT_EQ(rig.LoadSong(SongKind::LineMarkers), 0);
        CueNote(rig.work());
        // The note is written first and the work area hidden afterwards, so the two runs differ
        // only in whether the driver can reach the note.
        rig.host->SetWorkPresent(work);
        rig.host->ClearCalls();
        rig.primary()->start();
        std::vector<HostOp> ops;
        for (const HostCall& c : rig.host->Calls()) ops.push_back(c.op);
        // The order matters: the host starts first, so the driver's tick reads the work area as
        // the host left it. The area is asked for once even when the host has none to give.
        EXPECT_EQ(ops, (std::vector<HostOp>{HostOp::start, HostOp::getworks}));
        // The tick made inside start is not recorded here. LastTick stays at -1, so the first
        // frame rendered afterwards still counts as a new tick.
        EXPECT_EQ(rig.wrapper->LastTick(), -1);
        // Reset sent pan 5 and loop off to channels 0-2; the tick keyed on
        // channel 0 when there was a work area to read.
        EXPECT_EQ(rig.wrapper->Engine().Channel(0).playing != 0, work);
        const auto* records = rig.wrapper->LineMarker().ChannelRecords();
        // The record holds 15 once the tick has read the cued note, and 12 when there was no work
        // area to read it from.
        EXPECT_EQ(records[0].baseVolume, work ? 15 : 12);
    }
}

TEST(ExtensionInfoTest, VersionMaskAndWorkAddresses) {
    // The version word is shared by all wrappers in the process, so it is saved here and put back
    // below. The checks in between are EXPECT, which do not return, so a failure cannot skip the
    // restore and upset other tests.
    const uint32_t saved = versionWord.load();
    versionWord.store(0x01010000u);
    WrapperRig a;
    WrapperRig b;
    // A wrapper may be built on a null host; the version does not come from the host, so it must
    // answer the same.
    auto* hostless = new WrappedDriver(nullptr);
    EXPECT_EQ(a.extension()->getextensionversion(), 0x01010000u);
    EXPECT_EQ(b.extension()->getextensionversion(), 0x01010000u);
    EXPECT_EQ(hostless->getextensionversion(), 0x01010000u);
    versionWord.store(saved);
    EXPECT_EQ(a.extension()->getextensionversion(), saved);

    EXPECT_EQ(a.extension()->getdrivermask(), 0xFFFFu) << "construction value";
    // The mask is stored whole, high bits included, unlike MixingControl's mask, which keeps its
    // low eight bits. The last value leaves this object at 0x80000000 while the other one must
    // still read 0xFFFF.
    for (uint32_t mask : {0u, 1u, 3u, 8u, 9u, 0xFFFFFFFFu, 0x80000000u}) {
        EXPECT_EQ(a.extension()->setdrivermask(mask), 0);
        EXPECT_EQ(a.extension()->getdrivermask(), mask);
    }
    EXPECT_EQ(b.extension()->getdrivermask(), 0xFFFFu) << "per object";
    EXPECT_EQ(a.extension()->getdetectedkind(), 0);

    void* tarq = nullptr;
    void* line = nullptr;
    EXPECT_EQ(a.extension()->gettarqwork(&tarq), 0);
    EXPECT_EQ(a.extension()->getlinemarkerwork(&line), 0);
    // The call hands out the address of the wrapper's own channel records, not of a copy. The
    // memory belongs to the object, which is why a second wrapper must give a different address.
    EXPECT_EQ(tarq, static_cast<const void*>(a.wrapper->Tarq().ChannelRecords()));
    EXPECT_EQ(line, static_cast<const void*>(a.wrapper->LineMarker().ChannelRecords()));
    void* tarqB = nullptr;
    b.extension()->gettarqwork(&tarqB);
    EXPECT_NE(tarq, tarqB);
    // The code's choice: a null destination gives E_POINTER.
    EXPECT_EQ(a.extension()->gettarqwork(nullptr), static_cast<int32_t>(0x80004003u));
    EXPECT_EQ(a.extension()->getlinemarkerwork(nullptr), static_cast<int32_t>(0x80004003u));
    hostless->Release();
}

// MixingControl's two settings: 0 on a new object, bits above 7 of the mask
// dropped, any non-zero mute read back as 1, each object its own, and kept by
// init, a load and start (the player's settings, not the song's).
TEST(MixingControlTest, SettingsDefaultsAndWhatKeepsThem) {
    WrapperRig a;
    WrapperRig b;
    MixingControl* control = a.mixing();
    EXPECT_EQ(control->getpcmmask(), kPcmMaskNone) << "construction value";
    EXPECT_EQ(control->gethostmute(), 0) << "construction value";

    struct MaskCase {
        uint32_t set;
        uint32_t got;
    };
    // Bits above 7 are dropped without an error. 0x1A5 reads back as 0xA5, and 0x100 as 0 because
    // none of its bits are in the low eight.
    for (const MaskCase c : {MaskCase{0x01, 0x01}, MaskCase{0xFF, 0xFF}, MaskCase{0x100, 0x00}, MaskCase{0x1A5, 0xA5},
                             MaskCase{0xFFFFFFFF, 0xFF}, MaskCase{0x80000080, 0x80}, MaskCase{0, 0}}) {
        SCOPED_TRACE(c.set);
        EXPECT_EQ(control->setpcmmask(c.set), kResultOk);
        EXPECT_EQ(control->getpcmmask(), c.got);
    }
    struct MuteCase {
        int32_t set;
        int32_t got;
    };
    // INT32_MIN has just its top bit set, so it would read back as 0 if the value were cut down to
    // its low bits instead of being compared with zero. The zero rows show that the mute can be
    // cleared again.
    for (const MuteCase c : {MuteCase{1, 1}, MuteCase{0, 0}, MuteCase{-1, 1}, MuteCase{2, 1}, MuteCase{INT32_MIN, 1},
                             MuteCase{0, 0}}) {
        SCOPED_TRACE(c.set);
        EXPECT_EQ(control->sethostmute(c.set), kResultOk);
        EXPECT_EQ(control->gethostmute(), c.got);
    }

    // Both values differ from the construction values, so a reset by any of the calls below would
    // show. They also make the check on the second object meaningful.
    control->setpcmmask(0x42);
    control->sethostmute(1);
    EXPECT_EQ(b.mixing()->getpcmmask(), kPcmMaskNone) << "per object";
    EXPECT_EQ(b.mixing()->gethostmute(), 0) << "per object";

    BankTree tree;
    a.ServeBank(tree, "keep.pzi", std::vector<uint8_t>(4000, 200));
    EXPECT_TRUE(a.primary()->init(0));
    EXPECT_EQ(a.LoadSong(SongKind::LineMarkers), 0);
    a.primary()->start();
    a.primary()->stop();
    // A second init follows the load and start, so the settings are tested against a reset of an
    // engine that has been in use as well as of a new one.
    EXPECT_TRUE(a.primary()->init(0));
    EXPECT_EQ(control->getpcmmask(), 0x42u) << "kept by init, load and start";
    EXPECT_EQ(control->gethostmute(), 1) << "kept by init, load and start";

    // A wrapper without a host keeps them too.
    auto* hostless = new WrappedDriver(nullptr);
    EXPECT_EQ(hostless->setpcmmask(0x0F), kResultOk);
    EXPECT_EQ(hostless->getpcmmask(), 0x0Fu);
    // The creation reference is given up through MixingControl, and the count of 0 ends the object
    // without a host to release.
    EXPECT_EQ(hostless->MixingInterface()->Release(), 0u);
}

}  // namespace
}  // namespace winfmp::test
