// A read view over the host's work area, the block that the host's getworks
// operation returns. The host owns the bytes and fixes their layout; this view
// never keeps them beyond one driver call.
//
// Layout as this system reads it (byte offsets from the work-area address,
// all multi-byte fields little-endian):
//
//      0 +--------------------------------------------------+
//     12 | statusWord        u32  bit 15: TARQ tick is idle  |
//     20 | tickCounter       i32  moves at every host tick   |
//     28 | volumeDown        u8                              |
//        |   ...                                            |
//   1492 +--------------------------------------------------+
//        | partRecords: 17 x 348 bytes, record k at         |
//        |   1492 + 348 k                                   |
//   2536 |   record 3  \                                    |
//   2884 |   record 4   > LowPartRecord  (attenuation kind) |
//   3232 |   record 5  /                                    |
//   6364 |   record 14 \                                    |
//   6712 |   record 15  > HighPartRecord (level kind)       |
//   7060 |   record 16 /                                    |
//   7408 +--------------------------------------------------+
//        | rhythmWork (right after record 16)               |
//   7408 |   rhythmMaskA        u32                         |
//   7472 |   rhythmMaskB        u32                         |
//   7476 |   rhythmLengthCount  i32                         |
//   7488 |   rhythmLevel[6]     u8 in 4-byte entries        |
//   7512 |   rhythmMute[6]      i32                         |
//        |   ...                                            |
//   8676 +--------------------------------------------------+
//        | pcmDirectories: 64 x 260 bytes, NUL-terminated   |
//  25316 +--------------------------------------------------+
//
// Part record, fields common to both kinds (offsets inside the record):
//
//      0 modSwitches u8       8 partVolume u8      12 gateCount i32
//     16 lengthCount i32     32 keyOnDelay i32     36 note u8
//     40 noteFlags u8        48 detune i32         52 portaStep i8
//     56 portaDelay u8       60 portaSpeed u8      64 portaSpeedStart u8
//     72 portaTargetNote u8  76 lfoDelay i32       80 lfoSpeed i32
//     92 lfoDepth i32       100 lfoStep i32       108 lfoType i32
//    112 envRelease u8      116 envDecay u8       128 envAttack u8
//    136 envLevel i16       148 panMode u8        152 voice u32
//    164 extCommand i32     172 panOffset i32     200 newNote u32
//
// Records 3-5 (LowPartRecord) from 240 on:
//
//    240 cmdParam1 i32      244 cmdParam2 i32     264 cmdParam3 i32
//    256 cmdParam4 i32      328 pcmRoute i32
//    record 3:    272 lfo2Delay i32  276 lfo2Speed i32  288 lfo2Depth i32
//                 296 lfo2Step i32   308 holdMode u8 (bit 7)
//    records 4-5: 272 rhythmSampleA u8  276 rhythmSampleB u8
//                 288 rhythmNote u8     300 rhythmPan i8
//                 308 rhythmEnable i32
//
// Records 14-16 (HighPartRecord) from 240 on:
//
//    240 pcmOffFlags u8 (bit 0)         252 pcmOff i32
//    260 cmdParam1 i32  264 cmdParam2 i32  268 cmdParam3 i32  272 cmdParam4 i32
//
// A field that one driver reads narrower than another (envLevel, voice,
// panOffset, the cmdParams of records 3-5, the low bytes of the LFO fields)
// has one accessor at its widest width; the narrower reader takes the low
// part with an explicit cast, which on this little-endian layout is the same
// bytes at the same offset.
//
// The fields that a player reads as well (tickCounter, the part records'
// detune and voice, rhythmLevel, pcmDirectories) are declared once, in the
// public header's HostWorkArea and HostPartRecord; the table below takes
// their offsets from there.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "winfmp/winfmp.h"

