#include "extension/tarq_driver.h"

#include <algorithm>
#include <cstring>

#include "extension/wrapping_math.h"

namespace winfmp {

namespace {

namespace f = tarq_flags;

constexpr char kMarker[] = "using TARQ";
constexpr int32_t kMarkerLength = sizeof kMarker - 1;

// What UpdatePart takes from a part record beyond the common fields; the two
// kinds of record differ here.
struct PartInputs {
    bool off;
    bool inverted;       // channels 0-2: LFO steps, portamento step and pan offset negated
    uint8_t baseVolume;
    int32_t param[4];    // cmdParam1..4
};

PartInputs ReadHigh(const HighPartRecord& p) {
    PartInputs in{};
    in.off = (p.noteFlags() & 0x08) != 0 || (p.pcmOffFlags() & 0x01) != 0 || p.pcmOff() != 0;
    in.inverted = true;
    in.baseVolume = static_cast<uint8_t>(p.partVolume() - 1);  // 8-bit wrap: 0 gives 255
    in.param[0] = p.cmdParam1();
    in.param[1] = p.cmdParam2();
    in.param[2] = p.cmdParam3();
    in.param[3] = p.cmdParam4();
    return in;
}

PartInputs ReadLow(const LowPartRecord& p) {
    PartInputs in{};
    in.off = (p.noteFlags() & 0x08) != 0 || p.pcmRoute() != 255;
    in.inverted = false;
    in.baseVolume = static_cast<uint8_t>(15 - (p.partVolume() & 15));  // an attenuation
    // This driver reads these parameters as single bytes.
    in.param[0] = static_cast<uint8_t>(p.cmdParam1());
    in.param[1] = static_cast<uint8_t>(p.cmdParam2());
    in.param[2] = static_cast<uint8_t>(p.cmdParam3());
    in.param[3] = static_cast<uint8_t>(p.cmdParam4());
    return in;
}

}  // namespace

int32_t TarqDriver::Detect(const uint8_t* data, int32_t size) const {
    const int32_t start = SongTextOffset(data, size);
    if (start < 0 || start >= size) return 0;
    // The text region ends at its first 0 byte or at the end of the data
    // (the same as copying it into a zero-padded buffer and searching that
    // as a string, without the copy).
    const uint8_t* text = data + start;
    const void* zero = std::memchr(text, 0, static_cast<size_t>(size - start));
    const uint8_t* end = zero != nullptr ? static_cast<const uint8_t*>(zero) : data + size;
    const uint8_t* found = std::search(text, end, kMarker, kMarker + kMarkerLength);
    return found != end ? kDetected : 0;
}

void TarqDriver::Reset(PcmControl& engine) {
    const uint8_t volumeDownCopy = work_.shared.volumeDownCopy;
    work_ = TarqWork{};
    work_.shared.volumeDownCopy = volumeDownCopy;
    PrepareChannels(engine, kPartChannels);
    // volumeSent and rhythmVolumeSent now read 0 while the engine's channels
    // hold whatever they had (8 after an engine reset, or the previous song's
    // last level). Since only changes are sent, a part or a rhythm whose
    // volume works out to 0 would never be sent and would play at that old
    // level: bring the engine to the record. Only the volume of the rhythm
    // channel is set here; it is otherwise left as it is until the rhythm
    // drives it (no other user plays channel 6).
    for (int32_t c = 0; c <= kRhythmChannel; ++c) engine.SetVolume(c, 0);
}

void TarqDriver::Tick(HostWork& work, PcmControl& engine) {
    if ((work.statusWord() & 0x8000u) != 0) return;
    work_.shared.volumeDownCopy = work.volumeDown();
    work_.shared.activeMask = 0;
    for (int32_t c = 0; c < kPartChannels; ++c) UpdatePart(c, work, engine);
    UpdateRhythm(work, engine);
}

uint32_t TarqDriver::NotePitch(uint8_t note) {
    // Notes 96 and above lie past the 8 octaves: they play as note 95.
    return noteTable[std::min<int32_t>(note, kNoteCount - 1)];
}

int32_t TarqDriver::ScalePitchDelta(int32_t d, int32_t o) {
    // Octaves past 7 come only from notes past the table; they scale as
    // octave 7 so that the shift stays defined.
    const int32_t octave = std::clamp<int32_t>(o, 0, 7);
    const int32_t fine = Mul32(d, 8) / (int32_t{1} << (7 - octave));
    return Add32(Mul32(d, 64), fine);
}

void TarqDriver::UpdatePart(int32_t c, const HostWork& work, PcmControl& engine) {
    ChannelState& ch = work_.channels[c];
    TarqSharedBlock& shared = work_.shared;
    const bool highGroup = c < 3;
    const PartRecordView p = highGroup ? PartRecordView(work.highPart(14 + c))
                                       : PartRecordView(work.lowPart(c));
    const PartInputs in = highGroup ? ReadHigh(work.highPart(14 + c)) : ReadLow(work.lowPart(c));
    const int32_t lengthCount = p.lengthCount();

    shared.activeMask = static_cast<uint8_t>(shared.activeMask | (1u << c));

    if (in.off) {
        if ((ch.flags & f::sounding) != 0) {
            engine.KeyOff(c);
            ch.flags = ClearBits(ch.flags, f::sounding);
        }
        ch.prevLength = static_cast<uint8_t>(lengthCount);
        return;
    }

    if (static_cast<int32_t>(ch.prevLength) <= lengthCount) {
        // A new event.
        const uint8_t noteFlags = p.noteFlags();
        const uint8_t modSwitches = p.modSwitches();
        const bool rest = (noteFlags & 0x40) != 0;

        bool hold = false;
        if (c == 3) {
            const LowPartRecord r3 = work.lowPart(3);
            shared.lfo2Params.delay = r3.lfo2Delay();
            shared.lfo2Params.speed = r3.lfo2Speed();
            shared.lfo2Params.depth = r3.lfo2Depth();
            shared.lfo2Params.step = r3.lfo2Step();
            hold = (r3.holdMode() & 0x80) != 0;
        } else if (c == 4 || c == 5) {
            const LowPartRecord r = work.lowPart(c);
            const int32_t side = c - 4;  // 0: record 4, even instruments; 1: record 5, odd
            // Record 4 enables with the low four bits of its byte; record 5 with
            // the low byte of its 32-bit value's remainder by 15 (sign of the value).
            const uint8_t enable = c == 4
                                       ? static_cast<uint8_t>(static_cast<uint8_t>(r.rhythmEnable()) & 0x0F)
                                       : static_cast<uint8_t>(r.rhythmEnable() % 15);
            shared.rhythmEnabled = static_cast<uint8_t>(shared.rhythmEnabled | enable);
            shared.sampleA[side] = r.rhythmSampleA();
            shared.sampleB[side] = r.rhythmSampleB();
            shared.rhythmNoteOf[side] = r.rhythmNote();
            shared.rhythmPanOf[side] = r.rhythmPan();
        }

        const uint8_t prev = ch.prevFlags;
        ch.flags = ClearBits(ch.flags, f::prevRetrigger | f::hold);
        if ((prev & 0x02) != 0) {
            ch.flags = SetBits(ch.flags, f::prevRetrigger | (hold ? f::hold : 0));
        }

        if (rest || (ch.flags & (f::prevRetrigger | f::hold)) != 0 || (prev & 0x80) == 0) {
            ch.flags = SetBits(ch.flags, f::releaseRequested | f::attackOver);
        }

        if (!rest) {
            if ((ch.flags & f::portaRunning) != 0) {
                ch.pitch = ch.portaTarget;
                ch.basePitch = ch.portaTarget;
            }
            ch.note = p.note();
        }

        ch.flags = ClearBits(ch.flags, f::portaRunning);
        ch.octave = static_cast<uint8_t>(ch.note / 12);
        const int32_t detune = p.detune();
        ch.detuneLow = static_cast<uint8_t>(detune);
        ch.detuneValue = ScalePitchDelta(detune, ch.octave);

        const int32_t pitch = static_cast<int32_t>(NotePitch(ch.note));
        const bool retrigger = !rest && ((prev & 0x02) != 0 || (prev & 0x80) == 0);
        // A tied event keeps the LFO and portamento offsets on the new note.
        ch.pitch = retrigger ? pitch : Add32(ch.pitch, Sub32(pitch, ch.basePitch));
        ch.basePitch = pitch;

        const LfoParams lfo1Source{p.lfoDelay(), p.lfoSpeed(), p.lfoDepth(), p.lfoStep(),
                                   p.lfoType()};
        SetupLfo(ch.lfo1, lfo1Source, (modSwitches & 0x80) != 0, in.inverted, retrigger);
        const LfoState& lfo2Params = shared.lfo2Params;
        const LfoParams lfo2Source{lfo2Params.delay, lfo2Params.speed, lfo2Params.depth,
                                   lfo2Params.step, lfo2Params.type};
        SetupLfo(ch.lfo2, lfo2Source, (modSwitches & 0x20) != 0, in.inverted, retrigger);

        if ((noteFlags & 0x20) != 0) {
            const int8_t step = p.portaStep();
            ch.portaStep = in.inverted ? static_cast<int8_t>(-step) : step;  // 8-bit: -128 stays
            ch.portaDelay = static_cast<int8_t>(p.portaDelay());
            ch.portaSpeed = p.portaSpeed();
            ch.portaCount = static_cast<int8_t>(p.portaSpeedStart());
            ch.portaTargetNote = p.portaTargetNote();
            ch.portaTarget = static_cast<int32_t>(NotePitch(ch.portaTargetNote));
            ch.flags = SetBits(ch.flags, f::portaRunning);
        }

        const int32_t extCommand = p.extCommand();
        if (extCommand != 1 && extCommand != 2 && extCommand != 3) {
            const uint8_t panMode = p.panMode();
            uint8_t pan = static_cast<uint8_t>(panMode - 2);  // 8-bit: modes 0 and 1 wrap high
            if (panMode == 2) {
                const int32_t offset = in.inverted ? Neg32(p.panOffset()) : p.panOffset();
                pan = static_cast<uint8_t>(std::max<int32_t>(Add32(offset, 5), 1));
            }
            if (pan < 10 && pan != ch.panSent) {
                engine.SetPan(c, pan);
                ch.panSent = pan;
            }
            ch.voice = static_cast<uint8_t>(p.voice());
        }

        const int32_t* q = in.param;
        if (extCommand == 3) {
            const int32_t rate = Add32(Mul32(q[1], 256), q[2]);
            if (rate != static_cast<int32_t>(ch.rateSent)) {
                engine.SetSourceRate(c, rate);
                ch.rateSent = static_cast<uint16_t>(rate);
            }
        } else if (extCommand == 1 || extCommand == 2) {
            const int32_t value =
                Add32(Mul32(Add32(Mul32(Add32(Mul32(q[0], 256), q[1]), 256), q[2]), 256), q[3]);
            // The record is packed: its fields are assigned, never referenced.
            const int32_t sent = extCommand == 1 ? ch.loopStartSent : ch.loopEndSent;
            if (value != sent) {
                if (extCommand == 1) {
                    ch.loopStartSent = value;
                } else {
                    ch.loopEndSent = value;
                }
                engine.SetLoop(c, static_cast<uint32_t>(ch.loopStartSent),
                               static_cast<uint32_t>(ch.loopEndSent));
            }
        } else {
            // 16-bit loop points; 0xFFFF stands for "none" and becomes all-ones.
            int32_t start = Add32(Mul32(q[0], 256), q[1]);
            int32_t end = Add32(Mul32(q[2], 256), q[3]);
            if (start == 0xFFFF) start = -1;
            if (end == 0xFFFF) end = -1;
            if (start != ch.loopStartSent || end != ch.loopEndSent) {
                engine.SetLoop(c, static_cast<uint32_t>(start), static_cast<uint32_t>(end));
            }
            ch.loopStartSent = start;
            ch.loopEndSent = end;
        }

        ch.baseVolume = in.baseVolume;

        if ((modSwitches & 0x01) == 0 && !rest &&
            ((ch.flags & f::prevRetrigger) != 0 || (prev & 0x80) == 0)) {
            ch.envLevel = 0;
            ch.envCount = static_cast<int8_t>(static_cast<uint8_t>(p.envAttack() + 1));
            ch.flags = ClearBits(ch.flags, f::releasing | f::releaseRequested | f::attackOver);
            if (!(hold && (prev & 0x02) != 0)) {
                ch.flags = SetBits(ch.flags, f::keyOnPending | f::sounding);
            }
        }

        ch.prevFlags = noteFlags;
    }

    if ((ch.flags & f::sounding) != 0) {
        const uint8_t modSwitches = p.modSwitches();
        StepLfo(ch.lfo1, (modSwitches & 0x80) != 0, c);
        StepLfo(ch.lfo2, (modSwitches & 0x20) != 0, c);
        StepPortamento(c);

        const int32_t frequency = Add32(ch.detuneValue, ch.pitch);
        if (frequency != ch.frequencySent) {
            ch.frequencySent = frequency;
            engine.SetFrequency(c, frequency);
        }

        // Gate point: a note that is not tied (or is held) is released once
        // lengthCount falls below gateCount.
        if ((ch.flags & f::releasing) == 0 &&
            ((ch.flags & f::hold) != 0 || (p.noteFlags() & 0x80) == 0) &&
            lengthCount < p.gateCount()) {
            ch.flags = SetBits(ch.flags, f::releaseRequested | f::attackOver);
        }

        StepEnvelope(c, p);

        int32_t volume = static_cast<int32_t>(ch.envLevel) -
                         static_cast<int32_t>(work_.shared.volumeDownCopy) +
                         static_cast<int32_t>(ch.baseVolume);
        if (volume < 0) {
            if ((ch.flags & f::releasing) != 0 && (ch.flags & f::hold) == 0) {
                engine.KeyOff(c);
                ch.flags = ClearBits(ch.flags, f::sounding);
                ch.prevLength = static_cast<uint8_t>(lengthCount);
                return;
            }
            volume = 0;
        }
        if (volume > 15) volume = 15;
        if (volume != ch.volumeSent) {
            ch.volumeSent = static_cast<uint8_t>(volume);
            engine.SetVolume(c, volume);
        }

        if ((ch.flags & f::keyOnPending) != 0 && p.keyOnDelay() == 0) {
            // Sample numbers above 127 go to the engine unchanged; it refuses them.
            engine.KeyOn(c, 0, ch.voice);
            ch.flags = ClearBits(ch.flags, f::keyOnPending);
        }
    }

    ch.prevLength = static_cast<uint8_t>(lengthCount);
}

void TarqDriver::SetupLfo(LfoState& lfo, const LfoParams& source, bool enabled, bool negate,
                          bool force) {
    if (!enabled) return;
    lfo.type = source.type;
    if (source.delay != lfo.delay || force) {
        lfo.delay = source.delay;
        lfo.delayCount = source.delay;
    }
    if (source.speed != lfo.speed || force) {
        lfo.speed = source.speed;
        lfo.speedCount = 1;
    }
    if (source.depth != lfo.depth || force) {
        lfo.depth = source.depth;
        lfo.count = lfo.type == 4 ? 1 : source.depth >> 1;
    }
    const int32_t step = negate ? Neg32(source.step) : source.step;
    if (step != lfo.step || force) {
        lfo.step = step;
        if (lfo.type == 0) {
            lfo.current = step;
        } else if (lfo.type == 5) {
            lfo.current = Mul32(step, 4);
        } else {
            lfo.current = Mul32(lfo.depth, step);
        }
    }
}

void TarqDriver::StepLfo(LfoState& lfo, bool enabled, int32_t c) {
    if (!enabled) return;
    lfo.delayCount = Sub32(lfo.delayCount, 1);
    if (lfo.delayCount > 0) return;
    lfo.speedCount = Sub32(lfo.speedCount, 1);
    if (lfo.speedCount > 0) return;
    lfo.speedCount = lfo.speed;

    int32_t d = 0;
    switch (lfo.type) {
        case 0:  // triangle
            d = lfo.current;
            lfo.count = Sub32(lfo.count, 1);
            if (lfo.count <= 0) {
                lfo.current = Neg32(lfo.current);
                lfo.count = lfo.depth;
            }
            break;
        case 1:  // sawtooth
            d = lfo.step;
            lfo.count = Sub32(lfo.count, 1);
            if (lfo.count <= 0) {
                d = Sub32(lfo.step, lfo.current);
                lfo.count = lfo.depth;
            }
            break;
        case 2:  // square
            lfo.current = Neg32(lfo.current);
            d = lfo.current;
            if (lfo.count == 0) d = d / 2;
            break;
        case 3:  // one-way ramp
            if (lfo.count == 0) return;
            d = lfo.step;
            lfo.count = Sub32(lfo.count, 1);
            break;
        case 4:  // fast triangle
            d = lfo.current / 2;
            lfo.count = Sub32(lfo.count, 1);
            if (lfo.count <= 0) {
                lfo.current = Neg32(lfo.current);
                lfo.count = 2;
            }
            break;
        default:  // 5 and anything else: no movement
            d = 0;
            break;
    }
    ChannelState& ch = work_.channels[c];
    ch.pitch = Add32(ch.pitch, ScalePitchDelta(d, ch.octave));
}

void TarqDriver::StepPortamento(int32_t c) {
    ChannelState& ch = work_.channels[c];
    if ((ch.flags & f::portaRunning) == 0) return;
    ch.portaDelay = static_cast<int8_t>(ch.portaDelay - 1);  // wraps from -128 to 127
    if (ch.portaDelay > 0) return;
    ch.portaCount = static_cast<int8_t>(ch.portaCount - 1);
    if (ch.portaCount > 0) return;
    ch.portaCount = static_cast<int8_t>(ch.portaSpeed);

    const int32_t step = ch.portaStep;
    const int32_t next = Add32(ch.pitch, ScalePitchDelta(step, ch.octave));
    const uint32_t n = static_cast<uint32_t>(next);
    const uint32_t target = static_cast<uint32_t>(ch.portaTarget);
    if ((step > 0 && n >= target) || (step < 0 && n <= target)) {
        // The last stage lands exactly on the target whatever the step.
        ch.note = ch.portaTargetNote;
        ch.pitch = ch.portaTarget;
        ch.basePitch = ch.portaTarget;
        ch.flags = ClearBits(ch.flags, f::portaRunning);
    } else {
        ch.pitch = next;
    }
}

void TarqDriver::StepEnvelope(int32_t c, const PartRecordView& part) {
    ChannelState& ch = work_.channels[c];
    if ((part.modSwitches() & 0x40) == 0) {
        // No software envelope: a release silences at once (the volume falls
        // below 0 and the caller keys the channel off).
        if ((ch.flags & (f::releaseRequested | f::attackOver)) != 0) {
            ch.flags = SetBits(ch.flags, f::releasing);
            ch.envLevel = -16;
        }
        return;
    }

    if ((ch.flags & f::attackOver) == 0) {
        ch.envCount = static_cast<int8_t>(ch.envCount - 1);
        if (ch.envCount > 0) return;
        ch.envLevel = static_cast<int8_t>(part.envLevel());  // low byte, signed
        ch.flags = SetBits(ch.flags, f::attackOver);
        ch.envCount = static_cast<int8_t>(part.envDecay());
    }

    if ((ch.flags & f::releaseRequested) == 0) {
        // Decay; a count of 0 or below holds the level.
        if (ch.envCount <= 0) return;
        ch.envCount = static_cast<int8_t>(ch.envCount - 1);
        if (ch.envCount > 0) return;
        ch.envCount = static_cast<int8_t>(part.envDecay());
    } else {
        // Release; rates 0 to 2 never mark the release under way, so the
        // level falls every tick and the note is not keyed off by volume.
        if ((ch.flags & f::releasing) == 0) {
            ch.envCount = static_cast<int8_t>(static_cast<uint8_t>(part.envRelease() - 2));
            if (ch.envCount > 0) ch.flags = SetBits(ch.flags, f::releasing);
        }
        ch.envCount = static_cast<int8_t>(ch.envCount - 1);
        if (ch.envCount > 0) return;
        ch.envCount = static_cast<int8_t>(part.envRelease());
    }

    if (ch.envLevel > -127) ch.envLevel = static_cast<int8_t>(ch.envLevel - 1);
}

void TarqDriver::UpdateRhythm(const HostWork& work, PcmControl& engine) {
    TarqSharedBlock& s = work_.shared;
    const RhythmWorkView rhythm = work.rhythmWork();
    const int32_t lengthCount = rhythm.rhythmLengthCount();

    if (s.rhythmEnabled == 0) {
        s.rhythmPrevLength = static_cast<uint8_t>(lengthCount);
        return;
    }
    s.activeMask = static_cast<uint8_t>(s.activeMask | 0x40);

    if (static_cast<int32_t>(s.rhythmPrevLength) <= lengthCount) {
        const uint32_t mask = rhythm.rhythmMaskA() & rhythm.rhythmMaskB() & 0x3Fu;
        for (int32_t i = 0; i < 6; ++i) {
            if (rhythm.rhythmMute(i) == 0 && (mask & (1u << i)) != 0) {
                s.rhythmInstrument = static_cast<uint8_t>(i);
                s.rhythmKeyPending = 1;
                break;
            }
        }

        const int32_t i = s.rhythmInstrument;  // 0 to 5: only this driver sets it
        const int32_t side = i & 1;            // odd instruments: record 5's values
        const uint8_t level = rhythm.rhythmLevel(i);
        const int8_t pan = s.rhythmPanOf[side];
        const uint8_t note = s.rhythmNoteOf[side];
        const uint8_t sample = (level & 0x10) != 0 ? s.sampleB[side] : s.sampleA[side];

        if (pan != s.rhythmPanSent) {
            s.rhythmPanSent = pan;
            const int8_t centred = static_cast<int8_t>(pan + 5);  // 8-bit wrap
            engine.SetPan(kRhythmChannel, std::clamp<int32_t>(centred, 1, 9));
        }
        engine.SetFrequency(kRhythmChannel, static_cast<int32_t>(NotePitch(note)));
        s.rhythmVolume = static_cast<uint8_t>(level & 0x0F);
        if (s.rhythmKeyPending != 0) {
            engine.KeyOn(kRhythmChannel, 0, sample);
            s.rhythmKeyPending = 0;
        }
    }

    // The rhythm reduced to 0 or below by volumeDown is sent as 0, as a part's
    // volume is floored: otherwise a fade (volumeDown rising past the rhythm's
    // level) would leave channel 6 at its last level, most often 1.
    const uint8_t volume = s.rhythmVolume > s.volumeDownCopy
                               ? static_cast<uint8_t>(s.rhythmVolume - s.volumeDownCopy)
                               : uint8_t{0};
    if (volume != s.rhythmVolumeSent) {
        s.rhythmVolumeSent = volume;
        engine.SetVolume(kRhythmChannel, volume);
    }

    s.rhythmPrevLength = static_cast<uint8_t>(lengthCount);
}

}  // namespace winfmp
