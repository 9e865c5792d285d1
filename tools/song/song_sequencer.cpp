/*
 * Plays a compiled song by writing its track events into the work area's part records and by
 * mixing a simple sine, square and noise sound of its own. Start must come first: it resets the
 * records and the per-track state that the rest builds on. AdvanceFrame counts output frames and
 * runs Tick whenever one is due; a tick steps the tracks, whose commands pass through Apply into
 * both the records and the host voices. RenderFrame then reads just the voices and drums.
 * MeasureLength drives a private sequencer through the same Tick, so measured and played lengths
 * follow one set of rules.
 */
#include "song/song_sequencer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <vector>

#include "extension/host_work.h"
#include "platform/byte_order.h"

namespace winfmp::tools {

namespace layout = host_work_layout;
namespace op = song_op;

namespace {

constexpr int32_t kFirstHighRecord = 14;   // records 14-16: level kind, signs reversed
constexpr int32_t kLastFmRecord = 5;       // records 0-5: FM parts (sine)
constexpr int32_t kLastSsgRecord = 9;      // records 6-9: SSG parts (square); 10-16 make no host sound
constexpr uint32_t kStopped = 0x8000;      // statusWord bit 15
constexpr uint32_t kNewNote = 0x8000;      // newNote bit 15
constexpr uint8_t kLoopPointsChanged = 0x10;  // modSwitches bit 4
// These three bits are added to noteFlags by the sequencer. A note event's own flags (0x80, 0x20,
// 0x02) go into the same byte, so the two sets must not overlap.
constexpr uint8_t kPartOffFlag = 0x08;
constexpr uint8_t kRestFlag = 0x40;
constexpr uint8_t kTiedIntoFlag = 0x04;
constexpr int32_t kVoicePeak = 1500;  // per part at level 15: well under a PCM channel at its middle levels
constexpr int32_t kDrumPeak = 1500;
// One more than the highest level, 15, so a reduction of 16 silences every level the format
// allows.
constexpr int32_t kFadeEnd = 16;
constexpr uint8_t kDefaultLevel = 12;  // a part's volume before its first v
// One hour, the point where MeasureLength gives up on a song that neither ends nor loops twice.
constexpr int64_t kMeasureLimitMs = 3600 * 1000;

// T is deduced from the field alone, so the value converts to the field's type and exactly that
// many bytes are written. The copy through memcpy works at any alignment. The base is the work
// area for global fields and a part record for layout::part, low_part and high_part fields.
template <typename T>
void Store(uint8_t* base, layout::Field<T> field, std::type_identity_t<T> value) {
    std::memcpy(base + field.offset, &value, sizeof value);
}
using layout::Load;

uint8_t* Record(uint8_t* work, int32_t t) { return work + layout::PartRecordOffset(t); }
const uint8_t* Record(const uint8_t* work, int32_t t) { return work + layout::PartRecordOffset(t); }

int16_t Get16(const uint8_t* p) { return static_cast<int16_t>(platform::ReadLe16(p)); }

// A quarter-wave sine table would do; a whole one keeps the lookup plain.
struct SineTable {
    // One full turn in 256 entries, so the top 8 bits of a 32-bit phase index it directly and wrap
    // with the phase.
    std::array<int16_t, 256> values{};
    SineTable() {
        for (size_t i = 0; i < values.size(); ++i) {
            values[i] = static_cast<int16_t>(std::lround(32767.0 * std::sin(6.283185307179586 * i / 256.0)));
        }
    }
};
// Built on first use and shared by every sequencer afterwards.
const SineTable& Sine() {
    static const SineTable table;
    return table;
}

// Left and right gains out of 4 for positions 1 (left) to 9 (right).
int32_t LeftGain(uint8_t pan) { return std::clamp(9 - static_cast<int32_t>(pan), 0, 4); }
// Position 5 gives 4 and 4, position 7 gives 2 on the left and 4 on the right, position 1 gives 4
// and 0. The middle plays both sides in full instead of halving them.
int32_t RightGain(uint8_t pan) { return std::clamp(static_cast<int32_t>(pan) - 1, 0, 4); }

// Phase step per frame for a note (octave x 12 + semitone, a4 = 57 = 440 Hz).
uint32_t NoteStep(int32_t note, int32_t detune, int32_t rate) {
    // A detune of 1536 is one octave, so 128 is one semitone. The result is the fraction of a
    // cycle per frame scaled to 2^32; the cap at 0.49 keeps a high note below half the output rate
    // and the conversion within 32 bits.
    const double hz = 440.0 * std::pow(2.0, (note - 57) / 12.0 + detune / 1536.0);
    return static_cast<uint32_t>(std::fmin(hz / rate, 0.49) * 4294967296.0);
}

}  // namespace

SongSequencer::SongSequencer(tools::SongImage song) : song_(std::move(song)) { UpdateRates(); }

void SongSequencer::SetOutputRate(int32_t rate) {
    rate = WINFMP_OUTPUT_RATE(rate);
    // An unsupported rate leaves the old one in force. The lower bound also matters to
    // AdvanceFrame: 8000 x 100 is above kTempoMax, so no frame can owe more than one tick.
    if (rate < 8000 || rate > 192000) return;
    rate_ = rate;
    UpdateRates();
}

void SongSequencer::UpdateRates() {
    // Key-on in about 2 ms, release in about 30 ms, from any level.
    attackStep_ = std::max(1, 4096 * 500 / rate_);
    // Full level is 4096, so at 44100 Hz the step is 3 and a release from the top takes 1366
    // frames. At 192000 Hz the division gives 0, and without the lower bound of 1 a released voice
    // would never fall silent.
    releaseStep_ = std::max(1, 4096 * 33 / rate_);
}

// Puts the song back to its beginning, also for Seek. Clearing stops at the PCM directories, so
// what they hold survives a restart.
void SongSequencer::Start(uint8_t* work) {
    std::memset(work + layout::partRecordsOffset, 0,
                static_cast<size_t>(layout::pcmDirectoriesOffset - layout::partRecordsOffset));
    tracks_ = {};
    drums_ = {};
    for (int32_t t = 0; t < kRhythmTrack; ++t) {
        uint8_t* r = Record(work, t);
        // Nothing has started: no driver may take the empty record for a note.
        Store(r, layout::part::noteFlags, kPartOffFlag | kRestFlag);
        // A cleared note field would read as note 0, which is a real note.
        Store(r, layout::part::note, tools::kRestNote);
        SetLevel(work, t, kDefaultLevel);
    }
    // All six rhythm instruments start enabled and at full level.
    Store(work, layout::rhythm::rhythmMaskB, 0x3Fu);
    for (int32_t i = 0; i < 6; ++i) Store(work, layout::rhythm::rhythmLevel.At(i), uint8_t{15});
    Store(work, layout::statusWord, 0u);
    volumeDown_ = song_.volumeDown;
    Store(work, layout::volumeDown, volumeDown_);
    tempo_ = song_.tempo;
    // Zero credit makes the first tick fall in the very first frame.
    credit_ = 0;
    frames_ = 0;
    fadeStep_ = 0;
    fadeCount_ = 0;
    playing_ = true;
}

// Sets only the stopped bit and keeps the rest of the status word. The records stay as they are;
// playing on needs Start.
void SongSequencer::Stop(uint8_t* work) {
    playing_ = false;
    Store(work, layout::statusWord, Load(work, layout::statusWord) | kStopped);
}

// Returns whether a tick ran in this frame.
bool SongSequencer::AdvanceFrame(uint8_t* work) {
    if (!playing_) return false;
    bool ticked = false;
    // A tick falls in frame f when f x tempo reaches k x rate (both in
    // hundredths): the remainder is carried exactly, at any rate and tempo.
    if (credit_ >= 0) {
        // At 48000 Hz and tempo 9600 a tick costs 4800000 credit and each frame earns 9600, so
        // ticks fall in frames 0, 500, 1000 and so on.
        credit_ -= static_cast<int64_t>(rate_) * 100;
        Tick(work);
        ticked = true;
    }
    // The tempo is added after the tick, so a tempo command counts from the frame it is read in.
    credit_ += tempo_;
    ++frames_;
    return ticked;
}

// The order matters: acknowledgements are read before the tracks can raise the same bits again,
// and the fade comes last so that it acts on the voices this tick has set.
void SongSequencer::Tick(uint8_t* work) {
    CheckAcknowledgements(work);
    for (int32_t t = 0; t < kRhythmTrack; ++t) StepTrack(work, t);
    StepRhythm(work);
    // A fadeStep_ of 0 means no fade. The fade raises the song's own volume reduction, so one that
    // starts at a reduction of 4 reaches the end after 12 steps instead of 16.
    if (fadeStep_ > 0 && ++fadeCount_ >= fadeStep_) {
        fadeCount_ = 0;
        if (volumeDown_ < 255) ++volumeDown_;
        Store(work, layout::volumeDown, volumeDown_);
        for (int32_t t = 0; t < kRhythmTrack; ++t) UpdateVoice(work, t);
        if (volumeDown_ >= kFadeEnd) Stop(work);
    }
    const int32_t counter = Load(work, layout::tickCounter);
    // Adding as unsigned lets the counter wrap, where signed overflow would be undefined.
    Store(work, layout::tickCounter, static_cast<int32_t>(static_cast<uint32_t>(counter) + 1u));
}

// Apply raises the new-note and loop-point bits in records 3-5 and marks them pending. One tick
// later this looks whether they have been cleared in the meantime and counts those that were. Each
// raised bit is judged once, whatever the outcome.
void SongSequencer::CheckAcknowledgements(uint8_t* work) {
    for (int32_t i = 0; i < 3; ++i) {
        Track& track = tracks_[static_cast<size_t>(3 + i)];
        const uint8_t* r = Record(work, 3 + i);
        if (track.newNotePending) {
            track.newNotePending = false;
            if ((Load(r, layout::part::newNote) & kNewNote) == 0) ++acks_.newNoteCleared[static_cast<size_t>(i)];
        }
        if (track.loopBitPending) {
            track.loopBitPending = false;
            if ((Load(r, layout::part::modSwitches) & kLoopPointsChanged) == 0) {
                ++acks_.loopPointsCleared[static_cast<size_t>(i)];
            }
        }
    }
}

void SongSequencer::StepTrack(uint8_t* work, int32_t t) {
    Track& track = tracks_[static_cast<size_t>(t)];
    if (track.ended) return;
    uint8_t* r = Record(work, t);
    // A note of length 4 is read in one tick, counts 3, 2, 1 in the next three, and the following
    // tick reads the next event. Lengths 0 and 1 both last a single tick.
    if (track.remaining > 1) {
        --track.remaining;
        Store(r, layout::part::lengthCount, track.remaining);
        const int32_t delay = Load(r, layout::part::keyOnDelay);
        if (delay > 0) Store(r, layout::part::keyOnDelay, delay - 1);
        if (track.keyOnWait > 0 && --track.keyOnWait == 0) track.voice.gate = true;
        // Tested after the key-on delay, so when both fall in the same tick the release wins and
        // the voice stays closed.
        if (track.remaining < track.gate) track.voice.gate = false;
        UpdateVoice(work, t);
        return;
    }
    bool wrapped = false;
    // Settings are applied one after another within this tick until a note or rest takes the time.
    // Running out of commands ends the track.
    while (const uint8_t* command = NextCommand(t, wrapped)) {
        Apply(work, t, command);
        if (command[0] == op::kNote || command[0] == op::kRest) return;
    }
    EndTrack(work, t);
}

// Hands out the command at the track's position and moves past it. The pointer leads into song_'s
// event bytes. The caller keeps wrapped for the length of one tick; a second wrap in that tick
// returns null, which ends the track instead of looping forever.
const uint8_t* SongSequencer::NextCommand(int32_t t, bool& wrapped) {
    Track& track = tracks_[static_cast<size_t>(t)];
    const tools::SongTrack& events = song_.tracks[static_cast<size_t>(t)];
    if (track.pc >= events.events.size()) {
        // The image reader made sure a loop holds a timed event, so one wrap
        // per tick is all that can happen.
        if (events.loopPoint == tools::kNoLoopPoint || wrapped) return nullptr;
        track.pc = events.loopPoint;
        ++track.loops;
        wrapped = true;
    }
    const size_t size = tools::CommandSize(events.events, track.pc);
    // An unknown or cut-off command has no size to step over, so the track ends here.
    if (size == 0) return nullptr;
    const uint8_t* command = events.events.data() + track.pc;
    track.pc += size;
    return command;
}

void SongSequencer::EndTrack(uint8_t* work, int32_t t) {
    Track& track = tracks_[static_cast<size_t>(t)];
    track.ended = true;
    track.remaining = 0;
    track.voice.gate = false;
    uint8_t* r = Record(work, t);
    Store(r, layout::part::noteFlags, static_cast<uint8_t>(Load(r, layout::part::noteFlags) | kPartOffFlag));
    Store(r, layout::part::lengthCount, 0);
    // A gate count of 1 over a length count of 0 meets the drivers' release condition, length
    // below gate.
    Store(r, layout::part::gateCount, 1);
    UpdateVoice(work, t);
}

// Carries out one command for track t. Most go into the part record; those that also affect the
// host's own sound update the track state and the voice. The pointer must be to a complete
// command, since operands are read without a size check.
void SongSequencer::Apply(uint8_t* work, int32_t t, const uint8_t* c) {
    Track& track = tracks_[static_cast<size_t>(t)];
    uint8_t* r = Record(work, t);
    const bool high = t >= kFirstHighRecord;
    // Pan position 3 is stored as offset -2 in an ordinary record and as 2 in records 14-16.
    const int32_t sign = high ? -1 : 1;
    auto setSwitch = [&](uint8_t bit, bool on) {
        const uint8_t m = Load(r, layout::part::modSwitches);
        Store(r, layout::part::modSwitches, static_cast<uint8_t>(on ? (m | bit) : (m & ~bit)));
    };
    // The extended command and its four byte parameters, in this record's kind.
    auto setCommand = [&](int32_t command, uint8_t p1, uint8_t p2, uint8_t p3, uint8_t p4) {
        // A record holds one extended command at a time, so each call replaces the previous number
        // and parameters. Parts other than 3-5 and 14-16 have no parameter bytes and get the
        // number alone.
        Store(r, layout::part::extCommand, command);
        if (high) {
            Store(r, layout::high_part::cmdParam1, p1);
            Store(r, layout::high_part::cmdParam2, p2);
            Store(r, layout::high_part::cmdParam3, p3);
            Store(r, layout::high_part::cmdParam4, p4);
        } else if (t >= 3 && t <= 5) {
            Store(r, layout::low_part::cmdParam1, p1);
            Store(r, layout::low_part::cmdParam2, p2);
            Store(r, layout::low_part::cmdParam3, p3);
            Store(r, layout::low_part::cmdParam4, p4);
        }
    };
    const bool low = t >= 3 && t <= 5;
    // The parts that the song's driver plays on PCM, and the values its
    // timers need so that a part does what the language promises: the
    // drivers count their delays and stages differently (the TARQ driver
    // steps an LFO or a portamento one tick after its delay has counted to
    // 0, the line-marker driver waits one tick more per stage than its
    // count), so the settings are written in each driver's own terms.
    const bool tarqPart = song_.driver == tools::SongDriver::Tarq && (low || high);
    const bool linePart = song_.driver == tools::SongDriver::LineMarker && low;
    switch (c[0]) {
    case op::kNote: {
        const uint8_t flags = c[4];
        // A tie joins this note to the one before unless that one asked for a fresh start. A
        // joined note changes pitch and length but raises no new-note bit, waits no key-on delay
        // and keeps the voice's level.
        const bool continuation = track.prevTie && !track.prevRetrigger;
        uint8_t noteFlags = static_cast<uint8_t>(flags & (tools::kNoteTie | tools::kNoteRetrigger | tools::kNotePortamento));
        if (continuation) noteFlags |= kTiedIntoFlag;
        if (track.partOff) noteFlags |= kPartOffFlag;
        track.note = c[1];
        track.remaining = c[2];
        // With length 24 and gate byte 4 the count stored is 5; the release comes when 4 ticks
        // remain, 20 ticks into the note. A stored 0 can never exceed the remaining length, so the
        // note sounds to its end.
        track.gate = c[3] == 0 ? 0 : c[3] + 1;
        Store(r, layout::part::note, c[1]);
        Store(r, layout::part::lengthCount, track.remaining);
        Store(r, layout::part::gateCount, track.gate);
        Store(r, layout::part::noteFlags, noteFlags);
        if ((flags & tools::kNotePortamento) != 0) Store(r, layout::part::portaTargetNote, c[5]);
        if (!continuation) {
            Store(r, layout::part::newNote, Load(r, layout::part::newNote) | kNewNote);
            Store(r, layout::part::keyOnDelay, track.keyOnDelay);
            if (low) {
                ++acks_.newNoteSet[static_cast<size_t>(t - 3)];
                track.newNotePending = true;
            }
            // A fresh note ramps up from silence. With a key-on delay the gate stays closed until
            // StepTrack has counted keyOnWait down to 0.
            track.voice.level = 0;
            track.keyOnWait = track.keyOnDelay;
            track.voice.gate = track.keyOnDelay == 0;
        }
        track.prevTie = (flags & tools::kNoteTie) != 0;
        track.prevRetrigger = (flags & tools::kNoteRetrigger) != 0;
        UpdateVoice(work, t);
        return;
    }
    case op::kRest:
        track.note = tools::kRestNote;
        track.remaining = c[1];
        track.gate = 0;
        // A rest breaks a tie, so the note after it always starts afresh.
        track.prevTie = false;
        track.prevRetrigger = false;
        track.keyOnWait = 0;
        track.voice.gate = false;
        Store(r, layout::part::note, tools::kRestNote);
        Store(r, layout::part::lengthCount, track.remaining);
        Store(r, layout::part::gateCount, 0);
        Store(r, layout::part::noteFlags, static_cast<uint8_t>(kRestFlag | (track.partOff ? kPartOffFlag : 0)));
        // A rest raises the new-note bit as well, and for records 3-5 it takes part in the
        // acknowledgement count like a note.
        Store(r, layout::part::newNote, Load(r, layout::part::newNote) | kNewNote);
        if (low) {
            ++acks_.newNoteSet[static_cast<size_t>(t - 3)];
            track.newNotePending = true;
        }
        UpdateVoice(work, t);
        return;
    case op::kVolume:
        SetLevel(work, t, c[1]);
        return;
    case op::kVoice: Store(r, layout::part::voice, uint32_t{c[1]}); return;
    case op::kPan:
        Store(r, layout::part::panMode, static_cast<uint8_t>(c[1] + 2));
        Store(r, layout::part::panOffset, sign * (c[1] - 5));
        track.voice.pan = c[1];
        return;
    case op::kPanOffset: {
        const auto offset = static_cast<int8_t>(c[1]);
        Store(r, layout::part::panMode, uint8_t{2});
        Store(r, layout::part::panOffset, sign * offset);
        // The host voice has just nine positions, so offsets beyond -4 to 4 land on the outermost
        // ones; the record keeps the full offset.
        track.voice.pan = static_cast<uint8_t>(std::clamp(offset + 5, 1, 9));
        return;
    }
    case op::kDetune:
        Store(r, layout::part::detune, Get16(c + 1));
        UpdateVoice(work, t);
        return;
    case op::kLfo: {
        int32_t delay = Get16(c + 1);
        int32_t speed = Get16(c + 3);
        int32_t depth = Get16(c + 5);
        if (tarqPart) delay += 1;
        if (linePart) {
            // Steps every speed + 1 ticks, the first speed + 1 ticks after
            // its delay, and runs depth + 1 steps each way: the first step
            // then comes at the delay or at the speed, whichever is later.
            speed = std::max(speed, 1);
            // With delay 10, speed 4 and depth 3 the driver is given 6, 3 and 2: 6 ticks of delay
            // plus 3 + 1 until the first step make 10 again, and 2 + 1 steps make 3.
            delay = std::clamp(delay - speed, 0, 255);
            speed = std::min(speed - 1, 255);
            depth = std::clamp(depth - 1, 0, 255);
        }
        Store(r, layout::part::lfoDelay, delay);
        Store(r, layout::part::lfoSpeed, speed);
        Store(r, layout::part::lfoDepth, depth);
        Store(r, layout::part::lfoStep, sign * Get16(c + 7));
        Store(r, layout::part::lfoType, c[9]);
        setSwitch(0x80, true);
        return;
    }
    case op::kLfoSwitch: setSwitch(0x80, c[1] != 0); return;
    case op::kLfo2:
        if (t == 3) {
            Store(r, layout::low_part::lfo2Delay, Get16(c + 1) + (tarqPart ? 1 : 0));
            Store(r, layout::low_part::lfo2Speed, Get16(c + 3));
            Store(r, layout::low_part::lfo2Depth, Get16(c + 5));
            Store(r, layout::low_part::lfo2Step, Get16(c + 7));
        }
        setSwitch(0x20, true);
        return;
    case op::kLfo2Switch: setSwitch(0x20, c[1] != 0); return;
    case op::kPortamento:
        Store(r, layout::part::portaStep, static_cast<int8_t>(sign * static_cast<int8_t>(c[1])));
        Store(r, layout::part::portaDelay, static_cast<uint8_t>(c[2] + (tarqPart ? 2 : 0)));
        Store(r, layout::part::portaSpeed, c[3]);
        Store(r, layout::part::portaSpeedStart, c[4]);
        return;
    case op::kEnvelope:
        Store(r, layout::part::envAttack, c[1]);
        Store(r, layout::part::envLevel, static_cast<int16_t>(static_cast<int8_t>(c[2])));
        if (linePart) {
            // A stage every envDecay + 1 ticks in decay and every
            // envRelease - 1 ticks in release (counted in 8 bits). A decay
            // of 0 (none) becomes the slowest the driver has, one level in
            // 256 ticks.
            Store(r, layout::part::envDecay, static_cast<uint8_t>(c[3] == 0 ? 255 : c[3] - 1));
            // A release of 10 is stored as 11 and so steps every 10 ticks. 255 wraps to 0, from
            // which the driver's 8-bit count again gets 255. 0 and 1 both become 2, one level per
            // tick.
            Store(r, layout::part::envRelease, static_cast<uint8_t>(c[4] <= 1 ? 2 : c[4] + 1));
        } else {
            Store(r, layout::part::envDecay, c[3]);
            Store(r, layout::part::envRelease, c[4]);
        }
        setSwitch(0x40, true);
        return;
    case op::kEnvelopeSwitch: setSwitch(0x40, c[1] != 0); return;
    // Only remembered here; the next note that is not tied on copies it into the record.
    case op::kKeyOnDelay: track.keyOnDelay = c[1]; return;
    case op::kLoop16:
        // 16-bit loop points: the command any other value names; start and
        // end as high and low bytes.
        setCommand(0, c[2], c[1], c[4], c[3]);
        setSwitch(kLoopPointsChanged, true);
        if (low) {
            ++acks_.loopPointsSet[static_cast<size_t>(t - 3)];
            track.loopBitPending = true;
        }
        return;
    case op::kLoopStart32:
    case op::kLoopEnd32: {
        const uint32_t v = platform::ReadLe32(c + 1);
        setCommand(c[0] == op::kLoopStart32 ? 1 : 2, static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                   static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v));
        return;
    }
    case op::kSourceRate: {
        const uint16_t hz = platform::ReadLe16(c + 1);
        // The rate sits in the middle two parameters: 44100 (0xAC44) is sent as 0, 0xAC, 0x44, 0.
        setCommand(3, 0, static_cast<uint8_t>(hz >> 8), static_cast<uint8_t>(hz), 0);
        return;
    }
    case op::kPartOff: {
        track.partOff = c[1] != 0;
        const uint8_t flags = Load(r, layout::part::noteFlags);
        Store(r, layout::part::noteFlags,
              static_cast<uint8_t>(track.partOff ? (flags | kPartOffFlag) : (flags & ~kPartOffFlag)));
        // The line-marker driver does not read the part-off flag; key-on
        // suppression is how it is told to key the part off and keep it off.
        if (linePart) setSwitch(0x01, track.partOff || track.suppress);
        UpdateVoice(work, t);
        return;
    }
    case op::kSuppressKeyOn:
        track.suppress = c[1] != 0;
        // For the line-marker driver this bit has two owners, suppression and part-off. It clears
        // only when neither wants it, so ending one does not undo the other.
        setSwitch(0x01, track.suppress || (linePart && track.partOff));
        return;
    case op::kRoute:
        if (low) Store(r, layout::low_part::pcmRoute, int32_t{c[1]});
        UpdateVoice(work, t);
        return;
    case op::kHold:
        if (t == 3) Store(r, layout::low_part::holdMode, static_cast<uint8_t>(c[1] != 0 ? 0x80 : 0));
        return;
    case op::kRhythmPcm:
        if (t == 4 || t == 5) {
            Store(r, layout::low_part::rhythmSampleA, c[1]);
            Store(r, layout::low_part::rhythmSampleB, c[2]);
            Store(r, layout::low_part::rhythmNote, c[3]);
            Store(r, layout::low_part::rhythmPan, static_cast<int8_t>(c[4]));
        }
        return;
    case op::kRhythmOn:
        if (t == 4 || t == 5) Store(r, layout::low_part::rhythmEnable, int32_t{c[1]});
        return;
    // The credit already gathered is kept, so a change in mid-song neither skips nor repeats a
    // tick.
    case op::kTempo: tempo_ = platform::ReadLe32(c + 1); return;
    case op::kVolumeDown:
        volumeDown_ = c[1];
        Store(work, layout::volumeDown, volumeDown_);
        // The reduction is song-wide, so every part's target must be worked out again, not just
        // this track's.
        for (int32_t k = 0; k < kRhythmTrack; ++k) UpdateVoice(work, k);
        return;
    case op::kRhythmLevel: Store(work, layout::rhythm::rhythmLevel.At(c[1]), c[2]); return;
    case op::kRhythmMute: Store(work, layout::rhythm::rhythmMute.At(c[1]), int32_t{c[2]}); return;
    case op::kRhythmEnable: Store(work, layout::rhythm::rhythmMaskB, uint32_t{c[1]}); return;
    case op::kRhythmPan: drums_[c[1]].pan = c[2]; return;
    default: return;
    }
}

