// The line-marker song-extension driver: replays host part records 3-5 on PCM
// channels 0-2 with detune, a vibrato, a simple software envelope, pan and
// loop points. It acknowledges two host signals by clearing their bits.
#pragma once

#include <cstdint>

#include <winfmp/winfmp.h>

#include "extension/host_work.h"
#include "extension/song_extension.h"
#include "pcm/pcm_control.h"

namespace winfmp {

// The driver's work area (LineMarkerWork: three LineChannelState records, the
// line_flags bits) is handed to outside readers byte for byte; its packed
// layout is declared and checked in the public header.

class LineMarkerDriver final : public SongExtension {
public:
    static constexpr int32_t kDetected = kKindLineMarker;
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
    // Every volume the driver sends goes through here: level is the volume the
    // driver's own rules give (0..15), and the engine gets it reduced by the
    // host's volumeDown of this tick.
    void SendVolume(int32_t i, int32_t level, PcmControl& engine);
    int32_t Reduced(int32_t level) const;

    LineMarkerWork work_{};
    // Kept beside the exposed records, whose layout is fixed: the host's
    // volumeDown as read at the start of the current tick, and per channel the
    // level last sent before the reduction (-1: none since Reset) and the
    // value the engine got for it, so that a change of volumeDown alone (a
    // fade) reaches a held note.
    uint8_t volumeDown_ = 0;
    int16_t levelSent_[kChannels] = {-1, -1, -1};
    uint8_t reducedSent_[kChannels] = {};
};

}  // namespace winfmp
