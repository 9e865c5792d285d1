// The object that players talk to in place of the host's driver object. It
// offers the host's interface (same slots, same order), ExtensionInfo and
// MixingControl, holds one counted reference to a real host driver object and
// passes nearly every call on to it under one re-entrant lock. On top of that
// it owns the PCM engine and the two song-extension drivers, and adds song
// loading with bank search and driver selection (song_loading.cpp) and
// tick-exact rendering (rendering.cpp).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "extension/line_marker_driver.h"
#include "extension/tarq_driver.h"
#include "pcm/pcm_engine.h"
#include "platform/lock.h"
#include "wrapper/counted_ref.h"
#include "wrapper/interfaces.h"

namespace winfmp {

// The process-wide version word, packed from the version resource at process
// attach before any object is created; 0 until then.
extern std::atomic<uint32_t> versionWord;

class WrappedDriver final : public HostDriver, public ExtensionInfo, public MixingControl {
public:
    // host may be none: then every operation that would call it gives 0,
    // false or nothing, loads are refused with 1, and getpcmdata delivers
    // silence (see the forwarders and RenderWhole).
    explicit WrappedDriver(HostDriver* host);
    WrappedDriver(const WrappedDriver&) = delete;
    WrappedDriver& operator=(const WrappedDriver&) = delete;

    // Every interface.
    int32_t WINFMP_STDCALL QueryInterface(const Guid* iid, void** out) override;
    uint32_t WINFMP_STDCALL AddRef() override;
    uint32_t WINFMP_STDCALL Release() override;

    // The host's operations, in slot order.
#define WINFMP_WRAPPER_OPERATION(name, Result, params, args, role, exported) \
    Result WINFMP_STDCALL name params override;
    WINFMP_HOST_OPERATIONS(WINFMP_WRAPPER_OPERATION)
#undef WINFMP_WRAPPER_OPERATION

    // ExtensionInfo.
    uint32_t WINFMP_STDCALL getextensionversion() override;
    uint32_t WINFMP_STDCALL getdrivermask() override;
    int32_t WINFMP_STDCALL setdrivermask(uint32_t mask) override;
    int32_t WINFMP_STDCALL getdetectedkind() override;
    int32_t WINFMP_STDCALL gettarqwork(void** out) override;
    int32_t WINFMP_STDCALL getlinemarkerwork(void** out) override;
    int32_t WINFMP_STDCALL setticklistener(TickListener* listener, TickListener** previous) override;

    // MixingControl.
    uint32_t WINFMP_STDCALL getpcmmask() override;
    int32_t WINFMP_STDCALL setpcmmask(uint32_t mask) override;
    int32_t WINFMP_STDCALL gethostmute() override;
    int32_t WINFMP_STDCALL sethostmute(int32_t mute) override;

    HostDriver* PrimaryInterface() { return this; }
    ExtensionInfo* ExtensionInterface() { return this; }
    MixingControl* MixingInterface() { return this; }

    // For tests and benchmarks: the state that the operations leave behind.
    const PcmEngine& Engine() const { return pcm; }
    const SongExtension* SelectedDriver() const { return selectedDriver; }
    const TarqDriver& Tarq() const { return tarqDriver; }
    const LineMarkerDriver& LineMarker() const { return lineMarkerDriver; }
    int32_t LastTick() const { return lastTick; }
    int32_t OutputRate() const { return outputRate; }
    int32_t RefCount() const { return refCount.load(); }

private:
    // Only Release destroys the object, when the count reaches 0. Its table
    // entries come after every operation that others call (the primary
    // table's 57 slots), so no caller's slot moves.
    virtual ~WrappedDriver();

    // Song loading (song_loading.cpp).
    int32_t LoadSongData(const char* name, const uint8_t* data, int32_t size);
    bool FindSongPcmBank();
    void SelectExtension(const uint8_t* data, int32_t size);
    void RememberSongName(std::unique_ptr<char[]> copy, size_t size);

    // Rendering (rendering.cpp).
    void RenderFrames(StereoFrame16* frames, int32_t count);
    void RenderWhole(StereoFrame16* frames, int32_t count, bool hostMuted);
    void TellListener(int32_t flag, StereoFrame16* frames, int32_t count);
    void MixChunk(StereoFrame16* out, int32_t n);
    bool PcmRatesMix() const;
    void RestartConversion();

    // Fields in the order of the object's description.
    CountedRef<HostDriver> host;
    PcmEngine pcm;
    std::unique_ptr<char[]> songFileName;  // with its NUL; none when empty
    size_t songFileNameSize = 0;           // bytes, NUL included; 0 when empty
    // No value is given before the first start; rendering before it behaves
    // as after a start, so the first frame rendered counts as a tick unless
    // the host's counter reads -1.
    int32_t lastTick = -1;
    // No value is given before the first setpcmrate; rendering takes 44100
    // until then, the rate the engine mixes at by default.
    int32_t outputRate = 44100;
    int32_t ppzRate = 44100;
    uint8_t ppzInterpolation = 1;
    std::atomic<int32_t> refCount{1};
    platform::RecursiveLock lock;
    CountedRef<TickListener> listener;
    SongExtension* selectedDriver = nullptr;
    SongExtension* candidates[2];
    // Read and written by ExtensionInfo without the lock: single words.
    std::atomic<uint32_t> driverMask{kDriverMaskAll};
    std::atomic<int32_t> detectedKind{0};
    // MixingControl's settings, read and written without the lock like the
    // two above; rendering reads them once per getpcmdata call. Neither init
    // nor a load nor start resets them: they are the player's, not the
    // song's, and a player that masks a channel or mutes the host expects the
    // next song to play the same way (its own controls still show them). A
    // player that never asks for MixingControl keeps the 0 of construction.
    std::atomic<uint32_t> pcmMask{kPcmMaskNone};  // bits 0..7 only
    std::atomic<int32_t> hostMute{0};              // 0 or 1
    LineMarkerDriver lineMarkerDriver;
    TarqDriver tarqDriver;
    // Rendering's mix buffer: chunks are mixed through it in segments of at
    // most this many engine frames (8 KiB; a 50 Hz tick at 44.1 kHz fits).
    static constexpr int32_t kMixBlockFrames = 1024;
    // The most engine frames per output frame that rendering converts.
    static constexpr int32_t kMaxRateRatio = 16;
    MixFrame32 mixBlock[kMixBlockFrames];
    // Rate conversion's place, carried over chunks and calls so that output
    // frame j counted from start (or from the last rate setting) shows engine
    // frame (j * step) >> 14 however the frames are cut into calls and ticks:
    // j * step so far (14-bit fraction), the engine frames mixed so far, and
    // the last of them, which the next output frames may still show.
    int64_t conversionPosition = 0;
    int64_t engineFramesMixed = 0;
    MixFrame32 lastEngineFrame{0, 0};
};

}  // namespace winfmp