// Level 12 is stored as 3 in records 0-5, as 12 in records 6-13 and as 13 in records 14-16. The
// track keeps the plain level for the host voice.
void SongSequencer::SetLevel(uint8_t* work, int32_t t, uint8_t level) {
    tracks_[static_cast<size_t>(t)].level = level;
    // The FM records keep an attenuation, the level-kind records 14-16 the
    // level + 1, the others the level.
    const int32_t stored = t <= kLastFmRecord ? 15 - level : (t >= kFirstHighRecord ? level + 1 : level);
    Store(Record(work, t), layout::part::partVolume, static_cast<uint8_t>(stored));
    UpdateVoice(work, t);
}

// The rhythm part's counterpart of StepTrack: same countdown and same wrap rule, but its state
// lives in the global rhythm fields, and its timed events strike drums instead of opening a gate.
void SongSequencer::StepRhythm(uint8_t* work) {
    Track& track = tracks_[kRhythmTrack];
    if (track.ended) return;
    if (track.remaining > 1) {
        --track.remaining;
        Store(work, layout::rhythm::rhythmLengthCount, track.remaining);
        return;
    }
    bool wrapped = false;
    while (const uint8_t* c = NextCommand(kRhythmTrack, wrapped)) {
        if (c[0] == op::kRhythm || c[0] == op::kRest) {
            const uint8_t mask = c[0] == op::kRhythm ? c[1] : 0;
            track.remaining = c[0] == op::kRhythm ? c[2] : c[1];
            Store(work, layout::rhythm::rhythmMaskA, uint32_t{mask});
            Store(work, layout::rhythm::rhythmLengthCount, track.remaining);
            // The enable mask, the mutes and the levels are read at the moment of the strike.
            // Changing them later leaves a drum that is already ringing alone.
            const uint32_t keyed = mask & Load(work, layout::rhythm::rhythmMaskB);
            for (int32_t i = 0; i < 6; ++i) {
                if ((keyed & (1u << i)) == 0 || Load(work, layout::rhythm::rhythmMute.At(i)) != 0) continue;
                const int32_t level = std::max(0, (Load(work, layout::rhythm::rhythmLevel.At(i)) & 0x0F) - volumeDown_);
                Drum& d = drums_[static_cast<size_t>(i)];
                // Amplitude in 16.16 fixed point: level 15 gives 1500 x 65536, which still fits 32
                // bits. The fraction lets the decay move by less than one unit per frame.
                d.level = level * kDrumPeak / 15 * 65536;
                // Bass drum and tom are low sines, the rest noise; decay times
                // from a short rim click to a long cymbal.
                static constexpr double kDecaySeconds[6] = {0.18, 0.12, 0.45, 0.05, 0.22, 0.02};
                static constexpr double kToneHz[6] = {55.0, 0.0, 0.0, 0.0, 130.0, 0.0};
                // The factor per frame, as a fraction of 65536, is chosen so that the drum falls
                // to e^-5, under 1 percent, in its decay time at any output rate.
                d.decay = static_cast<int32_t>(65536.0 * std::exp(-5.0 / (kDecaySeconds[i] * rate_)));
                // A tone of 0 Hz gives step 0, which RenderFrame takes as the sign for noise.
                d.step = static_cast<uint32_t>(kToneHz[i] / rate_ * 4294967296.0);
                d.phase = 0;
            }
            return;
        }
        Apply(work, kRhythmTrack, c);
    }
    track.ended = true;
    track.remaining = 0;
    Store(work, layout::rhythm::rhythmLengthCount, 0);
    Store(work, layout::rhythm::rhythmMaskA, 0u);
}

