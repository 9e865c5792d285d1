// Tick-exact rendering: with a driver selected (or a listener registered) the
// host renders one frame at a time and the wrapper watches its tick counter;
// the frames gathered before each tick get the PCM output of the channel state
// before it, then the driver reacts to the tick.
#include <algorithm>
#include <limits>
#include <new>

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

// The host renders the whole buffer in one call; without a host the buffer
// is filled with silence.
void WrappedDriver::RenderWhole(StereoFrame16* frames, int32_t count) {
    if (host) {
        host->getpcmdata(frames, count);
    } else {
        FillSilence(frames, count);
    }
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
    uint8_t* work = PrimaryInterface()->getworks();
    const bool frameByFrame = listener || (work != nullptr && selectedDriver != nullptr);
    if (!frameByFrame) {
        RenderWhole(frames, count);
        return;
    }
    if (work == nullptr) {
        // A listener, but no work area: there is no tick counter to watch, so
        // the host renders the whole buffer and the listener is told of it as
        // the rest of the buffer. Nothing is mixed: no driver can tick.
        RenderWhole(frames, count);
        TellListener(0, frames, count > 0 ? count : 0);
        return;
    }

    const HostWork view(work);
    StereoFrame16* chunk = frames;
    int32_t n = 0;
    for (int32_t j = 0; j < count; ++j) {
        host->getpcmdata(frames + j, 1);
        if (view.tickCounter() != lastTick) {
            if (selectedDriver != nullptr) {
                mixChunk(chunk, n);
                // The driver gets the work area afresh, as at start.
                if (uint8_t* current = PrimaryInterface()->getworks()) {
                    HostWork tickView(current);
                    selectedDriver->Tick(tickView, pcm);
                }
            }
            TellListener(1, chunk, n);
            chunk = frames + j;
            n = 0;
        }
        ++n;
        // Read again after the callbacks: a listener that rendered from
        // within onrendered has moved the counter on, and that is the value
        // the next frame is compared with.
        lastTick = view.tickCounter();
    }
    if (selectedDriver != nullptr) mixChunk(chunk, n);
    TellListener(0, chunk, n);
}

void WrappedDriver::mixChunk(StereoFrame16* out, int32_t n) {
    if (n < 1) return;
    // Rates of 0 or below give no PCM output: the chunk keeps the host's
    // frames alone.
    if (outputRate <= 0 || ppzRate <= 0) return;

    if (ppzRate == outputRate) {
        std::unique_ptr<MixFrame32[]> buffer(new (std::nothrow) MixFrame32[static_cast<size_t>(n)]());
        if (!buffer) return;
        pcm.Mix(buffer.get(), n);
        for (int32_t i = 0; i < n; ++i) AddSaturated(out[i], buffer[i]);
        return;
    }

    // Engine rates whose 14-bit step would not fit 32 bits (131072 Hz or
    // more) cannot be converted: no PCM output for the chunk.
    if (ppzRate >= 131072) return;
    // The engine frame at or before each output position; no interpolation.
    const int64_t m = (int64_t{n} * ppzRate) / outputRate;
    // The engine counts frames in 32 bits; a chunk needing more is left
    // without PCM output rather than asked for a wrapped count.
    if (m + 1 > std::numeric_limits<int32_t>::max()) return;
    const auto engineFrames = static_cast<int32_t>(m + 1);
    std::unique_ptr<MixFrame32[]> buffer(
        new (std::nothrow) MixFrame32[static_cast<size_t>(engineFrames)]());
    if (!buffer) return;
    const int32_t step = (ppzRate * 16384) / outputRate;  // 14-bit fraction
    pcm.Mix(buffer.get(), engineFrames);
    // 64 bits, so that no chunk length can wrap the position.
    int64_t position = 0;  // 14-bit fraction
    for (int32_t i = 0; i < n; ++i) {
        AddSaturated(out[i], buffer[static_cast<size_t>(position >> 14)]);
        position += step;
    }
}

void WINFMP_STDCALL WrappedDriver::setpcmrate(int32_t rate) {
    platform::LockGuard guard(lock);
    if (host) host->setpcmrate(rate);
    outputRate = rate == 55555 ? 44100 : rate;
    pcm.SetMixRate(ppzRate, ppzInterpolation != 0);
}

void WINFMP_STDCALL WrappedDriver::setppzrate(int32_t rate) {
    platform::LockGuard guard(lock);
    if (host) host->setppzrate(rate);
    ppzRate = rate;
    pcm.SetMixRate(rate, ppzInterpolation != 0);
}

void WINFMP_STDCALL WrappedDriver::setppzinterpolation(uint32_t flag) {
    platform::LockGuard guard(lock);
    if (host) host->setppzinterpolation(flag);
    ppzInterpolation = static_cast<uint8_t>(flag);
    pcm.SetMixRate(ppzRate, ppzInterpolation != 0);
}

}  // namespace winfmp