namespace winfmp {

static_assert(std::endian::native == std::endian::little,
              "HostWork fields are loaded with memcpy as little-endian values");

// The one table of offsets. Everything that reads or builds a work area goes
// through these entries.
namespace host_work_layout {

template <typename T>
struct Field {
    using Type = T;
    int32_t offset;
};

// A field repeated in fixed-size entries: entry i lies at offset + stride * i.
template <typename T>
struct ArrayField {
    using Type = T;
    int32_t offset;
    int32_t stride;
    int32_t count;
    constexpr Field<T> At(int32_t i) const { return Field<T>{offset + stride * i}; }
};

inline constexpr Field<uint32_t> statusWord{12};
// The fields that players may read too take their offsets from the public
// records (HostWorkArea, HostPartRecord), so that both views agree.
inline constexpr Field<int32_t> tickCounter{static_cast<int32_t>(offsetof(HostWorkArea, tickCounter))};
inline constexpr Field<uint8_t> volumeDown{28};

inline constexpr int32_t partRecordsOffset = static_cast<int32_t>(offsetof(HostWorkArea, parts));
inline constexpr int32_t partRecordSize = static_cast<int32_t>(sizeof(HostPartRecord));
inline constexpr int32_t partRecordCount = static_cast<int32_t>(sizeof(HostWorkArea::parts) / sizeof(HostPartRecord));
constexpr int32_t PartRecordOffset(int32_t record) {
    return partRecordsOffset + partRecordSize * record;
}

inline constexpr int32_t rhythmWorkOffset = 7408;
inline constexpr int32_t pcmDirectoriesOffset = static_cast<int32_t>(offsetof(HostWorkArea, pcmDirectories));
inline constexpr int32_t pcmDirectoryLength = static_cast<int32_t>(sizeof(HostWorkArea::pcmDirectories[0]));
inline constexpr int32_t pcmDirectoryCount = static_cast<int32_t>(sizeof(HostWorkArea::pcmDirectories) / sizeof(HostWorkArea::pcmDirectories[0]));
// One past the last byte read: the end of the directory list.
inline constexpr int32_t size = pcmDirectoriesOffset + pcmDirectoryLength * pcmDirectoryCount;

static_assert(PartRecordOffset(3) == 2536 && PartRecordOffset(14) == 6364);
static_assert(PartRecordOffset(partRecordCount) == rhythmWorkOffset);
static_assert(size == 25316 && size == static_cast<int32_t>(sizeof(HostWorkArea)));

// Offsets inside a part record, both kinds.
namespace part {
inline constexpr Field<uint8_t> modSwitches{0};
inline constexpr Field<uint8_t> partVolume{8};
inline constexpr Field<int32_t> gateCount{12};
inline constexpr Field<int32_t> lengthCount{16};
inline constexpr Field<int32_t> keyOnDelay{32};
inline constexpr Field<uint8_t> note{36};
inline constexpr Field<uint8_t> noteFlags{40};
inline constexpr Field<int32_t> detune{static_cast<int32_t>(offsetof(HostPartRecord, detune))};
inline constexpr Field<int8_t> portaStep{52};
inline constexpr Field<uint8_t> portaDelay{56};
inline constexpr Field<uint8_t> portaSpeed{60};
inline constexpr Field<uint8_t> portaSpeedStart{64};
inline constexpr Field<uint8_t> portaTargetNote{72};
inline constexpr Field<int32_t> lfoDelay{76};
inline constexpr Field<int32_t> lfoSpeed{80};
inline constexpr Field<int32_t> lfoDepth{92};
inline constexpr Field<int32_t> lfoStep{100};
inline constexpr Field<int32_t> lfoType{108};
inline constexpr Field<uint8_t> envRelease{112};
inline constexpr Field<uint8_t> envDecay{116};
inline constexpr Field<uint8_t> envAttack{128};
inline constexpr Field<int16_t> envLevel{136};
inline constexpr Field<uint8_t> panMode{148};
inline constexpr Field<uint32_t> voice{static_cast<int32_t>(offsetof(HostPartRecord, voice))};
inline constexpr Field<int32_t> extCommand{164};
inline constexpr Field<int32_t> panOffset{172};
inline constexpr Field<uint32_t> newNote{200};
}  // namespace part

// Records 3-5.
namespace low_part {
inline constexpr Field<int32_t> cmdParam1{240};
inline constexpr Field<int32_t> cmdParam2{244};
inline constexpr Field<int32_t> cmdParam3{264};
inline constexpr Field<int32_t> cmdParam4{256};
inline constexpr Field<int32_t> lfo2Delay{272};  // record 3
inline constexpr Field<int32_t> lfo2Speed{276};  // record 3
inline constexpr Field<int32_t> lfo2Depth{288};  // record 3
inline constexpr Field<int32_t> lfo2Step{296};   // record 3
inline constexpr Field<uint8_t> holdMode{308};   // record 3, bit 7
inline constexpr Field<uint8_t> rhythmSampleA{272};  // records 4, 5
inline constexpr Field<uint8_t> rhythmSampleB{276};  // records 4, 5
inline constexpr Field<uint8_t> rhythmNote{288};     // records 4, 5
inline constexpr Field<int8_t> rhythmPan{300};       // records 4, 5
inline constexpr Field<int32_t> rhythmEnable{308};   // records 4, 5
inline constexpr Field<int32_t> pcmRoute{328};
}  // namespace low_part

// Records 14-16.
namespace high_part {
inline constexpr Field<uint8_t> pcmOffFlags{240};  // bit 0: not played on PCM
inline constexpr Field<int32_t> pcmOff{252};       // not 0: not played on PCM
inline constexpr Field<int32_t> cmdParam1{260};
inline constexpr Field<int32_t> cmdParam2{264};
inline constexpr Field<int32_t> cmdParam3{268};
inline constexpr Field<int32_t> cmdParam4{272};
}  // namespace high_part

// rhythmWork, at offsets from the start of the work area.
namespace rhythm {
inline constexpr Field<uint32_t> rhythmMaskA{7408};
inline constexpr Field<uint32_t> rhythmMaskB{7472};
inline constexpr Field<int32_t> rhythmLengthCount{7476};
inline constexpr ArrayField<uint8_t> rhythmLevel{static_cast<int32_t>(offsetof(HostWorkArea, rhythmLevel)),
                                                 static_cast<int32_t>(sizeof(HostWorkArea::rhythmLevel[0])),
                                                 static_cast<int32_t>(sizeof(HostWorkArea::rhythmLevel) /
                                                                      sizeof(HostWorkArea::rhythmLevel[0]))};
inline constexpr ArrayField<int32_t> rhythmMute{7512, 4, 6};
}  // namespace rhythm

template <typename T>
T Load(const uint8_t* base, Field<T> field) {
    T value;
    std::memcpy(&value, base + field.offset, sizeof value);
    return value;
}

}  // namespace host_work_layout

// Fields common to both kinds of part record.
class PartRecordView {
public:
    explicit PartRecordView(const uint8_t* record) : record_(record) {}

