// The public header from C++ with the project's flags: it must compile alone,
// the C names must name the very types of namespace winfmp, and the exports'
// decltype must be the GetProcAddress types that C players get.
#include <winfmp/winfmp.h>

#include <type_traits>

namespace {

static_assert(std::is_same_v<WinfmpChannelState, winfmp::ChannelState>);
static_assert(std::is_same_v<WinfmpTarqWork, winfmp::TarqWork>);
static_assert(std::is_same_v<WinfmpLineMarkerWork, winfmp::LineMarkerWork>);
static_assert(std::is_same_v<WinfmpGuid, winfmp::Guid>);
static_assert(std::is_same_v<WinfmpStereoFrame16, winfmp::StereoFrame16>);
static_assert(std::is_same_v<WinfmpHostWorkArea, winfmp::HostWorkArea>);
static_assert(std::is_same_v<WinfmpHostPartRecord, winfmp::HostPartRecord>);
static_assert(sizeof(winfmp::HostWorkArea::pcmDirectories[0]) == 260 && alignof(winfmp::HostWorkArea) == 1,
              "a directory entry is 260 bytes; the host's block promises no alignment");

// The note-pitch rules, at the edges a player meets: octave 4 is the table
// itself, lower octaves shift right, a detune adds 8 per unit and wraps, the
// codes past semitone 11 read entry 11, TARQ notes past 95 play as 95.
static_assert(winfmp::LineNotePitch(0x40, 0) == 0x8000);
static_assert(winfmp::LineNotePitch(0x4B, 0) == 0xF1A5);
static_assert(winfmp::LineNotePitch(0x00, 0) == 0x0800);
static_assert(winfmp::LineNotePitch(0x70, 0) == 0x40000);
static_assert(winfmp::LineNotePitch(0x4F, 0) == winfmp::LineNotePitch(0x4B, 0));
static_assert(winfmp::LineNotePitch(0x40, -3) == 0x8000 - 24);
static_assert(winfmp::LineNotePitch(0x00, INT32_MIN) == 0x0800, "8 * INT32_MIN wraps to 0");
static_assert(winfmp::TarqNotePitch(48) == 0x8000);
static_assert(winfmp::TarqNotePitch(1) == (0x87A6 >> 4));
static_assert(winfmp::TarqNotePitch(95) == (0xF1A5 >> 4) << 7);
static_assert(winfmp::TarqNotePitch(200) == winfmp::TarqNotePitch(95));
static_assert(std::is_same_v<decltype(&fmp_load), WinfmpProc_fmp_load>);
static_assert(std::is_same_v<decltype(&fmp_init), WinfmpProc_fmp_init>);
static_assert(std::is_same_v<decltype(&fmp_getlength2), WinfmpProc_fmp_getlength2>);
// The three entry points with the host's own argument lists cannot be called
// through the header's types with any guessed list.
static_assert(!std::is_invocable_v<WinfmpProc_fmp_getversion>);
static_assert(!std::is_invocable_v<WinfmpProc_fmp_getlength, const char*, int32_t*, int32_t*>);
static_assert(!std::is_invocable_v<WinfmpProc_fmp_getlength2, const uint8_t*, int32_t, int32_t*, int32_t*>);
static_assert(std::is_same_v<decltype(&fmp_CoCreateInstance), WinfmpProc_fmp_CoCreateInstance>);
static_assert(std::is_same_v<decltype(fmp_init(0)), bool>, "a boolean result is one byte");
static_assert(std::is_same_v<decltype(fmp_getworks()), uint8_t*>);

// The C identifier initialisers and the C++ constants agree.
static_assert(winfmp::kExtensionInfoId == winfmp::Guid WINFMP_IID_EXTENSION_INFO_INIT);
static_assert(!(winfmp::kExtensionInfoId == winfmp::kHostDriverId));
static_assert(winfmp::kMixingControlId == winfmp::Guid WINFMP_IID_MIXING_CONTROL_INIT);
static_assert(!(winfmp::kMixingControlId == winfmp::kExtensionInfoId));
static_assert(!(winfmp::kMixingControlId == winfmp::kHostDriverId));
static_assert(WINFMP_PCM_CHANNEL_BIT(7) == 0x80u && winfmp::kPcmMaskAll == 0xFFu && winfmp::kPcmMaskNone == 0u);

// A player's listener and a player's use of ExtensionInfo, as in the guide.
class Listener final : public winfmp::TickListener {
public:
    int32_t WINFMP_STDCALL QueryInterface(const winfmp::Guid*, void** out) override {
        *out = nullptr;
        return winfmp::kResultNoInterface;
    }
    uint32_t WINFMP_STDCALL AddRef() override { return ++references_; }
    uint32_t WINFMP_STDCALL Release() override { return --references_; }
    int32_t WINFMP_STDCALL onrendered(int32_t flag, winfmp::StereoFrame16*, int32_t count) override {
        if (flag == winfmp::kChunkTick) frames_ += static_cast<uint32_t>(count);
        return 0;
    }

private:
    uint32_t references_ = 1;
    uint32_t frames_ = 0;
};

}  // namespace

int32_t WinfmpCxxUse(winfmp::HostDriver* driver) {
    void* out = nullptr;
    if (driver->QueryInterface(&winfmp::kExtensionInfoId, &out) != winfmp::kResultOk) return -1;
    auto* info = static_cast<winfmp::ExtensionInfo*>(out);
    info->setdrivermask(static_cast<uint32_t>(winfmp::kKindLineMarker));
    static Listener listener;
    winfmp::TickListener* previous = nullptr;
    info->setticklistener(&listener, &previous);
    if (previous != nullptr) previous->Release();
    void* work = nullptr;
    info->gettarqwork(&work);
    const auto* tarq = static_cast<const winfmp::TarqWork*>(work);
    const int32_t result = (tarq->channels[3].flags & winfmp::tarq_flags::sounding) != 0 ? tarq->channels[3].note
                                                                                        : info->getdetectedkind();
    info->Release();
    return result;
}

// Host only, through the C++ class: every PCM channel masked.
int32_t WinfmpCxxHostOnly(winfmp::HostDriver* driver) {
    void* out = nullptr;
    if (driver->QueryInterface(&winfmp::kMixingControlId, &out) != winfmp::kResultOk) return -1;
    auto* mixing = static_cast<winfmp::MixingControl*>(out);
    mixing->setpcmmask(winfmp::kPcmMaskAll);
    mixing->sethostmute(0);
    const auto mask = static_cast<int32_t>(mixing->getpcmmask());
    mixing->Release();
    return mask;
}