// Whether the host itself sounds this part. Records 3-5 drop out when the low four bits of their
// route are all set, which keeps a PCM part from being heard twice.
bool SongSequencer::Audible(const uint8_t* work, int32_t t) const {
    if (t > kLastSsgRecord) return false;
    // A part routed to the PCM engine is heard from there.
    if (t >= 3 && t <= 5 && (Load(Record(work, t), layout::low_part::pcmRoute) & 0x0F) == 0x0F) {
        return false;
    }
    return true;
}

// Works out the voice's target level and pitch from the track state. It has to be called after any
// change to gate, level, part-off, detune, route or volume reduction, since RenderFrame looks only
// at the result.
void SongSequencer::UpdateVoice(uint8_t* work, int32_t t) {
    Track& track = tracks_[static_cast<size_t>(t)];
    Voice& v = track.voice;
    const bool sounding = v.gate && !track.partOff && !track.ended && track.note != tools::kRestNote && Audible(work, t);
    const int32_t level = std::max(0, static_cast<int32_t>(track.level) - volumeDown_);
    // Level 15 maps to 4096 and level 12 to 3276. RenderFrame approaches the target gradually, so
    // switching a part off releases it without a jump.
    v.target = sounding ? level * 4096 / 15 : 0;
    // During a rest the old pitch stays, so the release tail does not change note.
    if (track.note != tools::kRestNote) {
        v.step = NoteStep(track.note, Load(Record(work, t), layout::part::detune), rate_);
    }
}