    uint8_t modSwitches() const { return Get(host_work_layout::part::modSwitches); }
    uint8_t partVolume() const { return Get(host_work_layout::part::partVolume); }
    int32_t gateCount() const { return Get(host_work_layout::part::gateCount); }
    int32_t lengthCount() const { return Get(host_work_layout::part::lengthCount); }
    int32_t keyOnDelay() const { return Get(host_work_layout::part::keyOnDelay); }
    uint8_t note() const { return Get(host_work_layout::part::note); }
    uint8_t noteFlags() const { return Get(host_work_layout::part::noteFlags); }
    int32_t detune() const { return Get(host_work_layout::part::detune); }
    int8_t portaStep() const { return Get(host_work_layout::part::portaStep); }
    uint8_t portaDelay() const { return Get(host_work_layout::part::portaDelay); }
    uint8_t portaSpeed() const { return Get(host_work_layout::part::portaSpeed); }
    uint8_t portaSpeedStart() const { return Get(host_work_layout::part::portaSpeedStart); }
    uint8_t portaTargetNote() const { return Get(host_work_layout::part::portaTargetNote); }
    int32_t lfoDelay() const { return Get(host_work_layout::part::lfoDelay); }
    int32_t lfoSpeed() const { return Get(host_work_layout::part::lfoSpeed); }
    int32_t lfoDepth() const { return Get(host_work_layout::part::lfoDepth); }
    int32_t lfoStep() const { return Get(host_work_layout::part::lfoStep); }
    int32_t lfoType() const { return Get(host_work_layout::part::lfoType); }
    uint8_t envRelease() const { return Get(host_work_layout::part::envRelease); }
    uint8_t envDecay() const { return Get(host_work_layout::part::envDecay); }
    uint8_t envAttack() const { return Get(host_work_layout::part::envAttack); }
    int16_t envLevel() const { return Get(host_work_layout::part::envLevel); }
    uint8_t panMode() const { return Get(host_work_layout::part::panMode); }
    uint32_t voice() const { return Get(host_work_layout::part::voice); }
    int32_t extCommand() const { return Get(host_work_layout::part::extCommand); }
    int32_t panOffset() const { return Get(host_work_layout::part::panOffset); }
    uint32_t newNote() const { return Get(host_work_layout::part::newNote); }

protected:
    template <typename T>
    T Get(host_work_layout::Field<T> field) const {
        return host_work_layout::Load(record_, field);
    }

private:
    const uint8_t* record_;
};

// Records 3, 4 and 5: partVolume is an attenuation, the command parameters
// lie at 240, 244, 264, 256, and the block from 272 on depends on the record.
class LowPartRecord : public PartRecordView {
public:
    using PartRecordView::PartRecordView;

