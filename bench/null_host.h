// The null host: the least a host driver object can be while the wrapper's
// tick-exact rendering runs as it does over the real host. Its getpcmdata
// writes one constant frame for every frame asked and moves the work area's
// tickCounter once every kFramesPerTick frames; at each tick a tiny sequencer
// moves the part records on (lengthCount down by one, a new note when it runs
// out), so that the selected driver sees a song that keeps playing. init
// succeeds, load2 accepts any song, fgetdefinedppzfilename names the bank and
// the work area's pcmDirectories entry 0 is the directory it was given; every
// other operation does nothing and gives 0.
//
// BM_RenderHostOnly times this object's getpcmdata alone; BM_Render the
// wrapper over it. Their difference is what the wrapper adds per frame.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "extension/host_work.h"
#include "wrapper/interfaces.h"

namespace winfmp::bench {

// One host tick every 368 frames: about 120 Hz at 44.1 kHz, inside the 60 to
// 200 Hz that hosts tick at.
inline constexpr int32_t kFramesPerTick = 368;

// The samples of the song's bank, entry i for voice i: voices 0-5 for the
// TARQ driver's part channels 0-5, 6 for its rhythm channel (unlooped; the
// driver never sets channel 6's loop), 7 for channel 7, which no driver
// drives. Lengths and loop points in bytes, below 0x10000 so that the 16-bit
// loop command of the part records can carry them.
struct RenderVoice {
    uint32_t length;
    uint32_t loopStart;
    uint32_t loopEnd;
};
inline constexpr RenderVoice kRenderVoices[8] = {
    {6000, 800, 5900}, {4500, 300, 4400}, {9000, 1200, 8800}, {7000, 2000, 6900},
    {12000, 500, 11800}, {5000, 100, 4990}, {30000, 0xFFFF, 0xFFFF}, {3500, 400, 3450},
};

// What the null host writes into every frame.
inline constexpr StereoFrame16 kHostFrame{1000, -1000};

// Every operation with nothing to do: does nothing and gives 0, false or none.
class NullHostDefaults : public HostDriver {
public:
    int32_t WINFMP_STDCALL QueryInterface(const Guid* iid, void** out) override;
    uint32_t WINFMP_STDCALL AddRef() override;
    uint32_t WINFMP_STDCALL Release() override;
#define WINFMP_NULL_HOST_DEFAULT(name, Result, params, args, role, exported) \
    Result WINFMP_STDCALL name params override;
    WINFMP_HOST_OPERATIONS(WINFMP_NULL_HOST_DEFAULT)
#undef WINFMP_NULL_HOST_DEFAULT

    int32_t RefCount() const { return refCount_; }

protected:
    NullHostDefaults() = default;
    ~NullHostDefaults() = default;

private:
    // Owned by the benchmark, never deleted through Release: the count only
    // shows that the wrapper gives back what it takes.
    int32_t refCount_ = 1;
};

class NullHost final : public NullHostDefaults {
public:
    // pcmDirectory: work-area directory entry 0 (below 260 bytes);
    // bankName: what fgetdefinedppzfilename names (at most 15 characters).
    NullHost(const std::string& pcmDirectory, const std::string& bankName);
    NullHost(const NullHost&) = delete;
    NullHost& operator=(const NullHost&) = delete;
    ~NullHost() = default;

    bool WINFMP_STDCALL init(HostValue arg) override;
    int32_t WINFMP_STDCALL load2(const uint8_t* data, int32_t size) override;
    void WINFMP_STDCALL getpcmdata(StereoFrame16* frames, int32_t count) override;
    int32_t WINFMP_STDCALL fgetdefinedppzfilename(HostValue destination, HostValue b, HostValue c) override;
    uint8_t* WINFMP_STDCALL getworks() override;

    int64_t Ticks() const { return ticks_; }
    int64_t Frames() const { return frames_; }

private:
    // One host tick: the counter moves and the sequencer steps.
    void Tick();

    template <typename T>
    void Put(int32_t offset, T value);
    void PutNote(int32_t part);

    std::vector<uint8_t> work_;
    std::string bankName_;
    int32_t framesToTick_ = 0;  // the first frame rendered is a tick
    int32_t tickCounter_ = 0;
    int64_t ticks_ = 0;
    int64_t frames_ = 0;
    int32_t remaining_[6] = {};  // ticks left of each part's note
    int32_t noteIndex_[6] = {};
    int32_t rhythmRemaining_ = 0;
};

}  // namespace winfmp::bench
