// The TARQ song-extension driver: replays host part records 14-16 on PCM
// channels 0-2, records 3-5 on channels 3-5 and the rhythm part on channel 6,
// with its own pitch LFOs, portamento and software envelope.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "extension/host_work.h"
#include "extension/song_extension.h"
#include "pcm/pcm_control.h"

namespace winfmp {

// Pitches of the 12 semitones of octave 4 in the engine's frequency unit
// (0x8000 = the sample's own rate): the table of the classic eight-channel PCM
// drivers, close to but not exactly equal temperament. Both extension drivers
// derive every note pitch from it.
inline constexpr std::array<uint32_t, 12> semitoneTable = {
    0x8000, 0x87A6, 0x8FB3, 0x9838, 0xA146, 0xAADE,
    0xB4FF, 0xBFCC, 0xCB34, 0xD747, 0xE418, 0xF1A5,
};

// The driver's work area is handed to outside readers byte for byte: packed
// records, every offset pinned below.
#pragma pack(push, 1)

struct LfoState {
    int32_t delay;
    int32_t speed;
    int32_t delayCount;
    int32_t speedCount;
    int32_t depth;
    int32_t count;
    int32_t step;
    int32_t current;
    int32_t type;
};

struct ChannelState {
    uint8_t prevLength;       // low 8 bits of lengthCount at the end of the last tick
    uint8_t prevFlags;        // noteFlags at the last new event
    uint8_t note;
    uint8_t octave;           // note / 12 at the last new event
    uint8_t detuneLow;        // low byte of detune at the last new event
    uint8_t panSent;
    uint8_t volumeSent;
    uint8_t baseVolume;       // volume before the envelope
    int8_t envLevel;          // added to baseVolume; 0 at key-on
    int8_t envCount;
    uint8_t reserved;         // always 0
    uint8_t voice;            // sample for the next key-on
    uint16_t flags;           // tarq_flags
    uint16_t rateSent;        // low 16 bits of the last source rate sent
    int32_t pitch;            // frequency units, with LFO and portamento movement
    int32_t frequencySent;
    int32_t basePitch;        // noteTable value of the note
    int32_t detuneValue;      // detune in frequency units
    int32_t loopStartSent;
    int32_t loopEndSent;
    int8_t portaStep;         // negated for channels 0-2
    int8_t portaDelay;
    uint8_t portaSpeed;
    int8_t portaCount;
    int32_t portaTarget;      // noteTable value of portaTargetNote
    uint8_t portaTargetNote;
    LfoState lfo1;
    LfoState lfo2;
};

// State of the rhythm channel and the second-LFO parameters shared by all
// channels. Index 0 of the paired fields holds record 4's values (even
// instruments), index 1 record 5's (odd instruments).
struct TarqSharedBlock {
    uint8_t rhythmEnabled;
    uint8_t rhythmPrevLength;
    uint8_t rhythmKeyPending;
    uint8_t rhythmInstrument;
    uint8_t rhythmVolume;
    uint8_t sampleA[2];
    uint8_t sampleB[2];
    uint8_t rhythmNoteOf[2];
    int8_t rhythmPanOf[2];
    int8_t rhythmPanSent;     // before the +5 and the clamp
    uint8_t rhythmVolumeSent;
    uint8_t reserved;         // always 0
    LfoState lfo2Params;      // delay, speed, depth, step from record 3; the rest 0
    uint8_t activeMask;
    uint8_t volumeDownCopy;
};

struct TarqWork {
    ChannelState channels[6];
    TarqSharedBlock shared;
};

#pragma pack(pop)

static_assert(sizeof(LfoState) == 36);
static_assert(offsetof(LfoState, delay) == 0);
static_assert(offsetof(LfoState, speed) == 4);
static_assert(offsetof(LfoState, delayCount) == 8);
static_assert(offsetof(LfoState, speedCount) == 12);
static_assert(offsetof(LfoState, depth) == 16);
static_assert(offsetof(LfoState, count) == 20);
static_assert(offsetof(LfoState, step) == 24);
static_assert(offsetof(LfoState, current) == 28);
static_assert(offsetof(LfoState, type) == 32);

static_assert(sizeof(ChannelState) == 121);
static_assert(offsetof(ChannelState, prevLength) == 0);
static_assert(offsetof(ChannelState, prevFlags) == 1);
static_assert(offsetof(ChannelState, note) == 2);
static_assert(offsetof(ChannelState, octave) == 3);
static_assert(offsetof(ChannelState, detuneLow) == 4);
static_assert(offsetof(ChannelState, panSent) == 5);
static_assert(offsetof(ChannelState, volumeSent) == 6);
static_assert(offsetof(ChannelState, baseVolume) == 7);
static_assert(offsetof(ChannelState, envLevel) == 8);
static_assert(offsetof(ChannelState, envCount) == 9);
static_assert(offsetof(ChannelState, reserved) == 10);
static_assert(offsetof(ChannelState, voice) == 11);
static_assert(offsetof(ChannelState, flags) == 12);
static_assert(offsetof(ChannelState, rateSent) == 14);
static_assert(offsetof(ChannelState, pitch) == 16);
static_assert(offsetof(ChannelState, frequencySent) == 20);
static_assert(offsetof(ChannelState, basePitch) == 24);
static_assert(offsetof(ChannelState, detuneValue) == 28);
static_assert(offsetof(ChannelState, loopStartSent) == 32);
static_assert(offsetof(ChannelState, loopEndSent) == 36);
static_assert(offsetof(ChannelState, portaStep) == 40);
static_assert(offsetof(ChannelState, portaDelay) == 41);
static_assert(offsetof(ChannelState, portaSpeed) == 42);
static_assert(offsetof(ChannelState, portaCount) == 43);
static_assert(offsetof(ChannelState, portaTarget) == 44);
static_assert(offsetof(ChannelState, portaTargetNote) == 48);
static_assert(offsetof(ChannelState, lfo1) == 49);
static_assert(offsetof(ChannelState, lfo2) == 85);

// Shared-block offsets as seen from ChannelState 0.
static_assert(offsetof(TarqWork, shared) == 726);
static_assert(offsetof(TarqWork, shared) + offsetof(TarqSharedBlock, rhythmEnabled) == 726);
static_assert(offsetof(TarqWork, shared) + offsetof(TarqSharedBlock, rhythmPrevLength) == 727);
static_assert(offsetof(TarqWork, shared) + offsetof(TarqSharedBlock, rhythmKeyPending) == 728);
static_assert(offsetof(TarqWork, shared) + offsetof(TarqSharedBlock, rhythmInstrument) == 729);
static_assert(offsetof(TarqWork, shared) + offsetof(TarqSharedBlock, rhythmVolume) == 730);
static_assert(offsetof(TarqWork, shared) + offsetof(TarqSharedBlock, sampleA) == 731);
static_assert(offsetof(TarqWork, shared) + offsetof(TarqSharedBlock, sampleB) == 733);
static_assert(offsetof(TarqWork, shared) + offsetof(TarqSharedBlock, rhythmNoteOf) == 735);
static_assert(offsetof(TarqWork, shared) + offsetof(TarqSharedBlock, rhythmPanOf) == 737);
static_assert(offsetof(TarqWork, shared) + offsetof(TarqSharedBlock, rhythmPanSent) == 739);
static_assert(offsetof(TarqWork, shared) + offsetof(TarqSharedBlock, rhythmVolumeSent) == 740);
static_assert(offsetof(TarqWork, shared) + offsetof(TarqSharedBlock, reserved) == 741);
static_assert(offsetof(TarqWork, shared) + offsetof(TarqSharedBlock, lfo2Params) == 742);
static_assert(offsetof(TarqWork, shared) + offsetof(TarqSharedBlock, activeMask) == 778);
static_assert(offsetof(TarqWork, shared) + offsetof(TarqSharedBlock, volumeDownCopy) == 779);
static_assert(sizeof(TarqWork) == 780);

// Bits of ChannelState::flags.
namespace tarq_flags {
inline constexpr uint16_t keyOnPending = 0x0001;
inline constexpr uint16_t portaRunning = 0x0002;
inline constexpr uint16_t prevRetrigger = 0x0004;  // the previous event's noteFlags had bit 1
inline constexpr uint16_t hold = 0x0008;           // channel 3 only
inline constexpr uint16_t sounding = 0x1000;
inline constexpr uint16_t releasing = 0x2000;      // a volume below 0 keys the channel off
inline constexpr uint16_t releaseRequested = 0x4000;
inline constexpr uint16_t attackOver = 0x8000;
}  // namespace tarq_flags

// The five LFO parameters that SetupLfo takes over.
struct LfoParams {
    int32_t delay;
    int32_t speed;
    int32_t depth;
    int32_t step;
    int32_t type;
};

class TarqDriver final : public SongExtension {
public:
    static constexpr int32_t kDetected = 9;
    static constexpr int32_t kPartChannels = 6;
    static constexpr int32_t kRhythmChannel = 6;
    static constexpr int32_t kNoteCount = 96;