    int32_t cmdParam1() const { return Get(host_work_layout::low_part::cmdParam1); }
    int32_t cmdParam2() const { return Get(host_work_layout::low_part::cmdParam2); }
    int32_t cmdParam3() const { return Get(host_work_layout::low_part::cmdParam3); }
    int32_t cmdParam4() const { return Get(host_work_layout::low_part::cmdParam4); }
    // Record 3 only.
    int32_t lfo2Delay() const { return Get(host_work_layout::low_part::lfo2Delay); }
    int32_t lfo2Speed() const { return Get(host_work_layout::low_part::lfo2Speed); }
    int32_t lfo2Depth() const { return Get(host_work_layout::low_part::lfo2Depth); }
    int32_t lfo2Step() const { return Get(host_work_layout::low_part::lfo2Step); }
    uint8_t holdMode() const { return Get(host_work_layout::low_part::holdMode); }
    // Records 4 and 5 only.
    uint8_t rhythmSampleA() const { return Get(host_work_layout::low_part::rhythmSampleA); }
    uint8_t rhythmSampleB() const { return Get(host_work_layout::low_part::rhythmSampleB); }
    uint8_t rhythmNote() const { return Get(host_work_layout::low_part::rhythmNote); }
    int8_t rhythmPan() const { return Get(host_work_layout::low_part::rhythmPan); }
    int32_t rhythmEnable() const { return Get(host_work_layout::low_part::rhythmEnable); }

    int32_t pcmRoute() const { return Get(host_work_layout::low_part::pcmRoute); }
};

// Records 14, 15 and 16: partVolume is a level, the command parameters are
// four consecutive 32-bit values at 260.
class HighPartRecord : public PartRecordView {
public:
    using PartRecordView::PartRecordView;

    uint8_t pcmOffFlags() const { return Get(host_work_layout::high_part::pcmOffFlags); }
    int32_t pcmOff() const { return Get(host_work_layout::high_part::pcmOff); }
    int32_t cmdParam1() const { return Get(host_work_layout::high_part::cmdParam1); }
    int32_t cmdParam2() const { return Get(host_work_layout::high_part::cmdParam2); }
    int32_t cmdParam3() const { return Get(host_work_layout::high_part::cmdParam3); }
    int32_t cmdParam4() const { return Get(host_work_layout::high_part::cmdParam4); }
};

class RhythmWorkView {
public:
    // base: the start of the whole work area (rhythm offsets are absolute).
    explicit RhythmWorkView(const uint8_t* base) : base_(base) {}

    uint32_t rhythmMaskA() const { return Load(host_work_layout::rhythm::rhythmMaskA); }
    uint32_t rhythmMaskB() const { return Load(host_work_layout::rhythm::rhythmMaskB); }
    int32_t rhythmLengthCount() const {
        return Load(host_work_layout::rhythm::rhythmLengthCount);
    }
    // i: instrument 0 to 5.
    uint8_t rhythmLevel(int32_t i) const {
        return Load(host_work_layout::rhythm::rhythmLevel.At(i));
    }
    int32_t rhythmMute(int32_t i) const {
        return Load(host_work_layout::rhythm::rhythmMute.At(i));
    }

private:
    template <typename T>
    T Load(host_work_layout::Field<T> field) const {
        return host_work_layout::Load(base_, field);
    }
    const uint8_t* base_;
};

class HostWork {
public:
    // base: the host's work area, at least host_work_layout::size bytes.
    explicit HostWork(uint8_t* base) : base_(base) {}

    uint32_t statusWord() const { return Load(host_work_layout::statusWord); }
    int32_t tickCounter() const { return Load(host_work_layout::tickCounter); }
    uint8_t volumeDown() const { return Load(host_work_layout::volumeDown); }

    // record: 3, 4 or 5.
    LowPartRecord lowPart(int32_t record) const {
        return LowPartRecord(base_ + host_work_layout::PartRecordOffset(record));
    }
    // record: 14, 15 or 16.
    HighPartRecord highPart(int32_t record) const {
        return HighPartRecord(base_ + host_work_layout::PartRecordOffset(record));
    }
    RhythmWorkView rhythmWork() const { return RhythmWorkView(base_); }

    // Entry i of the PCM directory list, or null past the list's end (the
    // first entry with an empty path, or entry 64).
    const char* pcmDirectories(int32_t i) const;
    int32_t pcmDirectoryCount() const;

    // The only writes into the host's bytes: the line-marker driver's
    // acknowledgements on records 3-5. modSwitches bit 4: loop points applied.
    void AcknowledgeLoopPoints(int32_t record);
    // newNote bit 15: the new note was seen.
    void AcknowledgeNewNote(int32_t record);

private:
    template <typename T>
    T Load(host_work_layout::Field<T> field) const {
        return host_work_layout::Load(base_, field);
    }
    template <typename T>
    void ClearPartBits(int32_t record, host_work_layout::Field<T> field, unsigned bits);
    uint8_t* base_;
};

}  // namespace winfmp
