// Tick-exact rendering: with a driver selected (or a listener registered) the
// host renders one frame at a time and the wrapper watches its tick counter;
// the frames gathered before each tick get the PCM output of the channel state
// before it, then the driver reacts to the tick.
#include <algorithm>
#include <cstdint>

#include "wrapper/no_object.h"
#include "wrapper/wrapped_driver.h"

namespace winfmp {

namespace {

// sat(out + in) without 64-bit arithmetic (costly on 32-bit x86): a mix value
// beyond 17 bits saturates any 16-bit frame whichever it is, so limiting it
// there first keeps the sum exact in 32 bits.
int16_t AddSaturated(int16_t out, int32_t in) {
    const int32_t sum = out + std::clamp<int32_t>(in, -65536, 65535);
    return static_cast<int16_t>(std::clamp<int32_t>(sum, -32768, 32767));
}

void AddSaturated(StereoFrame16& out, const MixFrame32& in) {
    out.left = AddSaturated(out.left, in.left);
    out.right = AddSaturated(out.right, in.right);
}

}  // namespace

// The host renders the whole buffer in one call; without a host, or with the
// host muted once it has rendered, the buffer is filled with silence.
void WrappedDriver::RenderWhole(StereoFrame16* frames, int32_t count, bool hostMuted) {
    if (host) {
        host->getpcmdata(frames, count);
        if (!hostMuted) return;
    }
    FillSilence(frames, count);
}

// The listener is told with a reference of this call's own: from within
// onrendered it may replace itself, releasing the wrapper's reference.
void WrappedDriver::TellListener(int32_t flag, StereoFrame16* frames, int32_t count) {
    TickListener* current = listener.get();
    if (current == nullptr) return;
    current->AddRef();
    current->onrendered(flag, frames, count);
    current->Release();
}

void WINFMP_STDCALL WrappedDriver::getpcmdata(StereoFrame16* frames, int32_t count) {
    // A listener may also release the last reference to this object from
    // within onrendered: the object lives until the call is over.
    AddRef();
    RenderFrames(frames, count);
    Release();
}

void WrappedDriver::RenderFrames(StereoFrame16* frames, int32_t count) {
    platform::LockGuard guard(lock);
    // The player's mixing settings hold for the whole buffer. A muted host
    // still renders every frame as before (its ticks and timing stay as they
    // are); its frames are silenced chunk by chunk, before the PCM output is
    // added and the listener sees them.
    const bool hostMuted = hostMute.load(std::memory_order_relaxed) != 0;
    pcm.SetChannelMask(static_cast<uint8_t>(pcmMask.load(std::memory_order_relaxed)));
    uint8_t* work = PrimaryInterface()->getworks();
    const bool frameByFrame = listener || (work != nullptr && selectedDriver != nullptr);
    if (!frameByFrame) {
        RenderWhole(frames, count, hostMuted);
        return;
    }
    if (work == nullptr) {
        // A listener, but no work area: there is no tick counter to watch, so
        // the host renders the whole buffer and the listener is told of it as
        // the rest of the buffer. Nothing is mixed: no driver can tick.
        RenderWhole(frames, count, hostMuted);
        TellListener(kChunkEndOfBuffer, frames, count > 0 ? count : 0);
        return;
    }

    const HostWork view(work);
    HostDriver* const target = host.get();  // never changes while the object lives
    StereoFrame16* chunk = frames;
    int32_t n = 0;
    // The counter as last seen, kept in a register between ticks; lastTick
    // itself is brought up to date before anything that may read it (the
    // driver, the listener, a getpcmdata from within either) and at the end.
    int32_t seen = lastTick;
    for (int32_t j = 0; j < count; ++j) {
        target->getpcmdata(frames + j, 1);
        const int32_t now = view.tickCounter();
        if (now != seen) {
            lastTick = seen;
            if (hostMuted) FillSilence(chunk, n);
            if (selectedDriver != nullptr) {
                MixChunk(chunk, n);
                // The driver gets the work area afresh, as at start.
                if (uint8_t* current = PrimaryInterface()->getworks()) {
                    HostWork tickView(current);
                    selectedDriver->Tick(tickView, pcm);
                }
            }
            TellListener(kChunkTick, chunk, n);
            chunk = frames + j;
            n = 0;
            // Read again after the callbacks: a listener that rendered from
            // within onrendered has moved the counter on, and that is the
            // value the next frame is compared with.
            seen = view.tickCounter();
        }
        ++n;
    }
    lastTick = seen;
    if (hostMuted) FillSilence(chunk, n);
    if (selectedDriver != nullptr) MixChunk(chunk, n);
    TellListener(kChunkEndOfBuffer, chunk, n);
}

// Whether the engine's output can be converted to the output rate at all;
// decided here alone, for every chunk. Rates of 0 or below cannot be divided
// by. Engine rates of 131072 Hz or more overflow the 14-bit step in 32 bits.
// And an engine rate more than kMaxRateRatio times the output rate would have
// one chunk mix that many engine frames per output frame under the lock, on
// the player's audio thread (8 Hz against 96 kHz: 12000 per frame); no player
// needs that, so such pairs give no PCM output either. Equal rates need no
// conversion and always mix.
bool WrappedDriver::PcmRatesMix() const {
    if (outputRate <= 0 || ppzRate <= 0) return false;
    if (ppzRate == outputRate) return true;
    if (ppzRate >= 131072) return false;
    return int64_t{ppzRate} <= int64_t{kMaxRateRatio} * outputRate;
}

// The PCM output of n frames, added with saturation. The engine mixes into
// the object's own block, segment by segment: Mix carries every channel's
// state from one call to the next, so a chunk mixed in segments gives the
// same frames as one mixed whole, and no chunk length needs memory of its own
// (the audio thread never allocates, and no chunk can lose its PCM output to
// a failed allocation).
void WrappedDriver::MixChunk(StereoFrame16* out, int32_t n) {
    if (n < 1 || !PcmRatesMix()) return;
    MixFrame32* const block = mixBlock;

    if (ppzRate == outputRate) {
        for (int32_t done = 0; done < n;) {
            const int32_t m = std::min(n - done, kMixBlockFrames);
            std::fill_n(block, m, MixFrame32{0, 0});
            pcm.Mix(block, m);
            for (int32_t i = 0; i < m; ++i) AddSaturated(out[done + i], block[i]);
            done += m;
        }
        return;
    }

    // The engine frame at or before each output position; no interpolation.
    // The position runs on from the previous chunk, so the engine is asked
    // for exactly the frames up to the one the chunk's last output frame
    // shows; output frames that still show the frame mixed last (before a
    // tick, or in an earlier call) take it as it was mixed.
    const int32_t step = (ppzRate * 16384) / outputRate;  // 14-bit fraction
    int64_t position = conversionPosition;                // 14-bit fraction
    const int64_t lastNeeded = (position + int64_t{n - 1} * step) >> 14;
    int32_t i = 0;
    for (; i < n && (position >> 14) < engineFramesMixed; ++i, position += step) {
        AddSaturated(out[i], lastEngineFrame);
    }
    for (int64_t first = engineFramesMixed; first <= lastNeeded; first += kMixBlockFrames) {
        const auto m = static_cast<int32_t>(std::min<int64_t>(lastNeeded + 1 - first, kMixBlockFrames));
        std::fill_n(block, m, MixFrame32{0, 0});
        pcm.Mix(block, m);
        // The output frames whose engine frame lies in this segment.
        const int64_t last = first + m;
        for (; i < n && (position >> 14) < last; ++i, position += step) {
            AddSaturated(out[i], block[(position >> 14) - first]);
        }
        lastEngineFrame = block[m - 1];
        engineFramesMixed = last;
    }
    conversionPosition = position;
}

// A new step, or a new start: output frame 0 shows engine frame 0 again.
void WrappedDriver::RestartConversion() {
    conversionPosition = 0;
    engineFramesMixed = 0;
    lastEngineFrame = MixFrame32{0, 0};
}

void WINFMP_STDCALL WrappedDriver::setpcmrate(int32_t rate) {
    platform::LockGuard guard(lock);
    if (host) host->setpcmrate(rate);
    outputRate = WINFMP_OUTPUT_RATE(rate);
    RestartConversion();
    pcm.SetMixRate(ppzRate, ppzInterpolation != 0);
}

void WINFMP_STDCALL WrappedDriver::setppzrate(int32_t rate) {
    platform::LockGuard guard(lock);
    if (host) host->setppzrate(rate);
    ppzRate = rate;
    RestartConversion();
    pcm.SetMixRate(rate, ppzInterpolation != 0);
}

void WINFMP_STDCALL WrappedDriver::setppzinterpolation(uint32_t flag) {
    platform::LockGuard guard(lock);
    if (host) host->setppzinterpolation(flag);
    ppzInterpolation = static_cast<uint8_t>(flag);
    pcm.SetMixRate(ppzRate, ppzInterpolation != 0);
}

}  // namespace winfmp
