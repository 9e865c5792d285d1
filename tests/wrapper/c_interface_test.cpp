// ExtensionInfo, MixingControl and TickListener as a C player sees them
// through the public header: the wrapper's second and third interfaces called
// through WinfmpExtensionInfoVtbl and WinfmpMixingControlVtbl, and a listener written as a plain C object (a WinfmpTickListenerVtbl and the
// player's own state) registered, told of chunks and replaced.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <typeinfo>
#include <vector>

#include "wrapper/wrapper_rig.h"

namespace winfmp::test {
namespace {

WinfmpExtensionInfo* CExtension(WrapperRig& rig) {
    return reinterpret_cast<WinfmpExtensionInfo*>(rig.extension());
}

// A listener in the C style: the table pointer first, then its state.
struct CListener {
    WinfmpTickListener object;
    int32_t references = 1;
    struct Told {
        int32_t flag;
        int32_t count;
    };
    std::vector<Told> told;
};

int32_t WINFMP_STDCALL CQueryInterface(WinfmpTickListener*, const WinfmpGuid*, void** out) {
    *out = nullptr;
    return WINFMP_RESULT_NO_INTERFACE;
}
uint32_t WINFMP_STDCALL CAddRef(WinfmpTickListener* self) {
    return static_cast<uint32_t>(++reinterpret_cast<CListener*>(self)->references);
}
uint32_t WINFMP_STDCALL CRelease(WinfmpTickListener* self) {
    return static_cast<uint32_t>(--reinterpret_cast<CListener*>(self)->references);
}
int32_t WINFMP_STDCALL COnRendered(WinfmpTickListener* self, int32_t flag, WinfmpStereoFrame16*, int32_t count) {
    reinterpret_cast<CListener*>(self)->told.push_back({flag, count});
    return 0;
}

// The C table as it lies in memory, preceded by the two words that the
// Itanium C++ ABI puts before a table's first slot (offset to the top, type
// information). A C caller never reads them; UndefinedBehaviorSanitizer's
// vptr check does on every call the wrapper makes through its TickListener
// pointer, so they name TickListener.
struct CListenerTableImage {
    std::ptrdiff_t offsetToTop;
    const std::type_info* type;
    WinfmpTickListenerVtbl table;
};
static_assert(offsetof(CListenerTableImage, table) == 2 * sizeof(void*));
const CListenerTableImage kCListenerTable{0, &typeid(TickListener), {CQueryInterface, CAddRef, CRelease, COnRendered}};

void Init(CListener& l) { l.object.lpVtbl = &kCListenerTable.table; }

TEST(CInterfaceTest, ExtensionInfoThroughItsCTable) {
    WrapperRig rig;
    WinfmpExtensionInfo* info = CExtension(rig);
    const WinfmpExtensionInfoVtbl* t = info->lpVtbl;

    EXPECT_EQ(t->getextensionversion(info), rig.extension()->getextensionversion());
    EXPECT_EQ(t->getdrivermask(info), WINFMP_DRIVER_MASK_ALL) << "every driver allowed at first";
    EXPECT_EQ(t->setdrivermask(info, 0x12345678u), WINFMP_RESULT_OK);
    EXPECT_EQ(rig.extension()->getdrivermask(), 0x12345678u);
    EXPECT_EQ(t->getdetectedkind(info), WINFMP_KIND_NONE);

    void* tarq = nullptr;
    void* lines = nullptr;
    EXPECT_EQ(t->gettarqwork(info, &tarq), WINFMP_RESULT_OK);
    EXPECT_EQ(t->getlinemarkerwork(info, &lines), WINFMP_RESULT_OK);
    EXPECT_EQ(tarq, static_cast<const void*>(rig.wrapper->Tarq().ChannelRecords()));
    EXPECT_EQ(lines, static_cast<const void*>(rig.wrapper->LineMarker().ChannelRecords()));

    void* primary = nullptr;
    EXPECT_EQ(t->QueryInterface(info, &kHostDriverId, &primary), WINFMP_RESULT_OK);
    EXPECT_EQ(primary, static_cast<void*>(rig.primary()));
    EXPECT_EQ(t->Release(info), 1u);
}

// The driver mask picks among the kinds as the guide says: a driver is
// selectable when all bits of its kind are in the mask.
TEST(CInterfaceTest, DetectedKindUnderTheDriverMask) {
    struct Case {
        SongKind song;
        uint32_t mask;
        int32_t kind;
    };
    const Case cases[] = {
        {SongKind::Both, WINFMP_DRIVER_MASK_ALL, WINFMP_KIND_TARQ},
        {SongKind::Both, WINFMP_KIND_LINE_MARKER, WINFMP_KIND_LINE_MARKER},
        {SongKind::Both, WINFMP_DRIVER_MASK_ALL & ~0x8u, WINFMP_KIND_LINE_MARKER},
        {SongKind::Tarq, WINFMP_KIND_LINE_MARKER, WINFMP_KIND_NONE},
        {SongKind::LineMarkers, WINFMP_KIND_TARQ, WINFMP_KIND_NONE},
        {SongKind::Tarq, WINFMP_KIND_TARQ, WINFMP_KIND_TARQ},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(SongKindName(c.song));
        SCOPED_TRACE(c.mask);
        WrapperRig rig;
        WinfmpExtensionInfo* info = CExtension(rig);
        info->lpVtbl->setdrivermask(info, c.mask);
        EXPECT_TRUE(WINFMP_LOAD_TAKEN(rig.LoadSong(c.song)));
        EXPECT_EQ(info->lpVtbl->getdetectedkind(info), c.kind);
    }
}

TEST(CInterfaceTest, ACListenerIsCountedToldOfEveryChunkAndReplaced) {
    // Declared before the rig: the wrapper releases its listener when it goes.
    CListener first;
    CListener second;
    Init(first);
    Init(second);
    WrapperRig rig;
    WinfmpExtensionInfo* info = CExtension(rig);

    WinfmpTickListener* previous = &second.object;  // overwritten with none
    EXPECT_EQ(info->lpVtbl->setticklistener(info, &first.object, &previous), WINFMP_RESULT_NOT_IMPLEMENTED);
    EXPECT_EQ(previous, nullptr);
    EXPECT_EQ(first.references, 2) << "the object keeps a reference";

    // Ticks at frames 3 and 7 of ten: chunks of 3 and 4 frames that a tick
    // ends, then the rest of the buffer.
    rig.host->SetTickCounter(-1);  // so that the first frame is no tick
    rig.host->SetTickFrames({3, 7});
    std::vector<WinfmpStereoFrame16> frames(10);
    auto* driver = reinterpret_cast<WinfmpHostDriver*>(rig.primary());
    driver->lpVtbl->getpcmdata(driver, frames.data(), 10);
    ASSERT_EQ(first.told.size(), 3u);
    const int32_t flags[] = {WINFMP_CHUNK_TICK, WINFMP_CHUNK_TICK, WINFMP_CHUNK_END_OF_BUFFER};
    const int32_t counts[] = {3, 4, 3};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(first.told[i].flag, flags[i]) << i;
        EXPECT_EQ(first.told[i].count, counts[i]) << i;
    }

