// The TARQ song-extension driver: replays host part records 14-16 on PCM
// channels 0-2, records 3-5 on channels 3-5 and the rhythm part on channel 6,
// with its own pitch LFOs, portamento and software envelope.
#pragma once

#include <array>
#include <cstdint>

#include <winfmp/winfmp.h>

#include "extension/host_work.h"
#include "extension/song_extension.h"
#include "pcm/pcm_control.h"

namespace winfmp {

// semitoneTable, the 12 pitches of octave 4 from which both extension
// drivers derive every note pitch, and the two note-pitch rules
// (TarqNotePitch, LineNotePitch) are in the public header: players that show
// pitches use the same rules.

// The driver's work area (TarqWork: six ChannelState records and the shared
// block, LfoState, the tarq_flags bits) is handed to outside readers byte for
// byte; its packed layout is declared and checked in the public header.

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
    static constexpr int32_t kDetected = kKindTarq;
    static constexpr int32_t kPartChannels = 6;
    static constexpr int32_t kRhythmChannel = 6;
    static constexpr int32_t kNoteCount = 96;

    // Note n = 12 * octave + semitone: the semitone's pitch shifted right by 4
    // and then left by the octave (8 octaves; note 48 = 0x8000).
    static constexpr std::array<uint32_t, kNoteCount> noteTable = [] {
        std::array<uint32_t, kNoteCount> table{};
        for (int32_t o = 0; o < 8; ++o) {
            for (int32_t n = 0; n < 12; ++n) {
                table[12 * o + n] = static_cast<uint32_t>(TarqNotePitch(static_cast<uint8_t>(12 * o + n)));
            }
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