StereoFrame16 SongSequencer::RenderFrame() {
    if (!playing_) return StereoFrame16{0, 0};
    int32_t left = 0;
    int32_t right = 0;
    const auto& sine = Sine().values;
    for (int32_t t = 0; t <= kLastSsgRecord; ++t) {
        Voice& v = tracks_[static_cast<size_t>(t)].voice;
        // The level moves by at most one step per frame and stops exactly on the target, so it
        // cannot swing around it.
        if (v.level < v.target) {
            v.level = std::min(v.target, v.level + attackStep_);
        } else if (v.level > v.target) {
            v.level = std::max(v.target, v.level - releaseStep_);
        }
        if (v.level == 0) continue;
        v.phase += v.step;
        const int32_t wave = t <= kLastFmRecord ? sine[v.phase >> 24] : ((v.phase >> 31) != 0 ? 32767 : -32767);
        // The product can reach 32767 x 4096 x 1500, far past 32 bits, hence the 64-bit step. A
        // full-scale wave at full level comes out as 1500.
        const int32_t s = static_cast<int32_t>(static_cast<int64_t>(wave) * v.level * kVoicePeak / (4096LL * 32767));
        left += s * LeftGain(v.pan) / 4;
        right += s * RightGain(v.pan) / 4;
    }
    for (Drum& d : drums_) {
        if (d.level <= 0) continue;
        int32_t wave;
        if (d.step != 0) {
            d.phase += d.step;
            wave = sine[d.phase >> 24];
        } else {
            // A xorshift generator: from a non-zero state it never reaches zero, while a zero
            // state would stay zero and give silence.
            noise_ ^= noise_ << 13;
            noise_ ^= noise_ >> 17;
            noise_ ^= noise_ << 5;
            wave = static_cast<int16_t>(noise_ & 0xFFFF);
        }
        const int32_t s = static_cast<int32_t>(static_cast<int64_t>(wave) * (d.level >> 16) / 32767);
        left += s * LeftGain(d.pan) / 4;
        right += s * RightGain(d.pan) / 4;
        d.level = static_cast<int32_t>(static_cast<int64_t>(d.level) * d.decay >> 16);
        // Below one whole unit of amplitude the drum is inaudible, so it is switched off and
        // skipped from then on.
        if (d.level < 65536) d.level = 0;
    }
    // With levels up to 15, ten parts and six drums of 1500 each add up to 24000 at most; the
    // clamp guards the 16-bit range should the peaks be raised.
    return StereoFrame16{static_cast<int16_t>(std::clamp(left, -32768, 32767)),
                         static_cast<int16_t>(std::clamp(right, -32768, 32767))};
}

