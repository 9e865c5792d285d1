#include "null_host.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace winfmp::bench {

namespace layout = host_work_layout;

namespace {

template <typename... T>
void Ignore(const T&...) {}

template <typename Result>
Result Nothing() {
    if constexpr (!std::is_void_v<Result>) return Result{};
}

// The song the sequencer plays: the six parts that the TARQ driver replays,
// in the driver's channel order (records 14, 15, 16, then 3, 4, 5). Each
// holds a note for `length` ticks (lengthCount counts down from it; a reload
// is a new event), then moves to the next of its four notes. Pans 1-9 come
// from panMode 3-11; base volume 12 on both kinds of record (partVolume 13
// for the level kind, attenuation 3 for the other); no software envelope and
// a gate point of 0, so a note sounds until the next one; channels 0 and 3
// have a vibrato (first LFO, triangle).
struct PartScript {
    int32_t record;
    int32_t length;  // ticks per note, below 256 (the driver keeps 8 bits)
    uint8_t notes[4];
    uint8_t panMode;
    bool vibrato;
};
constexpr PartScript kParts[6] = {
    {14, 24, {48, 52, 55, 60}, 4, true},  {15, 36, {43, 47, 50, 55}, 10, false},
    {16, 48, {55, 59, 62, 67}, 6, false}, {3, 30, {52, 55, 59, 64}, 8, true},
    {4, 40, {36, 40, 43, 48}, 5, false},  {5, 60, {60, 64, 67, 72}, 9, false},
};
// The rhythm part: one event every 16 ticks, instrument 0 on channel 6.
constexpr int32_t kRhythmLength = 16;

}  // namespace

int32_t WINFMP_STDCALL NullHostDefaults::QueryInterface(const Guid* iid, void** out) {
    if (iid == nullptr || out == nullptr) return kResultPointer;
    if (*iid == kHostDriverId) {
        AddRef();
        *out = static_cast<HostDriver*>(this);
        return kResultOk;
    }
    *out = nullptr;
    return kResultNoInterface;
}

uint32_t WINFMP_STDCALL NullHostDefaults::AddRef() { return static_cast<uint32_t>(++refCount_); }
uint32_t WINFMP_STDCALL NullHostDefaults::Release() { return static_cast<uint32_t>(--refCount_); }

#define WINFMP_NULL_HOST_DEFAULT(name, Result, params, args, role, exported) \
    Result WINFMP_STDCALL NullHostDefaults::name params {                    \
        Ignore args;                                                         \
        return Nothing<Result>();                                            \
    }
WINFMP_HOST_OPERATIONS(WINFMP_NULL_HOST_DEFAULT)
#undef WINFMP_NULL_HOST_DEFAULT

template <typename T>
void NullHost::Put(int32_t offset, T value) {
    std::memcpy(work_.data() + offset, &value, sizeof value);
}

