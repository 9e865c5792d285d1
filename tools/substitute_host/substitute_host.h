// A stand-in for the real host's driver object, which is not available here:
// it meets the calls that the wrapper relies on and is configurable for tests.
// Every operation is logged; init, load2, getpcmdata, getworks and
// fgetdefinedppzfilename behave as configured, every other operation gives a
// configurable value (0 by default). The same core serves in-process tests
// and the WinFMP_Org.dll built around it.
//
// Given a compiled song image (song/song_image.h) by load2, it plays it:
// start, stop, getpcmdata and the tick counter follow the song's tempo at the
// rate set by setpcmrate, and getloopcount, getpos, setpos, fadeout, the
// comment and the defined-file-name operations answer from the song (see
// song/song_sequencer.h). setpcmdir(path) always adds its directory to
// pcmDirectories (a null path empties the list). An operation whose result was
// set with SetResult answers that value and does nothing else; without a
// song the others behave as described first.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "song/song_sequencer.h"
#include <winfmp/winfmp.h>

namespace winfmp::substitute {

using tools::SongAcknowledgements;
using tools::SongSequencer;

// The host's operations by slot order after the first three.
enum class HostOp : int32_t {
#define WINFMP_SUBSTITUTE_OP(name, Result, params, args, role, exported) name,
    WINFMP_HOST_OPERATIONS(WINFMP_SUBSTITUTE_OP)
#undef WINFMP_SUBSTITUTE_OP
    count
};
inline constexpr int32_t kHostOpCount = static_cast<int32_t>(HostOp::count);
static_assert(kHostOpCount == 54);

const char* HostOpName(HostOp op);

// An operation's argument as the log keeps it: pointers by address, numbers
// by value.
template <typename T>
HostValue ToValue(T value) {
    if constexpr (std::is_pointer_v<T>) {
        return reinterpret_cast<HostValue>(value);
    } else {
        return static_cast<HostValue>(value);
    }
}

struct HostCall {
    HostOp op;
    std::array<HostValue, 4> args{};
    int32_t argCount = 0;
};

class SubstituteHost final : public HostDriver {
public:
    // A new object with a count of 1, its work area present and zeroed.
    SubstituteHost();
    SubstituteHost(const SubstituteHost&) = delete;
    SubstituteHost& operator=(const SubstituteHost&) = delete;

    int32_t WINFMP_STDCALL QueryInterface(const Guid* iid, void** out) override;
    uint32_t WINFMP_STDCALL AddRef() override;
    uint32_t WINFMP_STDCALL Release() override;
#define WINFMP_SUBSTITUTE_OP(name, Result, params, args, role, exported) \
    Result WINFMP_STDCALL name params override;
    WINFMP_HOST_OPERATIONS(WINFMP_SUBSTITUTE_OP)
#undef WINFMP_SUBSTITUTE_OP

    // Configuration.
    void SetInitResult(bool result);
    void SetLoad2Result(int32_t result);
    void SetDefinedPpzName(const std::string& name);  // written as given, NUL after it
    void SetDefinedPpzResult(int32_t result);
    void SetResult(HostOp op, HostValue result);      // every other operation
    void SetWorkPresent(bool present);                // getworks gives none when false
    uint8_t* WorkArea() { return work_.data(); }      // the image getworks hands out
    int32_t WorkSize() const { return static_cast<int32_t>(work_.size()); }
    // Makes the work area image size bytes long (never shorter than the
    // layout; new bytes zero), for tests that need bytes past the layout's
    // end. WorkArea() may move: fetch it again afterwards.
    void SetWorkSize(int32_t size);
    // getworks hands out count copies of the work area in turn, each filled
    // from it at the call: a host whose work area moves at every call (0:
    // the one area).
    void SetWorkRotation(int32_t count);
    void SetTickCounter(int32_t value);
    // The tick counter moves by 1 while the frame whose index (counted from
    // construction, over every getpcmdata call) is in frames, or, with a
    // period above 0, every period frames from the first frame on (frame
    // indices 0, period, 2 period, ...).
    void SetTickFrames(std::vector<int64_t> frames);
    void SetTickPeriod(int32_t period);
    // Called at every tick, after the counter moved and before the frame is
    // written: the place for a song sequencer to change the work area.
    void SetTickHook(std::function<void(SubstituteHost&, int64_t frame)> hook);
    // What the host writes: every frame holds (left, right).
    void SetFrameValue(int16_t left, int16_t right);
    // Whether per-frame getpcmdata calls are logged (on by default).
    void SetLogFrameCalls(bool log);
    // Whether any call is logged (on by default). Off, the host allocates
    // nothing while it renders: the log grows its storage as it goes.
    void SetLogCalls(bool log);

    // Observation.
    std::vector<HostCall> Calls() const;
    int32_t CallCount(HostOp op) const;
    void ClearCalls();
    int64_t FramesRendered() const;
    std::vector<uint8_t> LastSong() const;
    int32_t RefCount() const { return refCount_.load(); }
    // Whether load2 took a compiled song image, and what its drivers
    // acknowledged so far.
    bool SongLoaded() const;
    SongAcknowledgements SongAcks() const;
    // At every stop of a song, one line of its acknowledgements is appended
    // to this file (empty: none).
    void SetSongLog(const std::string& path);

    // The result that load2 gives for an image that begins like a song but
    // does not read as one.
    static constexpr int32_t kSongRefused = 2;

private:
    ~SubstituteHost() = default;
    HostValue Call(HostOp op, std::initializer_list<HostValue> args);
    void Render(StereoFrame16* frames, int32_t count);
    void Tick(int64_t frame);
    HostValue SongCall(HostOp op, const HostCall& call, bool& handled);
    void WriteSongLog() const;

    std::atomic<int32_t> refCount_{1};
    mutable std::recursive_mutex mutex_;
    std::vector<HostCall> calls_;
    std::array<HostValue, kHostOpCount> results_{};
    bool initResult_ = true;
    int32_t load2Result_ = 0;
    std::string ppzName_;
    int32_t ppzResult_ = 0;
    bool workPresent_ = true;
    std::vector<uint8_t> work_;
    std::vector<int64_t> tickFrames_;
    int32_t tickPeriod_ = 0;
    std::function<void(SubstituteHost&, int64_t)> tickHook_;
    int16_t frameLeft_ = 0;
    int16_t frameRight_ = 0;
    bool logFrameCalls_ = true;
    bool logCalls_ = true;
    int64_t framesRendered_ = 0;
    std::vector<uint8_t> song_;
    std::array<bool, kHostOpCount> configured_{};
    std::unique_ptr<SongSequencer> sequencer_;
    int32_t outputRate_ = 44100;
    std::string songLog_;
    std::vector<std::vector<uint8_t>> rotation_;
    size_t rotationAt_ = 0;
};

}  // namespace winfmp::substitute
