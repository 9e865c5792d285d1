// The line-marker song-extension driver: replays host part records 3-5 on PCM
// channels 0-2 with detune, a vibrato, a simple software envelope, pan and
// loop points. It acknowledges two host signals by clearing their bits.
#pragma once

#include <cstddef>
#include <cstdint>

#include "extension/host_work.h"
#include "extension/song_extension.h"
#include "pcm/pcm_control.h"

namespace winfmp {

// Handed to outside readers byte for byte: packed, every offset pinned below.
#pragma pack(push, 1)

struct LineChannelState {
    uint8_t flags;       // line_flags
    uint8_t noteCode;    // octave * 16 + semitone; 0xFF after a rest
    uint8_t baseVolume;  // 15 - (partVolume & 15) as last seen; 12 after Reset
    uint8_t panSent;     // 5 after Reset
    uint16_t reserved;   // cleared at every new note, otherwise unused
    int16_t envOffset;   // subtracted from baseVolume
    uint8_t envCount;    // ticks until the next envelope stage
    int16_t vibOffset;   // detune units
    int16_t vibStep;     // changes sign at each turn
    uint8_t vibCount;    // ticks until the next vibrato step (first the delay)
    uint8_t vibHalf;     // steps left before the next turn
};

struct LineMarkerWork {
    LineChannelState channels[3];
};

#pragma pack(pop)

static_assert(sizeof(LineChannelState) == 15);
static_assert(offsetof(LineChannelState, flags) == 0);
static_assert(offsetof(LineChannelState, noteCode) == 1);
static_assert(offsetof(LineChannelState, baseVolume) == 2);
static_assert(offsetof(LineChannelState, panSent) == 3);
static_assert(offsetof(LineChannelState, reserved) == 4);
static_assert(offsetof(LineChannelState, envOffset) == 6);
static_assert(offsetof(LineChannelState, envCount) == 8);
static_assert(offsetof(LineChannelState, vibOffset) == 9);
static_assert(offsetof(LineChannelState, vibStep) == 11);
static_assert(offsetof(LineChannelState, vibCount) == 13);
static_assert(offsetof(LineChannelState, vibHalf) == 14);
static_assert(sizeof(LineMarkerWork) == 45);

// Bits of LineChannelState::flags.
namespace line_flags {
inline constexpr uint8_t sounding = 0x01;
inline constexpr uint8_t keyOffRequested = 0x02;
inline constexpr uint8_t attack = 0x04;
inline constexpr uint8_t decay = 0x08;
inline constexpr uint8_t release = 0x10;
inline constexpr uint8_t keyOffHandled = 0x20;
inline constexpr uint8_t vibratoWaiting = 0x40;
inline constexpr uint8_t vibratoRunning = 0x80;
inline constexpr uint8_t envelope = attack | decay | release;
}  // namespace line_flags

class LineMarkerDriver final : public SongExtension {
public:
    static constexpr int32_t kDetected = 3;
    static constexpr int32_t kChannels = 3;
    static constexpr uint8_t kRestCode = 0xFF;

    // Starts in the state that Reset leaves, without its engine commands.
    LineMarkerDriver();

    int32_t Detect(const uint8_t* data, int32_t size) const override;
    void Reset(PcmControl& engine) override;
    void Tick(HostWork& work, PcmControl& engine) override;

    // The pitch of a note code (octave * 16 + semitone; octave 4 is the
    // semitone table itself) plus offset * 8, in wrapping 32-bit arithmetic.
    static int32_t NoteFrequency(uint8_t code, int32_t offset);
    void ApplyVolume(int32_t i, uint8_t v, PcmControl& engine);

    const LineMarkerWork& Work() const { return work_; }
    // The address handed to outside readers: record 0 of the 45-byte area.
    const LineChannelState* ChannelRecords() const { return work_.channels; }
    LineChannelState* ChannelRecords() { return work_.channels; }

private:
    void ClearWork();
    void UpdateChannel(int32_t i, HostWork& work, PcmControl& engine);

    LineMarkerWork work_{};
};

}  // namespace winfmp