// The song has looped as often as its slowest looping track. Tracks without a loop point do not
// hold the count back, and a song with none reports 0.
int32_t SongSequencer::LoopCount() const {
    int32_t count = -1;
    for (int32_t t = 0; t < kSongTrackCount; ++t) {
        if (song_.tracks[static_cast<size_t>(t)].loopPoint == tools::kNoLoopPoint) continue;
        const int32_t loops = tracks_[static_cast<size_t>(t)].loops;
        count = count < 0 ? loops : std::min(count, loops);
    }
    return count < 0 ? 0 : count;
}

int32_t SongSequencer::PositionMs() const {
    return static_cast<int32_t>(std::min<int64_t>(frames_ * 1000 / rate_, INT32_MAX));
}

// Replays the song from the start without rendering, since tempo, loops and settings at a given
// time depend on everything before it. The cost grows with the position, and Start also cancels a
// running fade.
void SongSequencer::Seek(uint8_t* work, int32_t ms) {
    Start(work);
    const int64_t target = static_cast<int64_t>(std::max(ms, 0)) * rate_ / 1000;
    while (frames_ < target && playing_) AdvanceFrame(work);
    // The skipped frames ran no ramps, so the levels are set to where they would be heading.
    for (Track& track : tracks_) track.voice.level = track.voice.target;
}