    // Replaced: the first comes back through previous with its reference,
    // and only the second is told from now on.
    EXPECT_EQ(info->lpVtbl->setticklistener(info, &second.object, &previous), WINFMP_RESULT_NOT_IMPLEMENTED);
    EXPECT_EQ(previous, &first.object);
    EXPECT_EQ(first.references, 2) << "the reference passed to the caller";
    previous->lpVtbl->Release(previous);
    driver->lpVtbl->getpcmdata(driver, frames.data(), 2);
    EXPECT_EQ(first.told.size(), 3u);
    ASSERT_EQ(second.told.size(), 1u);
    EXPECT_EQ(second.told[0].flag, WINFMP_CHUNK_END_OF_BUFFER);
    EXPECT_EQ(second.told[0].count, 2);

    // No listener at all is refused and keeps the registered one.
    EXPECT_EQ(info->lpVtbl->setticklistener(info, nullptr, nullptr), WINFMP_RESULT_INVALID_ARG);
    EXPECT_EQ(second.references, 2);
}

// MixingControl from C: asked for through the C primary table, its four
// operations through WinfmpMixingControlVtbl, its effect seen in getpcmdata
// made through the C table, and released through it.
TEST(CInterfaceTest, MixingControlThroughItsCTable) {
    CListener listener;  // before the rig: the wrapper releases it when it goes
    Init(listener);
    WrapperRig rig;
    auto* driver = reinterpret_cast<WinfmpHostDriver*>(rig.primary());
    WinfmpMixingControl* mixing = nullptr;
    ASSERT_EQ(driver->lpVtbl->QueryInterface(driver, &kMixingControlId, reinterpret_cast<void**>(&mixing)),
              WINFMP_RESULT_OK);
    ASSERT_EQ(static_cast<void*>(mixing), static_cast<void*>(rig.mixing()));
    const WinfmpMixingControlVtbl* t = mixing->lpVtbl;

    EXPECT_EQ(t->getpcmmask(mixing), WINFMP_PCM_MASK_NONE);
    EXPECT_EQ(t->gethostmute(mixing), 0);
    EXPECT_EQ(t->setpcmmask(mixing, WINFMP_PCM_CHANNEL_BIT(0) | WINFMP_PCM_CHANNEL_BIT(7) | 0x300u), WINFMP_RESULT_OK);
    EXPECT_EQ(t->getpcmmask(mixing), 0x81u);
    EXPECT_EQ(rig.mixing()->getpcmmask(), 0x81u) << "the C and C++ views are one object";
    EXPECT_EQ(t->sethostmute(mixing, 5), WINFMP_RESULT_OK);
    EXPECT_EQ(t->gethostmute(mixing), 1);

    // The host's frames are silenced, on the one-call path and frame by frame.
    rig.host->SetFrameValue(1234, -4321);
    std::vector<WinfmpStereoFrame16> frames(8, WinfmpStereoFrame16{7, 7});
    driver->lpVtbl->getpcmdata(driver, frames.data(), 8);
    for (const WinfmpStereoFrame16& f : frames) EXPECT_EQ(f, (WinfmpStereoFrame16{0, 0}));
    WinfmpExtensionInfo* info = CExtension(rig);
    info->lpVtbl->setticklistener(info, &listener.object, nullptr);
    frames.assign(8, WinfmpStereoFrame16{7, 7});
    driver->lpVtbl->getpcmdata(driver, frames.data(), 8);
    for (const WinfmpStereoFrame16& f : frames) EXPECT_EQ(f, (WinfmpStereoFrame16{0, 0}));
    EXPECT_EQ(t->sethostmute(mixing, 0), WINFMP_RESULT_OK);
    driver->lpVtbl->getpcmdata(driver, frames.data(), 8);
    for (const WinfmpStereoFrame16& f : frames) EXPECT_EQ(f, (WinfmpStereoFrame16{1234, -4321}));

    void* primary = nullptr;
    EXPECT_EQ(t->QueryInterface(mixing, &kHostDriverId, &primary), WINFMP_RESULT_OK);
    EXPECT_EQ(primary, static_cast<void*>(driver));
    EXPECT_EQ(driver->lpVtbl->Release(driver), 2u);
    EXPECT_EQ(t->Release(mixing), 1u);
}

}  // namespace
}  // namespace winfmp::test