NullHost::NullHost(const std::string& pcmDirectory, const std::string& bankName)
    : work_(static_cast<size_t>(layout::size), 0), bankName_(bankName) {
    std::memcpy(work_.data() + layout::pcmDirectoriesOffset, pcmDirectory.data(),
                std::min<size_t>(pcmDirectory.size(), layout::pcmDirectoryLength - 1));
    Put(layout::tickCounter.offset, tickCounter_);

    for (int32_t c = 0; c < 6; ++c) {
        const PartScript& s = kParts[c];
        const int32_t r = layout::PartRecordOffset(s.record);
        const bool high = s.record >= 14;
        Put(r + layout::part::partVolume.offset, static_cast<uint8_t>(high ? 13 : 3));
        Put(r + layout::part::panMode.offset, s.panMode);
        Put(r + layout::part::voice.offset, static_cast<uint32_t>(c));
        Put(r + layout::part::gateCount.offset, int32_t{0});
        // extCommand 0: the 16-bit loop points, start = p1 * 256 + p2,
        // end = p3 * 256 + p4 (bytes of the sample).
        Put(r + layout::part::extCommand.offset, int32_t{0});
        const RenderVoice& v = kRenderVoices[c];
        const int32_t p[4] = {static_cast<int32_t>(v.loopStart >> 8), static_cast<int32_t>(v.loopStart & 0xFF),
                              static_cast<int32_t>(v.loopEnd >> 8), static_cast<int32_t>(v.loopEnd & 0xFF)};
        if (high) {
            Put(r + layout::high_part::cmdParam1.offset, p[0]);
            Put(r + layout::high_part::cmdParam2.offset, p[1]);
            Put(r + layout::high_part::cmdParam3.offset, p[2]);
            Put(r + layout::high_part::cmdParam4.offset, p[3]);
        } else {
            Put(r + layout::low_part::cmdParam1.offset, p[0]);
            Put(r + layout::low_part::cmdParam2.offset, p[1]);
            Put(r + layout::low_part::cmdParam3.offset, p[2]);
            Put(r + layout::low_part::cmdParam4.offset, p[3]);
            Put(r + layout::low_part::pcmRoute.offset, int32_t{255});  // played on PCM
        }
        if (s.vibrato) {
            Put(r + layout::part::modSwitches.offset, uint8_t{0x80});
            Put(r + layout::part::lfoDelay.offset, int32_t{8});
            Put(r + layout::part::lfoSpeed.offset, int32_t{2});
            Put(r + layout::part::lfoDepth.offset, int32_t{4});
            Put(r + layout::part::lfoStep.offset, int32_t{3});
            Put(r + layout::part::lfoType.offset, int32_t{0});
        }
        remaining_[c] = s.length;
        PutNote(c);
    }

    // The rhythm instruments: records 4 and 5 name sample 6 at note 48 in the
    // centre, and record 4 switches the rhythm channel on.
    for (const int32_t record : {4, 5}) {
        const int32_t r = layout::PartRecordOffset(record);
        Put(r + layout::low_part::rhythmSampleA.offset, uint8_t{6});
        Put(r + layout::low_part::rhythmSampleB.offset, uint8_t{6});
        Put(r + layout::low_part::rhythmNote.offset, uint8_t{48});
        Put(r + layout::low_part::rhythmPan.offset, int8_t{0});
    }
    Put(layout::PartRecordOffset(4) + layout::low_part::rhythmEnable.offset, int32_t{1});
    Put(layout::rhythm::rhythmMaskA.offset, uint32_t{0x01});
    Put(layout::rhythm::rhythmMaskB.offset, uint32_t{0x01});
    Put(layout::rhythm::rhythmLevel.At(0).offset, uint8_t{10});
    rhythmRemaining_ = kRhythmLength;
    Put(layout::rhythm::rhythmLengthCount.offset, rhythmRemaining_);
}

void NullHost::PutNote(int32_t c) {
    const PartScript& s = kParts[c];
    const int32_t r = layout::PartRecordOffset(s.record);
    Put(r + layout::part::note.offset, s.notes[noteIndex_[c] & 3]);
    Put(r + layout::part::lengthCount.offset, remaining_[c]);
}

void NullHost::Tick() {
    ++tickCounter_;
    ++ticks_;
    Put(layout::tickCounter.offset, tickCounter_);
    for (int32_t c = 0; c < 6; ++c) {
        if (--remaining_[c] <= 0) {
            remaining_[c] = kParts[c].length;
            ++noteIndex_[c];
        }
        PutNote(c);
    }
    if (--rhythmRemaining_ <= 0) rhythmRemaining_ = kRhythmLength;
    Put(layout::rhythm::rhythmLengthCount.offset, rhythmRemaining_);
}

bool WINFMP_STDCALL NullHost::init(HostValue arg) {
    Ignore(arg);
    return true;
}

int32_t WINFMP_STDCALL NullHost::load2(const uint8_t* data, int32_t size) {
    Ignore(data, size);
    return 0;
}

void WINFMP_STDCALL NullHost::getpcmdata(StereoFrame16* frames, int32_t count) {
    if (frames == nullptr) return;
    int32_t done = 0;
    while (done < count) {
        // The counter moves while the first frame of a tick is rendered.
        if (framesToTick_ == 0) {
            Tick();
            framesToTick_ = kFramesPerTick;
        }
        const int32_t n = std::min(count - done, framesToTick_);
        std::fill_n(frames + done, n, kHostFrame);
        done += n;
        framesToTick_ -= n;
    }
    frames_ += count > 0 ? count : 0;
}

int32_t WINFMP_STDCALL NullHost::fgetdefinedppzfilename(HostValue destination, HostValue b, HostValue c) {
    Ignore(b, c);
    if (destination == 0) return 1;
    char* out = reinterpret_cast<char*>(destination);
    std::memcpy(out, bankName_.c_str(), bankName_.size() + 1);
    return 0;
}

uint8_t* WINFMP_STDCALL NullHost::getworks() { return work_.data(); }

}  // namespace winfmp::bench