void SongSequencer::Fadeout(int32_t ms) {
    // ticks per step = ms x (tempo / 100) / 1000 / 16, in 64 bits.
    const int64_t ticks = static_cast<int64_t>(std::max(ms, 0)) * tempo_ / (100 * 1000 * kFadeEnd);
    // 5000 ms at tempo 9600 gives 30 ticks per step, and 16 steps of 30 ticks at 96 ticks per
    // second last 5 seconds. The minimum of 1 makes even a zero-length fade take 16 ticks. A later
    // tempo change alters the fade's real duration.
    fadeStep_ = static_cast<int32_t>(std::clamp<int64_t>(ticks, 1, INT32_MAX));
    fadeCount_ = 0;
}

// Runs a private copy of the song on a work area of its own, so a song being played is not
// disturbed. For a looping song the length is the time of the first loop and loopMs the time from
// there to the second; otherwise the length is when the last track ends and loopMs is 0.
void SongSequencer::MeasureLength(const tools::SongImage& song, int32_t& lengthMs, int32_t& loopMs) {
    std::vector<uint8_t> work(static_cast<size_t>(layout::size), 0);
    SongSequencer s(song);
    // One frame per millisecond: every tick lands in its millisecond.
    s.rate_ = 1000;
    // The rate is set directly because SetOutputRate refuses values below 8000. At 1000 a tick
    // costs 100000 credit and a millisecond earns the tempo, so tempo 9600 gives 96 ticks in 1000
    // rounds.
    s.Start(work.data());
    bool looping = false;
    for (const tools::SongTrack& t : song.tracks) looping = looping || t.loopPoint != tools::kNoLoopPoint;
    lengthMs = 0;
    loopMs = 0;
    int64_t first = -1;
    for (int64_t ms = 0; ms < kMeasureLimitMs; ++ms) {
        // Ticks faster than one per millisecond: several per frame.
        while (s.credit_ >= 0) {
            s.credit_ -= static_cast<int64_t>(s.rate_) * 100;
            s.Tick(work.data());
        }
        s.credit_ += s.tempo_;
        if (looping) {
            const int32_t loops = s.LoopCount();
            if (first < 0 && loops >= 1) first = ms;
            if (loops >= 2) {
                lengthMs = static_cast<int32_t>(first);
                loopMs = static_cast<int32_t>(ms - first);
                return;
            }
        } else {
            bool done = true;
            // A track without events ends in the first tick, so an empty song measures 0.
            for (const Track& t : s.tracks_) done = done && t.ended;
            if (done) {
                lengthMs = static_cast<int32_t>(ms);
                return;
            }
        }
    }
    // Reached at the one-hour limit. A song that has looped once by then still gets its first loop
    // as the length, with loopMs left at 0.
    lengthMs = static_cast<int32_t>(first >= 0 ? first : kMeasureLimitMs);
}

}  // namespace winfmp::tools
