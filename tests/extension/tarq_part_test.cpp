// TARQ driver: reset, the tick gate, pitch, key-on, volume, pan, extended
// commands, gate, tie and hold, seen as the exact engine command stream.
#include <cstring>

#include "pcm/pcm_engine.h"
#include "tarq_harness.h"

namespace winfmp::test {
namespace {

// Sets up events in a work-area image, ticks the driver and compares the commands that reach the
// recorder, or the bytes of the driver's own work area, with exact expected values. Table tests
// that play notes build a new TarqRig for each row, so no state passes between rows; the fixture
// tests carry one driver through several events, because what is sent depends on what was sent
// before. An event is made by Start, which reloads lengthCount, while Advance lets it fall by one
// between ticks. The image has to be changed before the tick that should see the change. Commands
// are compared in order, so a new or moved command in the driver shows up here.
constexpr uint32_t kAllOnes = 0xFFFFFFFFu;

// Builds the reset stream in the order it must arrive: loop, rate and pan channel by channel, then
// all the volumes together. The loop, rate and pan values go to the engine only; the driver's
// records read 0 for them afterwards. That is why a first event can send pan 5 or rate 16000 again
// although the engine already has it.
Commands ResetCommands() {
    Commands out;
    for (int32_t c = 0; c < 6; ++c) {
        out.push_back(SetLoop(c, kAllOnes, kAllOnes));
        out.push_back(SetSourceRate(c, 16000));
        out.push_back(SetPan(c, 5));
    }
    // The records' volumeSent and rhythmVolumeSent read 0 after the reset:
    // the engine is told so, the rhythm channel 6 included.
    for (int32_t c = 0; c < 7; ++c) out.push_back(SetVolume(c, 0));
    return out;
}

using TarqResetTest = TarqHarness;

// Compares the whole recorded stream, so a command to any further channel fails too. Channel 6
// gets its volume and nothing else.
TEST_F(TarqResetTest, PreparesChannelsZeroToFiveOnly) {
    driver.Reset(engine);
    EXPECT_EQ(engine.Take(), ResetCommands());
}

// Fills many kinds of state before the reset: plain events, both LFOs, a portamento, the rhythm
// switch, detune and a pan offset mode. The tick copies volumeDown into byte 779 of the work area,
// and that byte alone must still hold its 7 after the reset.
TEST_F(TarqResetTest, ClearsEverythingButTheVolumeDownCopy) {
    image.volumeDown(7);
    Start(3, 48);
    Start(4, 50, 0x20);
    image.low(4).rhythmEnable(1).portaTargetNote(60).portaStep(3);
    image.low(3).modSwitches(0xE0).lfoDepth(4).lfoStep(2).lfoSpeed(1).lfo2Depth(2).lfo2Step(1);
    Part(0, [](auto p) { p.noteFlags(0).note(30).detune(-5).panMode(5); });
    Tick();
    // Shows that the tick left something behind; on an area that was still all zero the comparison
    // below would prove much less.
    ASSERT_NE(Bytes(), std::vector<uint8_t>(780, 0));

    driver.Reset(engine);
    std::vector<uint8_t> expected(780, 0);
    expected[779] = 7;
    EXPECT_EQ(Bytes(), expected);
}

// Covers both halves of the equivalence: the same zeroed bytes after construction, and the same
// commands over four ticks with a low part, a high part and the rhythm switch in play.
TEST_F(TarqResetTest, ConstructedDriverStartsInTheResetState) {
    EXPECT_EQ(Bytes(), std::vector<uint8_t>(780, 0));

    // A fresh driver and a reset one answer the same ticks with the same commands.
    TarqDriver reset;
    reset.Reset(engine);
    // Drops the reset commands, which would otherwise be counted as part of the first tick's
    // stream.
    engine.Clear();
    Start(3, 48);
    Start(0, 60);
    image.low(4).rhythmEnable(1).pcmRoute(255).noteFlags(0);
    for (int32_t t = 0; t < 4; ++t) {
        HostWork work = image.View();
        reset.Tick(work, engine);
        // Both drivers write to the same recorder, so the first stream is taken out before the
        // fixture's own driver ticks on the same image.
        const Commands fromReset = engine.Take();
        EXPECT_EQ(Tick(), fromReset) << "tick " << t;
        Advance();
    }
}

using TarqTickTest = TarqHarness;

// Status bit 15 stops the whole tick: no commands, and not even volumeDownCopy or prevLength is
// updated. Two new events and a new volumeDown wait in the image meanwhile, so a partly executed
// tick would show in the stream or in the bytes.
TEST_F(TarqTickTest, StatusBit15ChangesNothing) {
    Start(3, 48);
    image.volumeDown(2);
    Tick();
    const std::vector<uint8_t> before = Bytes();

    image.statusWord(0x8000).volumeDown(9);
    Start(3, 60);
    Start(0, 50);
    EXPECT_EQ(Tick(), Commands{});
    EXPECT_EQ(Bytes(), before);

    // The waiting events are not lost: prevLength was left alone, so the first ordinary tick still
    // finds them and also copies the 9.
    image.statusWord(0xFFFF7FFFu);  // every other bit: an ordinary tick
    EXPECT_FALSE(Tick().empty());
    EXPECT_EQ(Shared().volumeDownCopy, 9);
}

// Bits 0 to 5 are set by the first tick that runs, whether or not a part is on. Bit 6 stands for
// the rhythm channel and needs both rhythmEnable and a part that is on in record 4: 0x3F | 0x40 =
// 0x7F. Once set, it stays when that part goes off.
TEST_F(TarqTickTest, ActiveMask) {
    EXPECT_EQ(Shared().activeMask, 0);
    Tick();  // every part off
    EXPECT_EQ(Shared().activeMask, 0x3F);
    Start(2, 48);
    Tick();
    EXPECT_EQ(Shared().activeMask, 0x3F);
    image.low(4).rhythmEnable(1).pcmRoute(255).noteFlags(0x08);  // part off: no enable
    Tick();
    EXPECT_EQ(Shared().activeMask, 0x3F);
    Start(4, 48);
    Tick();
    EXPECT_EQ(Shared().activeMask, 0x7F);
    image.low(4).noteFlags(0x08);
    Tick();
    EXPECT_EQ(Shared().activeMask, 0x7F) << "the rhythm channel stays enabled";
}

// One event on a freshly constructed driver. frequency is the note's table value plus the detune
// scaled for its octave; volume is the level after the rule of the record kind and the limit of
// 15.
struct NoteCase {
    int32_t channel;
    uint8_t note;
    int32_t detune;
    uint8_t partVolume;
    int32_t frequency;
    int32_t volume;  // 0: not sent (the reset state already holds 0)
};

// The two record kinds count volume in opposite directions. Records 3-5 attenuate: 15 minus the
// low four bits, so 0x35 gives 15 - 5 = 10. Records 14-16 take the part volume minus 1 in 8 bits,
// so 10 gives 9, while 0 becomes 255 and is limited to 15. Frequency and volume have to come
// before the key-on, so that the note does not start with old values.
TEST(TarqNoteTest, FrequencyAndVolumeBeforeKeyOn) {
    const NoteCase cases[] = {
        {3, 48, 0, 5, 0x8000, 10},        // record 3: volume 15 - 5
        {3, 48, 1, 5, 0x8000 + 65, 10},
        {0, 48, 1, 10, 0x8000 + 65, 9},   // record 14: volume 10 - 1; detune not negated
        {5, 48, -3, 0, 0x8000 - 195, 15},
        {1, 60, 1, 0, 0x10000 + 66, 15},  // volume 0 - 1 wraps to 255: 15
        {4, 0, 20, 15, 0x800 + 1281, 0},
        {2, 95, 0, 16, 0x78D00, 15},
        {3, 49, 0, 0x35, 0x87A0, 10},     // only the low four bits attenuate
    };
    for (const NoteCase& n : cases) {
        TarqRig r;
        r.Start(n.channel, n.note);
        r.Part(n.channel, [&](auto p) { p.detune(n.detune).partVolume(n.partVolume).voice(7); });
        Commands expected = {SetFrequency(n.channel, n.frequency)};
        if (n.volume != 0) expected.push_back(SetVolume(n.channel, n.volume));
        expected.push_back(KeyOn(n.channel, 0, 7));
        EXPECT_EQ(r.Tick(), expected) << "channel " << n.channel << " note " << int{n.note};
    }
}

// The expected values follow d * 64 + (d * (4 << octave)) / 64, with the division rounding toward
// zero. For 20 at octave 3 that is 1280 + 640 / 64 = 1290. For -3 at octave 0 it is -192 + (-12 /
// 64) = -192, where an arithmetic shift would give -193. In the wrapping row the products become
// -64 and -512, and -64 - 8 = -72.
TEST(TarqNoteTest, ScalePitchDelta) {
    struct Case {
        int32_t d, o, expected;
    };
    const Case cases[] = {
        {1, 7, 72},  {1, 4, 65},  {1, 0, 64},  {-3, 0, -192}, {20, 3, 1290}, {-20, 3, -1290},
        {-1, 7, -72}, {-1, 4, -65}, {0, 5, 0},  {15, 6, 960 + 60},
        // Octaves past 7 arise only from notes past the table: scaled as octave 7.
        {1, 8, 72}, {1, 21, 72},
        // 32-bit arithmetic wraps.
        {INT32_MAX, 7, -72},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(TarqDriver::ScalePitchDelta(k.d, k.o), k.expected) << k.d << " at octave " << k.o;
    }
}

// Spot checks of a table with twelve notes to the octave, each octave doubling the one below:
// entry 48 is entry 0 times 16, and entry 95 is entry 11 times 128 (0xF1A * 128 = 0x78D00).
TEST(TarqNoteTest, NoteTable) {
    EXPECT_EQ(TarqDriver::noteTable[0], 0x800u);
    EXPECT_EQ(TarqDriver::noteTable[11], 0xF1Au);
    EXPECT_EQ(TarqDriver::noteTable[48], 0x8000u);
    EXPECT_EQ(TarqDriver::noteTable[49], 0x87A0u);
    EXPECT_EQ(TarqDriver::noteTable[57], 0xD740u);
    EXPECT_EQ(TarqDriver::noteTable[95], 0x78D00u);
}

// Only the table lookup and the detune scaling are limited; the record keeps the note number as
// the host gave it. Note 255 would be octave 21, yet a detune of 1 still adds 72, as at octave 7.
TEST(TarqNoteTest, NotesPastTheTablePlayAsTheTopNote) {
    for (uint8_t note : {96, 100, 255}) {
        TarqRig r;
        r.Start(3, note);
        r.image.low(3).detune(1);
        EXPECT_EQ(r.Tick().front(), SetFrequency(3, 0x78D00 + 72)) << int{note};
        EXPECT_EQ(r.State(3).note, note);
    }
}

using TarqSequenceTest = TarqHarness;

// Frequency and volume are compared with the values last sent, but a key-on belongs to the event
// and goes out even when nothing else changed.
TEST_F(TarqSequenceTest, SendsOnlyChanges) {
    Start(3, 48);
    image.low(3).partVolume(5).voice(3);
    Tick();
    Advance();
    EXPECT_EQ(Tick(), Commands{}) << "nothing changed";
    Start(3, 48);
    EXPECT_EQ(Tick(), (Commands{KeyOn(3, 0, 3)})) << "same pitch and volume: only the key-on";
    // lengthCount is 100 here, the same as on the previous tick. A count that has not fallen is
    // enough to make a new event; it does not have to rise.
    Start(3, 49);
    image.low(3).partVolume(6);
    EXPECT_EQ(Tick(), (Commands{SetFrequency(3, 0x87A0), SetVolume(3, 9), KeyOn(3, 0, 3)}));
}

// The host counts keyOnDelay down, not the driver. Pitch and volume are sent on the event's own
// tick, the key-on follows on the first tick that reads 0, and it is not repeated while the delay
// stays at 0.
TEST_F(TarqSequenceTest, KeyOnWaitsForKeyOnDelay) {
    Start(3, 48);
    image.low(3).keyOnDelay(2).voice(0x1C8);  // the driver keeps the low byte: sample 200
    EXPECT_EQ(Tick(), (Commands{SetFrequency(3, 0x8000), SetVolume(3, 15)}));
    Advance();
    image.low(3).keyOnDelay(1);
    EXPECT_EQ(Tick(), Commands{});
    Advance();
    image.low(3).keyOnDelay(0);
    // Sample numbers past the bank's 128 entries go to the engine unchanged.
    EXPECT_EQ(Tick(), (Commands{KeyOn(3, 0, 200)}));
    Advance();
    EXPECT_EQ(Tick(), Commands{});
}

// volumeDown is subtracted before the limit of 15 is applied. In the row with 200, 255 - 200 = 55
// is still limited to 15; limiting first would give 15 - 200 and silence. Results below 0 become
// 0, and outside a release they do not key the channel off.
TEST(TarqVolumeTest, VolumeDown) {
    struct Case {
        int32_t channel;
        uint8_t partVolume;
        uint8_t volumeDown;
        int32_t volume;  // -1: none sent
    };
    const Case cases[] = {
        {3, 10, 3, 2},    // 15 - 10 - 3
        {3, 10, 6, -1},   // clamped to 0, the reset state's value: not sent
        {0, 10, 3, 6},    // 10 - 1 - 3
        {1, 0, 200, 55},  // 255 - 200, then limited: 15
        {2, 1, 0, -1},    // 1 - 1
    };
    for (const Case& k : cases) {
        TarqRig r;
        r.image.volumeDown(k.volumeDown);
        r.Start(k.channel, 48);
        r.Part(k.channel, [&](auto p) { p.partVolume(k.partVolume); });
        const Commands volumes = [&] {
            HostWork work = r.image.View();
            r.driver.Tick(work, r.engine);
            return r.engine.Of(k.channel, Op::SetVolume);
        }();
        // The table holds the level before the limit, so the limit is applied here; -1 means the
        // level came to 0, which the record already holds.
        const Commands expected =
            k.volume < 0 ? Commands{} : Commands{SetVolume(k.channel, std::min(k.volume, 15))};
        EXPECT_EQ(volumes, expected) << "channel " << k.channel;
        EXPECT_TRUE(r.engine.Of(k.channel, Op::KeyOff).empty());
    }
}

// A part whose volume works out to 0 must be silent in the engine, whatever
// level the engine's channel held before the reset: the record's volumeSent
// and the engine's volume agree from the reset on.
TEST(TarqVolumeTest, VolumeZeroIsSilentAfterReset) {
    struct Case {
        const char* name;
        int32_t channel;
        uint8_t partVolume;
        uint8_t volumeDown;
        int32_t earlierLevel;  // the engine channel's volume before the reset
    };
    const Case cases[] = {
        {"attenuation 15 on a fresh engine", 3, 15, 0, 8},
        {"attenuation 15 after a song left 13", 5, 15, 0, 13},
        {"inverted group, part volume 1", 1, 1, 0, 8},
        {"brought to 0 by volumeDown", 4, 10, 5, 8},
        {"inverted group, below 0 by volumeDown", 2, 4, 9, 15},
        {"audible part: the level is sent", 3, 3, 0, 13},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TarqRig r;
        PcmEngine pcm;
        // Gives all the engine channels an audible level that the driver knows nothing about. As
        // the driver sends only changes, a part that works out to 0 would send nothing and stay
        // audible if the reset did not send the 0 itself.
        for (int32_t c = 0; c < 8; ++c) pcm.SetVolume(c, k.earlierLevel);
        r.driver.Reset(pcm);
        // The rule under test: what a record believes was sent is what the engine holds. It is
        // checked straight after the reset and again after each tick, for the idle channels too.
        for (int32_t c = 0; c < 6; ++c) {
            EXPECT_EQ(pcm.Channel(c).volume, r.driver.Work().channels[c].volumeSent) << "channel " << c;
        }
        r.image.volumeDown(k.volumeDown);
        r.Start(k.channel, 48);
        r.Part(k.channel, [&](auto p) { p.partVolume(k.partVolume); });
        for (int32_t t = 0; t < 3; ++t) {
            HostWork work = r.image.View();
            r.driver.Tick(work, pcm);
            r.Advance();
            for (int32_t c = 0; c < 6; ++c) {
                EXPECT_EQ(pcm.Channel(c).volume, r.driver.Work().channels[c].volumeSent)
                    << "channel " << c << ", tick " << t;
            }
        }
        EXPECT_EQ(pcm.Channel(6).volume, r.driver.Work().shared.rhythmVolumeSent)
            << "the rhythm channel agrees with its record too";
    }
}

// 15 - 10 - 6 is -1, which is held at 0. While the note is on this only silences it, so it can
// come back when volumeDown falls: 15 - 10 - 1 = 4. In a release the same level ends the note.
TEST_F(TarqSequenceTest, VolumeBelowZeroKeysOffOnlyInRelease) {
    image.volumeDown(6);
    Start(3, 48);
    image.low(3).partVolume(10).voice(4);
    EXPECT_EQ(Tick(), (Commands{SetFrequency(3, 0x8000), KeyOn(3, 0, 4)}));
    for (int32_t t = 0; t < 3; ++t) {
        Advance();
        EXPECT_EQ(Tick(), Commands{});
    }
    image.volumeDown(1);
    Advance();
    EXPECT_EQ(Tick(), (Commands{SetVolume(3, 4)}));
    image.volumeDown(6);
    Advance();
    EXPECT_EQ(Tick(), (Commands{SetVolume(3, 0)}));
    // Puts the gate point above the current lengthCount, so the next tick is in the release; the
    // volume is already 0, and the key-off is the only command.
    image.low(3).gateCount(1000);
    Advance();
    EXPECT_EQ(Tick(), (Commands{KeyOff(3)}));
    Advance();
    EXPECT_EQ(Tick(), Commands{});
}

// The release starts when lengthCount is below gateCount, not when it reaches it: the count is 100
// on tick 0, 95 on tick 5, which still sounds, and 94 on tick 6. No software envelope is switched
// on, so the key-off comes on that same tick.
TEST(TarqGateTest, GateKeysOffUnlessTied) {
    struct Case {
        int32_t channel;
        uint8_t noteFlags;
        int32_t keyOffTick;  // -1: never within the run
    };
    const Case cases[] = {
        {3, 0x00, 6},   // lengthCount 94 < gateCount 95 on the seventh tick
        {0, 0x00, 6},
        {3, 0x80, -1},  // tied: the gate point does not release
        {1, 0x80, -1},
    };
    for (const Case& k : cases) {
        TarqRig r;
        r.Start(k.channel, 48, k.noteFlags);
        r.FullVolume(k.channel);
        r.Part(k.channel, [](auto p) { p.gateCount(95); });
        std::vector<int32_t> keyOffs;
        for (int32_t t = 0; t < 12; ++t) {
            if (t > 0) r.Advance();
            for (const Command& c : r.TickOf(k.channel)) {
                if (c.op == Op::KeyOff) keyOffs.push_back(t);
            }
        }
        const std::vector<int32_t> expected =
            k.keyOffTick < 0 ? std::vector<int32_t>{} : std::vector<int32_t>{k.keyOffTick};
        EXPECT_EQ(keyOffs, expected) << "channel " << k.channel << " flags " << int{k.noteFlags};
    }
}

// The tie bit, 0x80, acts on the event that follows the one carrying it. Note 50 therefore only
// moves the pitch, and since its own flags are 0, note 52 keys on again.
TEST_F(TarqSequenceTest, TiedEventMovesPitchWithoutKeyOn) {
    Start(3, 48, 0x80);
    image.low(3).voice(2);
    Tick();
    Start(3, 50);
    EXPECT_EQ(Tick(), (Commands{SetFrequency(3, 0x8FB0)}));
    Start(3, 52);
    EXPECT_EQ(Tick(), (Commands{SetFrequency(3, 0xA140), KeyOn(3, 0, 2)}))
        << "the previous event was not tied";
}

// With bit 1 set beside the tie bit, the following event keys on again although the event before
// it was tied.
TEST_F(TarqSequenceTest, TiedEventWithRetriggerKeysOnAgain) {
    Start(3, 48, 0x82);
    image.low(3).voice(2);
    Tick();
    Start(3, 50);
    EXPECT_EQ(Tick(), (Commands{SetFrequency(3, 0x8FB0), KeyOn(3, 0, 2)}));
}

// 0x40 in noteFlags marks a rest. If its note number 0 were taken, the detune would be rescaled
// from 65 to 64 for octave 0 and a frequency command would come before the key-off.
TEST_F(TarqSequenceTest, RestReleasesAndKeepsTheNote) {
    Start(3, 48);
    image.low(3).detune(1);
    Tick();
    // The rest's own note number is not taken: octave and detune scaling stay
    // those of note 48, so the frequency does not move before the key-off.
    Start(3, 0, 0x40);
    EXPECT_EQ(Tick(), (Commands{KeyOff(3)}));
    EXPECT_EQ(State(3).note, 48);
    EXPECT_EQ(State(3).octave, 4);
    EXPECT_EQ(int32_t{State(3).detuneValue}, 65);
    Advance();
    EXPECT_EQ(Tick(), Commands{});
}

// An idle part must keep prevLength up to date. Left at 10, it would make the later count of 150
// look like a reload, and the note would be keyed on without a new event.
TEST_F(TarqSequenceTest, PartSwitchedOffStillFollowsLengthCount) {
    Start(3, 48, 0, 10);
    image.low(3).voice(1);
    Tick();
    // Off for one tick while the host reloads lengthCount to 200.
    image.low(3).pcmRoute(0).lengthCount(200);
    EXPECT_EQ(Tick(), (Commands{KeyOff(3)}));
    EXPECT_EQ(State(3).prevLength, 200);
    // Back on, counting down from 200: 150 is no new event, so no key-on.
    image.low(3).pcmRoute(255).lengthCount(150);
    EXPECT_EQ(Tick(), Commands{});
    EXPECT_EQ(State(3).prevLength, 150);
}

// Both events have the same note, volume and voice, so a key-on is the only command the second one
// can cause. The switch is read from record 3 whichever channel plays, yet it must not affect
// channels 0 and 4.
TEST(TarqHoldTest, HoldModeOfChannelThree) {
    struct Case {
        int32_t channel;
        uint8_t holdMode;
        bool rekeyed;  // the second event keys on again
    };
    const Case cases[] = {
        {3, 0x80, false},
        {3, 0x7F, true},   // bit 7 clear: no hold
        {4, 0x80, true},   // only channel 3 holds
        {0, 0x80, true},
    };
    for (const Case& k : cases) {
        TarqRig r;
        r.image.low(3).holdMode(k.holdMode);
        if (k.channel == 4) r.image.low(4).rhythmEnable(0);
        r.Start(k.channel, 48, 0x02);
        r.FullVolume(k.channel);
        r.Part(k.channel, [](auto p) { p.voice(9); });
        r.TickOf(k.channel);
        r.Start(k.channel, 48);
        const Commands second = r.TickOf(k.channel);
        EXPECT_EQ(second, k.rekeyed ? Commands{KeyOn(k.channel, 0, 9)} : Commands{})
            << "channel " << k.channel << " hold " << int{k.holdMode};
    }
}

// A hold overrides two ordinary rules: the tie bit no longer cancels the gate point, and the
// release ends in volume 0 instead of a key-off. The sounding flag must therefore still be set at
// the end.
TEST_F(TarqSequenceTest, HeldNoteIsReleasedAtTheGateButNotKeyedOff) {
    image.low(3).holdMode(0x80);
    Start(3, 48, 0x02);
    FullVolume(3);
    Tick();
    Start(3, 48, 0x80);  // tied, yet held: the gate point still applies
    // lengthCount is 100 as well, and 100 is not below 100, so the release waits for the next tick
    // at 99.
    image.low(3).gateCount(100);
    EXPECT_EQ(Tick(), Commands{});
    Advance();
    // Released without an envelope: the volume drops to 0 but a held channel stays on.
    EXPECT_EQ(Tick(), (Commands{SetVolume(3, 0)}));
    Advance();
    EXPECT_EQ(Tick(), Commands{});
    EXPECT_NE(State(3).flags & tarq_flags::sounding, 0);
}

// Mode 2 gives 5 plus the offset: -2 gives 3 on record 3, but 7 on record 14, where it is negated.
// Modes 3 to 11 give the fixed pans 1 to 9, the mode minus 2, and other modes send nothing.
// INT32_MIN ends at 1 on both kinds, since its 32-bit negation wraps to itself. Centre pan 5 is
// sent although the reset sent it, because panSent reads 0 until the first pan.
TEST(TarqPanTest, PanModesAndOffsets) {
    struct Case {
        int32_t channel;
        uint8_t panMode;
        int32_t panOffset;
        int32_t pan;  // -1: none sent
    };
    const Case cases[] = {
        {3, 2, -2, 3},  {0, 2, -2, 7},           // the offset is negated on records 14-16
        {3, 2, -9, 1},  {0, 2, 9, 1},            // raised to 1
        {3, 2, 5, -1},  {0, 2, -5, -1},          // 10: not sent
        {3, 2, 0, 5},   {5, 2, 4, 9},
        {3, 2, INT32_MIN, 1}, {0, 2, INT32_MIN, 1},
        {3, 7, 0, 5},   {3, 3, 0, 1},  {0, 11, -3, 9}, {1, 6, 0, 4},
        {3, 0, 0, -1},  {3, 1, 0, -1}, {3, 12, 0, -1}, {0, 255, 0, -1},
    };
    for (const Case& k : cases) {
        TarqRig r;
        r.Start(k.channel, 48);
        r.Part(k.channel, [&](auto p) { p.panMode(k.panMode).panOffset(k.panOffset); });
        HostWork work = r.image.View();
        r.driver.Tick(work, r.engine);
        const Commands expected = k.pan < 0 ? Commands{} : Commands{SetPan(k.channel, k.pan)};
        EXPECT_EQ(r.engine.Of(k.channel, Op::SetPan), expected)
            << "channel " << k.channel << " mode " << int{k.panMode} << " offset " << k.panOffset;
    }
}

// The last event carries a new pan mode and voice together with command 3. Only the rate is taken
// (0x3E * 256 + 0x80 = 16000), and the key-on still uses voice 6 from the event before.
TEST_F(TarqSequenceTest, PanAndVoiceOnlyOutsideCommandsOneToThree) {
    Start(3, 48);
    image.low(3).panMode(3).voice(5);
    EXPECT_EQ(engine.Of(3, Op::SetPan), Commands{});
    Commands first = Tick();
    EXPECT_EQ(first.front(), SetPan(3, 1));
    Start(3, 48);
    image.low(3).panMode(3).voice(6);
    EXPECT_EQ(Tick(), (Commands{KeyOn(3, 0, 6)})) << "the same pan is not sent again";
    Start(3, 48);
    image.low(3).panMode(9).voice(8).extCommand(3).cmdParam2(0x3E).cmdParam3(0x80);
    EXPECT_EQ(Tick(), (Commands{SetSourceRate(3, 16000), KeyOn(3, 0, 6)}))
        << "neither pan nor voice taken with command 3";
}

// p holds cmdParam1 to cmdParam4 in that order, whatever the command makes of them.
struct ExtCase {
    const char* name;
    int32_t channel;
    int32_t extCommand;
    int32_t p[4];
    Commands expected;
};

// Loop and rate start from records that read 0, so all-zero parameters send nothing. Command 0
// joins two pairs into 16-bit points, and a point of 0xFFFF is widened to all ones; commands 1 and
// 2 join all four parameters into one 32-bit point and leave the other alone. Records 3-5 give
// only the low byte of a parameter, so 0x112 reads as 0x12, while records 14-16 add the full
// value: 1 * 256 + 0x234 = 0x334.
TEST(TarqExtCommandTest, FirstEvent) {
    const ExtCase cases[] = {
        {"16-bit loop", 3, 0, {0x12, 0x34, 0x00, 0x56}, {SetLoop(3, 0x1234, 0x56)}},
        {"16-bit loop all-ones", 3, 0, {0xFF, 0xFF, 0xFF, 0xFF}, {SetLoop(3, kAllOnes, kAllOnes)}},
        {"records 3-5 read bytes", 4, 0, {0x112, 0x134, 0x100, 0x156}, {SetLoop(4, 0x1234, 0x56)}},
        {"no change from the reset state", 3, 0, {0, 0, 0, 0}, {}},
        {"command 7 acts as a 16-bit loop", 5, 7, {0, 1, 0, 2}, {SetLoop(5, 1, 2)}},
        {"source rate", 3, 3, {0x99, 0x3E, 0x80, 0x99}, {SetSourceRate(3, 16000)}},
        {"32-bit loop start", 3, 1, {0, 1, 2, 3}, {SetLoop(3, 0x010203, 0)}},
        {"32-bit loop end", 3, 2, {0, 1, 2, 3}, {SetLoop(3, 0, 0x010203)}},
        {"32-bit loop start, top bit", 5, 1, {0x80, 0, 0, 0}, {SetLoop(5, 0x80000000u, 0)}},
        {"records 14-16 read 32-bit values", 0, 0, {1, 0x234, 0, 0x56}, {SetLoop(0, 0x334, 0x56)}},
        {"0xFFFF from 32-bit values", 1, 0, {0, 0xFFFF, 0, 0xFFFF}, {SetLoop(1, kAllOnes, kAllOnes)}},
        {"0xFFFF start only", 2, 0, {0, 0xFFFF, 0, 0x40}, {SetLoop(2, kAllOnes, 0x40)}},
        {"source rate on record 14", 0, 3, {0, 0x3E, 0x80, 0}, {SetSourceRate(0, 16000)}},
        {"32-bit start on record 15", 1, 1, {1, 1, 1, 1}, {SetLoop(1, 0x01010101, 0)}},
    };
    for (const ExtCase& k : cases) {
        TarqRig r;
        r.Start(k.channel, 48);
        r.Part(k.channel, [&](auto p) {
            p.extCommand(k.extCommand).cmdParam1(k.p[0]).cmdParam2(k.p[1]).cmdParam3(k.p[2]).cmdParam4(k.p[3]);
        });
        HostWork work = r.image.View();
        r.driver.Tick(work, r.engine);
        // Loops are collected first and rates after them, so the order between the two kinds is
        // not tested here.
        Commands got = r.engine.Of(k.channel, Op::SetLoop);
        for (const Command& c : r.engine.Of(k.channel, Op::SetSourceRate)) got.push_back(c);
        EXPECT_EQ(got, k.expected) << k.name;
    }
}

// Each command is given twice, and the repeat must stay silent. Changing one loop point sends
// both, so command 2 has to bring along the start 0x010203 that command 1 stored.
TEST_F(TarqSequenceTest, ExtendedCommandsSendOnlyChanges) {
    // Plays one new event with the given parameters and returns just its loop and rate commands;
    // key-ons and the first pitch and volume are filtered out.
    auto event = [&](int32_t command, int32_t p1, int32_t p2, int32_t p3, int32_t p4) {
        Start(3, 48);
        image.low(3).extCommand(command).cmdParam1(p1).cmdParam2(p2).cmdParam3(p3).cmdParam4(p4);
        Commands out;
        for (const Command& c : Tick()) {
            if (c.op == Op::SetLoop || c.op == Op::SetSourceRate) out.push_back(c);
        }
        return out;
    };
    EXPECT_EQ(event(1, 0, 1, 2, 3), (Commands{SetLoop(3, 0x010203, 0)}));
    EXPECT_EQ(event(1, 0, 1, 2, 3), Commands{});
    EXPECT_EQ(event(2, 0, 4, 5, 6), (Commands{SetLoop(3, 0x010203, 0x040506)}));
    EXPECT_EQ(event(2, 0, 4, 5, 6), Commands{});
    EXPECT_EQ(event(0, 0x12, 0x34, 0x00, 0x56), (Commands{SetLoop(3, 0x1234, 0x56)}));
    EXPECT_EQ(event(0, 0x12, 0x34, 0x00, 0x56), Commands{});
    EXPECT_EQ(event(0, 0xFF, 0xFF, 0xFF, 0xFF), (Commands{SetLoop(3, kAllOnes, kAllOnes)}));
    EXPECT_EQ(event(0, 0xFF, 0xFF, 0xFF, 0xFF), Commands{});
    EXPECT_EQ(event(3, 0, 0x3E, 0x80, 0), (Commands{SetSourceRate(3, 16000)}));
    EXPECT_EQ(event(3, 0, 0x3E, 0x80, 0), Commands{});
    EXPECT_EQ(event(3, 0, 0x56, 0x22, 0), (Commands{SetSourceRate(3, 22050)}));
}

// The value sent is the full one, and only the stored copy is cut to 16 bits, so the two can
// differ for large rates.
TEST_F(TarqSequenceTest, SourceRatePastSixteenBitsIsComparedWithItsStoredLowHalf) {
    // Record 14's parameters are 32-bit: 0x100 * 256 = 0x10000 is stored as 0,
    // and the full value never equals that, so every such event sends it again.
    for (int32_t i = 0; i < 3; ++i) {
        Start(0, 48);
        image.high(14).extCommand(3).cmdParam2(0x100).cmdParam3(0);
        HostWork work = image.View();
        driver.Tick(work, engine);
        EXPECT_EQ(engine.Of(0, Op::SetSourceRate), (Commands{SetSourceRate(0, 0x10000)}))
            << "event " << i;
        engine.Clear();
        EXPECT_EQ(int32_t{State(0).rateSent}, 0);
    }
    // A rate that fits is compared exactly: sent once, then not again.
    for (int32_t i = 0; i < 2; ++i) {
        Start(0, 48);
        image.high(14).extCommand(3).cmdParam2(0x3E).cmdParam3(0x80);
        HostWork work = image.View();
        driver.Tick(work, engine);
        EXPECT_EQ(engine.Of(0, Op::SetSourceRate),
                  i == 0 ? Commands{SetSourceRate(0, 16000)} : Commands{})
            << "event " << i;
        engine.Clear();
    }
}

// Pins the byte offsets that readers outside the driver rely on; moving or resizing a field breaks
// them even if the driver itself still works. The values also show which fields are before and
// which after adjustment: baseVolume is 15 - 4 = 11 and volumeSent is that minus volumeDown, 9.
TEST_F(TarqSequenceTest, WorkAreaBytesAsOutsideReadersSeeThem) {
    image.volumeDown(2);
    Start(3, 50);
    image.low(3).detune(-1).voice(0x21).partVolume(4).panMode(8);
    Tick();
    const auto* bytes = reinterpret_cast<const uint8_t*>(driver.ChannelRecords());
    ASSERT_EQ(static_cast<const void*>(bytes), static_cast<const void*>(&driver.Work()));
    // A channel record takes 121 bytes with no padding, so record 3 starts at byte 363 and its
    // 32-bit fields are not aligned. That is why they are copied out with memcpy and not read
    // through an int32_t pointer.
    const uint8_t* c3 = bytes + 121 * 3;
    auto u16 = [](const uint8_t* p) { return p[0] | (p[1] << 8); };
    auto i32 = [](const uint8_t* p) {
        uint32_t v = 0;
        std::memcpy(&v, p, 4);
        return static_cast<int32_t>(v);
    };
    EXPECT_EQ(c3[0], 100);                // prevLength
    EXPECT_EQ(c3[2], 50);                 // note
    EXPECT_EQ(c3[3], 4);                  // octave
    EXPECT_EQ(c3[4], 0xFF);               // detuneLow
    EXPECT_EQ(c3[5], 6);                  // panSent
    EXPECT_EQ(c3[6], 9);                  // volumeSent: 15 - 4 - 2
    EXPECT_EQ(c3[7], 11);                 // baseVolume
    EXPECT_EQ(c3[11], 0x21);              // voice
    EXPECT_EQ(u16(c3 + 12), 0x1000);      // flags: sounding, key-on done
    EXPECT_EQ(i32(c3 + 16), 0x8FB0);      // pitch
    // Detune goes into the frequency sent but not into pitch or basePitch: -1 at octave 4 is -65.
    EXPECT_EQ(i32(c3 + 20), 0x8FB0 - 65); // frequencySent
    EXPECT_EQ(i32(c3 + 24), 0x8FB0);      // basePitch
    EXPECT_EQ(i32(c3 + 28), -65);         // detuneValue
    EXPECT_EQ(bytes[778], 0x3F);          // activeMask
    EXPECT_EQ(bytes[779], 2);             // volumeDownCopy
}

}  // namespace
}  // namespace winfmp::test