    // Note n = 12 * octave + semitone: the semitone's pitch shifted right by 4
    // and then left by the octave (8 octaves; note 48 = 0x8000).
    static constexpr std::array<uint32_t, kNoteCount> noteTable = [] {
        std::array<uint32_t, kNoteCount> table{};
        for (int32_t o = 0; o < 8; ++o) {
            for (int32_t n = 0; n < 12; ++n) table[12 * o + n] = (semitoneTable[n] >> 4) << o;
        }
        return table;
    }();

    // Starts in the state that Reset leaves, without its engine commands.
    TarqDriver() = default;

    int32_t Detect(const uint8_t* data, int32_t size) const override;
    void Reset(PcmControl& engine) override;
    void Tick(HostWork& work, PcmControl& engine) override;

    void UpdatePart(int32_t c, const HostWork& work, PcmControl& engine);
    void UpdateRhythm(const HostWork& work, PcmControl& engine);
    static void SetupLfo(LfoState& lfo, const LfoParams& source, bool enabled, bool negate,
                         bool force);
    void StepLfo(LfoState& lfo, bool enabled, int32_t c);
    void StepPortamento(int32_t c);
    void StepEnvelope(int32_t c, const PartRecordView& part);
    // d * 64 + (d * 8) / 2^(7 - o), in wrapping 32-bit arithmetic, the division
    // truncating toward zero: detune, portamento and LFO units in frequency units.
    static int32_t ScalePitchDelta(int32_t d, int32_t o);
    // noteTable[note]; notes past the table play as its top note.
    static uint32_t NotePitch(uint8_t note);

    const TarqWork& Work() const { return work_; }
    // The address handed to outside readers: ChannelState 0 of the 780-byte area.
    const ChannelState* ChannelRecords() const { return work_.channels; }
    ChannelState* ChannelRecords() { return work_.channels; }

private:
    TarqWork work_{};
};

static_assert(TarqDriver::noteTable[0] == 0x800 && TarqDriver::noteTable[48] == 0x8000 &&
              TarqDriver::noteTable[49] == 0x87A0 && TarqDriver::noteTable[95] == 0x78D00);

}  // namespace winfmp
