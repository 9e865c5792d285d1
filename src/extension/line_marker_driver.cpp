/*
 * Turns three host part records into volume, pan, loop, pitch and key commands for three PCM
 * channels, one pass per host tick. Each pass compares the record with what the channel was last
 * sent, then handles key-off requests, a new note, vibrato and the envelope in that order; the
 * channel's flag bits carry state between steps and ticks. Volumes leave through SendVolume, which
 * remembers the unreduced level so that a later tick can resend it. Reset comes before the first
 * Tick, since the cleared state assumes the engine already has pan 5.
 */
#include "extension/line_marker_driver.h"

#include <algorithm>

#include "extension/tarq_driver.h"
#include "extension/wrapping_math.h"

namespace winfmp {

namespace {

namespace f = line_flags;

}  // namespace

LineMarkerDriver::LineMarkerDriver() { ClearWork(); }

void LineMarkerDriver::ClearWork() {
    work_ = LineMarkerWork{};
    for (LineChannelState& ch : work_.channels) {
        // Reset sends no volume: a part at attenuation 3 matches this 12, and its volume first
        // goes out with its first note.
        ch.baseVolume = 12;
        ch.panSent = 5;
    }
    for (int32_t i = 0; i < kChannels; ++i) {
        levelSent_[i] = -1;
        reducedSent_[i] = 0;
    }
}

// The host's global reduction (volumeDown: a fade, or the song's own global
// volume command) acts here, on the volume sent and nowhere else, as the TARQ
// driver applies it: the level reduced by volumeDown, floored at 0. The
// records (baseVolume, envOffset) and the envelope's key-off test keep the
// unreduced level, so with volumeDown 0 every command is as before.
int32_t LineMarkerDriver::Reduced(int32_t level) const {
    return std::max<int32_t>(level - volumeDown_, 0);
}

void LineMarkerDriver::SendVolume(int32_t i, int32_t level, PcmControl& engine) {
    levelSent_[i] = static_cast<int16_t>(level);
    reducedSent_[i] = static_cast<uint8_t>(Reduced(level));
    engine.SetVolume(i, reducedSent_[i]);
}

// Accepts a song whose text region holds at least four CR LF pairs. A start past the end of the
// data skips the loop and gives 0.
int32_t LineMarkerDriver::Detect(const uint8_t* data, int32_t size) const {
    const int32_t start = SongTextOffset(data, size);
    if (start < 0) return 0;
    int32_t count = 0;
    for (int32_t at = start; at + 1 < size; ++at) {
        if (data[at] == 0x0D && data[at + 1] == 0x0A && ++count == 4) return kDetected;
    }
    return 0;
}

void LineMarkerDriver::Reset(PcmControl& engine) {
    ClearWork();
    PrepareChannels(engine, kChannels);
}

int32_t LineMarkerDriver::NoteFrequency(uint8_t code, int32_t offset) {
    // The public rule, which players that show pitches use as well.
    return LineNotePitch(code, offset);
}

// While an envelope runs, envOffset is subtracted from v: 12 with offset -2 gives 14, and with
// offset 13 gives -1, which keys the channel off and ends the envelope.
void LineMarkerDriver::ApplyVolume(int32_t i, uint8_t v, PcmControl& engine) {
    LineChannelState& ch = work_.channels[i];
    if ((ch.flags & f::envelope) != 0) {
        const int16_t w = static_cast<int16_t>(v - ch.envOffset);  // 16-bit wrap
        if (w < 0) {
            engine.KeyOff(i);
            ch.flags = ClearBits(ch.flags, f::envelope);
            return;
        }
        SendVolume(i, std::min<int32_t>(w, 15), engine);
    } else {
        SendVolume(i, v, engine);
    }
}

void LineMarkerDriver::Tick(HostWork& work, PcmControl& engine) {
    volumeDown_ = work.volumeDown();
    for (int32_t i = 0; i < kChannels; ++i) UpdateChannel(i, work, engine);
}

void LineMarkerDriver::UpdateChannel(int32_t i, HostWork& work, PcmControl& engine) {
    const int32_t record = 3 + i;
    const LowPartRecord p = work.lowPart(record);
    LineChannelState& ch = work_.channels[i];

    // Unless the low four route bits are all set, the channel is skipped whole: its state freezes
    // and its host signals stay unacknowledged.
    if ((p.pcmRoute() & 0x0F) != 0x0F) return;

    // volumeDown moved since this channel's volume was last sent: the same
    // level again, under the new reduction.
    if (levelSent_[i] >= 0 && Reduced(levelSent_[i]) != reducedSent_[i]) {
        SendVolume(i, levelSent_[i], engine);
    }

    // The low four bits are an attenuation: 3 gives volume 12.
    const uint8_t volume = static_cast<uint8_t>(15 - (p.partVolume() & 15));
    if (volume != ch.baseVolume) {
        ch.baseVolume = volume;
        ApplyVolume(i, volume, engine);
    }

    // Offset -1 becomes 255, and 255 + 5 = 260 masks to pan 4.
    const uint8_t pan = static_cast<uint8_t>((static_cast<uint8_t>(p.panOffset()) + 5) & 15);
    if (pan != ch.panSent) {
        ch.panSent = pan;
        engine.SetPan(i, pan);
    }

    const uint8_t modSwitches = p.modSwitches();
    if ((modSwitches & 0x10) != 0) {
        const int32_t start = Add32(Mul32(p.cmdParam1(), 256), p.cmdParam2());
        const int32_t end = Add32(Mul32(p.cmdParam3(), 256), p.cmdParam4());
        engine.SetLoop(i, static_cast<uint32_t>(start), static_cast<uint32_t>(end));
        work.AcknowledgeLoopPoints(record);
    }

    // The request returns on every tick past the gate; keyOffHandled keeps it from acting twice on
    // one note.
    if ((modSwitches & 0x01) != 0 || p.lengthCount() < p.gateCount()) {
        ch.flags = SetBits(ClearBits(ch.flags, f::sounding), f::keyOffRequested);
    }

    if ((modSwitches & 0x01) == 0 && (p.newNote() & 0x8000u) != 0 &&
        (p.noteFlags() & 0x04) == 0) {
        engine.KeyOff(i);
        // Assigning the whole set drops the old note's bits, including keyOffHandled and a request
        // made just above, so the new note can be released in its turn.
        ch.flags = f::sounding;
        ch.envOffset = 0;
        ch.envCount = p.envAttack();
        ch.vibOffset = 0;
        ch.reserved = 0;
        ch.vibHalf = 0;
        ch.vibCount = static_cast<uint8_t>(p.lfoDelay());
        if ((modSwitches & 0x40) != 0) ch.flags = f::sounding | f::attack;
        if ((modSwitches & 0x80) != 0) ch.flags = SetBits(ch.flags, f::vibratoWaiting);
        SendVolume(i, ch.baseVolume, engine);

        const uint8_t note = p.note();
        if (note >= 97) {
            ch.noteCode = kRestCode;
            ch.flags = SetBits(ClearBits(ch.flags, f::sounding), f::keyOffRequested);
            // The KeyOff above already ended the old note, so without an envelope the key-off step
            // below has nothing to do.
            if ((ch.flags & f::envelope) == 0) ch.flags = SetBits(ch.flags, f::keyOffHandled);
        } else {
            // Note 96 would need a fourth octave bit; it plays as note 95,
            // the top of the eight octaves.
            const int32_t n = std::min<int32_t>(note, 95);
            // Note 57 is octave 4, semitone 9: 4 * 16 + 9 = 73.
            ch.noteCode = static_cast<uint8_t>((n / 12) * 16 + n % 12);
            engine.SetFrequency(i, NoteFrequency(ch.noteCode, p.detune()));
            engine.KeyOn(i, 0, static_cast<int32_t>(p.voice() & 0x7F));
        }
    }

    // Acknowledged even when the conditions above started no note, so a note passed over does not
    // start late.
    work.AcknowledgeNewNote(record);

    if ((ch.flags & f::keyOffRequested) != 0 && (ch.flags & f::keyOffHandled) == 0) {
        if ((ch.flags & f::envelope) != 0) {
            ch.flags = SetBits(ClearBits(ch.flags, f::attack | f::decay), f::release);
            // Release 5 loads 3: three ticks count down and the fourth steps. The 8-bit wrap turns
            // 0 into 254.
            ch.envCount = static_cast<uint8_t>(p.envRelease() - 2);
        } else {
            engine.KeyOff(i);
        }
        ch.flags = SetBits(ClearBits(ch.flags, f::keyOffRequested), f::keyOffHandled);
    }

    if ((ch.flags & (f::sounding | f::release)) != 0 &&
        (ch.flags & (f::vibratoWaiting | f::vibratoRunning)) != 0) {
        if (ch.vibCount != 0) {
            ch.vibCount = static_cast<uint8_t>(ch.vibCount - 1);
        } else {
            if ((ch.flags & f::vibratoWaiting) != 0) {
                ch.vibCount = static_cast<uint8_t>(p.lfoSpeed());
                ch.flags = SetBits(ClearBits(ch.flags, f::vibratoWaiting), f::vibratoRunning);
                // The first swing is about half as long, which keeps the vibrato near the note:
                // depth 4 and step 1 rise to 3, fall to -2, then rise to 3 again.
                ch.vibHalf = static_cast<uint8_t>(static_cast<uint8_t>(p.lfoDepth()) >> 1);
                ch.vibStep = static_cast<int16_t>(p.lfoStep());
                ch.vibOffset = 0;
            } else {
                ch.vibOffset = static_cast<int16_t>(ch.vibOffset + ch.vibStep);  // 16-bit wrap
                ch.vibCount = static_cast<uint8_t>(p.lfoSpeed());
                if (ch.vibHalf == 0) {
                    ch.vibHalf = static_cast<uint8_t>(p.lfoDepth());
                    ch.vibStep = static_cast<int16_t>(-ch.vibStep);
                } else {
                    ch.vibHalf = static_cast<uint8_t>(ch.vibHalf - 1);
                }
            }
            // After a rest the channel is keyed off and has no note: the
            // vibrato keeps its count but sends no frequency.
            if (ch.noteCode != kRestCode) {
                engine.SetFrequency(i, NoteFrequency(ch.noteCode, Add32(ch.vibOffset, p.detune())));
            }
        }
    }

    if ((ch.flags & f::envelope) != 0) {
        if (ch.envCount != 0) {
            ch.envCount = static_cast<uint8_t>(ch.envCount - 1);
        } else {
            if ((ch.flags & f::attack) != 0) {
                // A positive envLevel makes the offset negative, which raises the volume;
                // ApplyVolume caps it at 15.
                ch.envOffset = static_cast<int16_t>(ch.envOffset - p.envLevel());
                ch.flags = SetBits(ClearBits(ch.flags, f::attack | f::release), f::decay);
                ch.envCount = p.envDecay();
            } else if ((ch.flags & f::decay) != 0) {
                // Each step lowers the volume by one, every envDecay + 1 ticks.
                ch.envOffset = static_cast<int16_t>(ch.envOffset + 1);
                ch.envCount = p.envDecay();
            } else {
                ch.envOffset = static_cast<int16_t>(ch.envOffset + 1);
                ch.envCount = static_cast<uint8_t>(p.envRelease() - 2);
            }
            ApplyVolume(i, ch.baseVolume, engine);
        }
    }
}

}  // namespace winfmp
