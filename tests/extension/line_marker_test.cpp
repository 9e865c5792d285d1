// Line-marker driver: reset, routing, the acknowledgement bits, notes and
// rests, key-off requests, pan, the envelope and the vibrato, seen as the
// exact engine command stream and the bits left in the work area.
#include <gtest/gtest.h>

#include <vector>

#include "extension/line_marker_driver.h"
#include "fixtures/engine_recorder.h"
#include "fixtures/host_work_image.h"
#include "extension/driver_rig.h"

namespace winfmp::test {
namespace {

// Drives the line-marker driver tick by tick against a work-area image and compares the commands
// it sends, in exact order, with literal lists. A test sets fields of a part through the rig,
// calls Tick, and then checks the commands, the driver's channel state or the bits left in the
// image. The image keeps its values between ticks except where the test or the driver writes to
// it, so a countdown such as lengthCount stands still until a test changes it. Scenarios that
// build up over several ticks use the fixture, while the tables make a new rig for each case.
constexpr uint32_t kAllOnes = 0xFFFFFFFFu;

// The setters touch the image alone; the driver sees the new values at the next tick. Route comes
// first in a test, since it also sets the part volume, and a later partVolume call replaces that
// value.
struct LineRig : DriverRig<LineMarkerDriver> {
    // Channel i follows record 3 + i.
    LowPartImage Part(int32_t i) { return image.low(3 + i); }
    // Routed to PCM, part volume 12 (as after the reset), no note yet.
    void Route(int32_t i) { Part(i).pcmRoute(0x0F).lengthCount(100).partVolume(3); }
    // Bit 15 of newNote announces the note. A driven tick clears it, so each further note needs
    // another call, and the assignment also overwrites the other bits of the field.
    void NewNote(int32_t i, uint8_t note) { Part(i).note(note).newNote(0x8000); }

    // A reference into the driver's live work area, so values read through it change with the next
    // tick; copy a field to compare it across ticks.
    const LineChannelState& State(int32_t i) const { return driver.Work().channels[i]; }

};

// GoogleTest builds a new fixture object for each test, so every test starts with a fresh driver
// and image. All tests of one suite must share a fixture class, which is why the plain TEST cases
// below use other suite names.
class LineMarkerTest : public ::testing::Test, public LineRig {};

// The work area after a reset: three records of 15 bytes, zero but for two bytes each. For channel
// 1 those are bytes 17 and 18. Comparing whole vectors also pins the total size to 45.
std::vector<uint8_t> ResetBytes() {
    std::vector<uint8_t> bytes(45, 0);
    for (int32_t i = 0; i < 3; ++i) {
        bytes[15 * i + 2] = 12;  // baseVolume
        bytes[15 * i + 3] = 5;   // panSent
    }
    return bytes;
}

// The tick in the middle dirties the channel state with a note, envelope, vibrato, volume and pan,
// and the ASSERT_NE proves that it did; without it the final comparison could pass with a Reset
// that does nothing.
TEST_F(LineMarkerTest, ResetPreparesChannelsZeroToTwo) {
    EXPECT_EQ(Bytes(), ResetBytes()) << "a constructed driver starts in the reset state";
    Route(1);
    NewNote(1, 50);
    Part(1).modSwitches(0xC0).partVolume(2).panOffset(3).lfoDelay(4).envAttack(5);
    Tick();
    ASSERT_NE(Bytes(), ResetBytes());

    driver.Reset(engine);
    // Reset sends loop, rate and pan for one channel before it goes on to the next, and sends no
    // volume. Pan 5 is the value for a pan offset of 0.
    Commands expected;
    for (int32_t i = 0; i < 3; ++i) {
        expected.push_back(SetLoop(i, kAllOnes, kAllOnes));
        expected.push_back(SetSourceRate(i, 16000));
        expected.push_back(SetPan(i, 5));
    }
    EXPECT_EQ(engine.Take(), expected);
    EXPECT_EQ(Bytes(), ResetBytes());
}

// The driver compares the part's level with the last one it took over, and 12 equals the reset
// value, so a first level of 12 stays unsent until a note forces it out.
TEST_F(LineMarkerTest, VolumeTwelveIsSentOnlyWithANote) {
    Route(0);
    Part(0).partVolume(3);  // 15 - 3 = 12, as after the reset
    EXPECT_EQ(Tick(), Commands{});
    NewNote(0, 48);
    Part(0).voice(0x85);
    // A new note sends its key-off first, even on a silent channel. The sample is the low seven
    // bits of voice: 0x85 gives 5.
    EXPECT_EQ(Tick(), (Commands{KeyOff(0), SetVolume(0, 12), SetFrequency(0, 0x8000), KeyOn(0, 0, 5)}));
    EXPECT_EQ(Tick(), Commands{});
    Part(0).partVolume(0x35);  // low four bits 5: volume 10
    EXPECT_EQ(Tick(), (Commands{SetVolume(0, 10)}));
}

// A note splits into octave (note / 12) and semitone (note % 12), with octave 4 unshifted. Note 57
// is octave 4, semitone 9. Note 71 is octave 5, semitone 11: 0xF1A5 << 1 = 0x1E34A. Note 0 is four
// octaves down: 0x8000 >> 4 = 0x800.
TEST(LineMarkerNoteTest, NoteFrequencyAndKeyOn) {
    struct Case {
        int32_t channel;
        uint8_t note;
        // Each unit moves the frequency by 8, so 3 adds 24 and -1 takes 8 away.
        int32_t detune;
        // Only the low seven bits select the sample, so 0xFFFFFF80 gives sample 0.
        uint32_t voice;
        int32_t frequency;
        int32_t sample;
    };
    const Case cases[] = {
        {0, 48, 0, 0x85, 0x8000, 5},
        {1, 57, 0, 3, 0xD747, 3},
        {2, 48, 3, 3, 0x8000 + 24, 3},
        {0, 48, -1, 0x7F, 0x8000 - 8, 0x7F},
        {1, 0, 0, 0xFFFFFF80u, 0x800, 0},
        {2, 95, 0, 1, 0x78D28, 1},
        {0, 71, 0, 1, 0x1E34A, 1},
        // Note 96 has no room in the three octave bits: it plays as note 95.
        {1, 96, 0, 1, 0x78D28, 1},
    };
    for (const Case& k : cases) {
        LineRig r;
        r.Route(k.channel);
        r.NewNote(k.channel, k.note);
        r.Part(k.channel).detune(k.detune).voice(k.voice);
        EXPECT_EQ(r.Tick(), (Commands{KeyOff(k.channel), SetVolume(k.channel, 12),
                                      SetFrequency(k.channel, k.frequency),
                                      KeyOn(k.channel, 0, k.sample)}))
            << "note " << int{k.note};
        // An exact match: with the envelope and vibrato switches off, no other flag may be set
        // after the note starts.
        EXPECT_EQ(r.State(k.channel).flags, line_flags::sounding);
    }
}

// The host's volumeDown (a fade, or the song's global volume command) reduces
// every volume the driver sends, floored at 0, as for the TARQ driver's parts.
TEST(LineMarkerVolumeDownTest, ReducesTheVolumeSent) {
    struct Case {
        const char* name;
        uint8_t volumeDown;
        uint8_t partVolume;  // an attenuation: 15 - (partVolume AND 15)
        bool envelope;       // envLevel 3 after an attack of one tick
        std::vector<int32_t> volumes;  // SetVolume values of the first ticks, in order
    };
    // The order of the steps matters in the last row: 15 + 3 is limited to 15 and then reduced by
    // 2, giving 13. Reducing first would give 16, limited to 15. The first two 13s come from the
    // changed base volume and the note, the third from the end of the attack.
    const Case cases[] = {
        {"volumeDown 0 changes nothing", 0, 3, false, {12}},
        {"12 reduced by 5", 5, 3, false, {7}},
        {"floored at 0", 20, 3, false, {0}},
        // Base volume 15 differs from the reset's 12: sent, then again with the note.
        {"a full volume reduced by 255", 255, 0, false, {0, 0}},
        {"envelope: 12, then 15 after the attack, each reduced by 4", 4, 3, true, {8, 11}},
        {"envelope: the unreduced level is limited to 15 first", 2, 0, true, {13, 13, 13}},
    };
    for (const Case& k : cases) {
        LineRig r;
        r.image.volumeDown(k.volumeDown);
        r.Route(1);
        r.NewNote(1, 48);
        r.Part(1).partVolume(k.partVolume);
        // Bit 6 of modSwitches turns the envelope on, and a decay of 255 keeps the level from
        // falling within the four ticks run here.
        if (k.envelope) r.Part(1).modSwitches(0x40).envAttack(0).envDecay(255).envLevel(3);
        std::vector<int32_t> got;
        for (int32_t t = 0; t < 4; ++t) {
            HostWork work = r.image.View();
            r.driver.Tick(work, r.engine);
            // All volumes are collected, not just the last of a tick, since one tick can send
            // several. Clearing afterwards keeps them from being counted again on the next pass.
            for (const Command& c : r.engine.Of(1, Op::SetVolume)) got.push_back(static_cast<int32_t>(c.a));
            r.engine.Clear();
        }
        EXPECT_EQ(got, k.volumes) << k.name;
        // With partVolume 3 and volumeDown 20 the engine gets 0 while baseVolume stays 12. Storing
        // the reduced level would apply the reduction again and again.
        EXPECT_EQ(r.State(1).baseVolume, static_cast<uint8_t>(15 - (k.partVolume & 15)))
            << k.name << ": the record keeps the unreduced level";
    }
}

// The fade is applied to 12, so volumeDown 8 sends 4. A value goes out when the reduced result
// changes: 13 and 40 both still give 0 after 12 did, and send nothing.
TEST_F(LineMarkerTest, AFadeReachesAHeldNote) {
    Route(0);
    Route(2);
    Part(2).pcmRoute(0x0E);  // not driven: not touched by the fade either
    NewNote(0, 48);
    EXPECT_EQ(Tick(), (Commands{KeyOff(0), SetVolume(0, 12), SetFrequency(0, 0x8000), KeyOn(0, 0, 0)}));
    const int32_t fade[] = {0, 1, 3, 3, 8, 12, 13, 40};
    const int32_t sent[] = {-1, 11, 9, -1, 4, 0, -1, -1};  // -1: nothing sent (no change)
    for (size_t t = 0; t < std::size(fade); ++t) {
        image.volumeDown(static_cast<uint8_t>(fade[t]));
        const Commands expected = sent[t] < 0 ? Commands{} : Commands{SetVolume(0, sent[t])};
        EXPECT_EQ(Tick(), expected) << "volumeDown " << fade[t];
    }
    // Back to no reduction: the part's own level returns.
    image.volumeDown(0);
    EXPECT_EQ(Tick(), (Commands{SetVolume(0, 12)}));
    EXPECT_EQ(Tick(), Commands{});
    // A reset forgets the levels sent: nothing is sent until the next note.
    driver.Reset(engine);
    engine.Clear();
    image.volumeDown(6);
    EXPECT_EQ(Tick(), Commands{});
}

// A code holds the octave in bits 4 to 6 and the semitone in the low four bits; bit 7 is ignored.
// 0x31 is octave 3, semitone 1, so its table value is halved, and 0xFF is octave 7 with the last
// semitone entry: 0xF1A5 << 3 = 0x78D28.
TEST(LineMarkerNoteTest, NoteFrequencyByCode) {
    struct Case {
        uint8_t code;
        int32_t offset;
        int32_t frequency;
    };
    const Case cases[] = {
        {0x40, 0, 0x8000}, {0x49, 0, 0xD747}, {0x00, 0, 0x800},     {0x7B, 0, 0x78D28},
        {0x40, 3, 0x8018}, {0x40, -1, 0x7FF8}, {0x31, 0, 0x87A6 >> 1}, {0x52, 0, 0x8FB3 << 1},
        {0xC0, 0, 0x8000},  // octave bits only: 0xC0 is octave 4
        // Semitone codes 12 to 15 (the rest code 0xFF) read the last entry, not past it.
        {0xFF, 0, 0x78D28}, {0x4C, 0, 0xF1A5},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(LineMarkerDriver::NoteFrequency(k.code, k.offset), k.frequency)
            << std::hex << int{k.code};
    }
}

// Notes 97 and 255 are rests, whereas 96 still plays. A rest sends the key-off and volume of a new
// note but neither frequency nor key-on, and a second rest on a silent channel sends them again.
TEST_F(LineMarkerTest, RestKeysOffWithoutKeyOn) {
    Route(0);
    NewNote(0, 48);
    Tick();
    NewNote(0, 97);
    EXPECT_EQ(Tick(), (Commands{KeyOff(0), SetVolume(0, 12)}));
    EXPECT_EQ(State(0).noteCode, LineMarkerDriver::kRestCode);
    EXPECT_EQ(Tick(), Commands{});
    NewNote(0, 255);
    EXPECT_EQ(Tick(), (Commands{KeyOff(0), SetVolume(0, 12)}));
    EXPECT_EQ(Tick(), Commands{});
}

TEST(LineMarkerRoutingTest, OnlyAllFourLowBitsRoute) {
    struct Case {
        int32_t route;
        bool driven;
    };
    // 0x1F and 0xFF show that higher bits do not matter; 0xF7 lacks just bit 3 and is enough to
    // leave the channel undriven.
    const Case cases[] = {{0x0F, true}, {0x1F, true}, {0xFF, true}, {0x0E, false},
                          {0x00, false}, {0xF7, false}, {-1, true}};
    for (const Case& k : cases) {
        LineRig r;
        // Loop points, volume 14, pan 7 and a note are all pending, so a driver that looked at the
        // part despite the route would send something.
        r.Part(2).pcmRoute(k.route).modSwitches(0x10).partVolume(1).panOffset(2);
        r.NewNote(2, 48);
        const std::vector<uint8_t> before = r.Bytes();
        const Commands got = r.Tick();
        HostWork work = r.image.View();
        if (k.driven) {
            EXPECT_FALSE(got.empty()) << k.route;
            EXPECT_EQ(work.lowPart(5).newNote() & 0x8000u, 0u) << k.route;
            EXPECT_EQ(work.lowPart(5).modSwitches() & 0x10, 0) << k.route;
        } else {
            // An undriven part must keep its acknowledgement bits as well as cause no commands, as
            // the driver did not handle the requests behind them.
            EXPECT_EQ(got, Commands{}) << k.route;
            EXPECT_EQ(r.Bytes(), before) << k.route;
            EXPECT_EQ(work.lowPart(5).newNote(), 0x8000u) << k.route;
            EXPECT_EQ(work.lowPart(5).modSwitches(), 0x10) << k.route;
        }
    }
}

TEST_F(LineMarkerTest, ChannelsInOrder) {
    // The parts are set up from last to first, so the expected order can come from the driver's
    // own loop alone. Four commands per note make k / 4 the channel.
    for (int32_t i = 2; i >= 0; --i) {
        Route(i);
        NewNote(i, 48);
    }
    const Commands got = Tick();
    ASSERT_EQ(got.size(), 12u);
    for (size_t k = 0; k < got.size(); ++k) EXPECT_EQ(got[k].channel, static_cast<int32_t>(k / 4));
}

TEST_F(LineMarkerTest, LoopPointsAreAppliedOnceAndAcknowledged) {
    Route(0);
    // 0x91 combines vibrato (bit 7), loop points (bit 4) and a key-off request (bit 0). Each
    // address is high * 256 + low: 0x12 and 0x34 give 0x1234. The loop goes out before the
    // key-off.
    Part(0).modSwitches(0x91).cmdParam1(0x12).cmdParam2(0x34).cmdParam3(0x00).cmdParam4(0x56);
    EXPECT_EQ(Tick(), (Commands{SetLoop(0, 0x1234, 0x56), KeyOff(0)}));
    HostWork work = image.View();
    EXPECT_EQ(work.lowPart(3).modSwitches(), 0x81) << "only bit 4 is cleared";
    EXPECT_EQ(Tick(), Commands{});
    // These parameters are 32-bit values here.
    Part(0).modSwitches(0x10).cmdParam1(0x100).cmdParam2(0x34).cmdParam3(-1).cmdParam4(0xFF);
    // 0x100 * 256 + 0x34 is 0x10034, with nothing cut to 16 bits, and -1 with 0xFF fills all 32
    // bits.
    EXPECT_EQ(Tick(), (Commands{SetLoop(0, 0x10034, 0xFFFFFFFFu)}));
}

TEST_F(LineMarkerTest, NewNoteBitIsClearedOnEveryDrivenTick) {
    Route(1);
    Part(1).newNote(0x00018001u).noteFlags(0x04);  // bit 2: the new note is ignored
    EXPECT_EQ(Tick(), Commands{});
    HostWork work = image.View();
    // Bit 15 is cleared even though the note was ignored, and the other bits of newNote survive.
    EXPECT_EQ(work.lowPart(4).newNote(), 0x00010001u);
    Part(1).newNote(0x8000).noteFlags(0).modSwitches(0x01);  // a key-off request wins
    EXPECT_EQ(Tick(), (Commands{KeyOff(1)}));
    // The note that lost to the key-off request is gone, not postponed. The view made earlier
    // reads the image itself, so it shows the result of later ticks.
    EXPECT_EQ(work.lowPart(4).newNote(), 0u);
    Part(1).newNote(0x8000).modSwitches(0);
    EXPECT_EQ(Tick().back(), KeyOn(1, 0, 0));
    EXPECT_EQ(work.lowPart(4).newNote(), 0u);
}

// Bit 0 stays set in the image over several ticks, so the driver has to remember that it handled
// the request. The next note makes it ready for another key-off, this time caused by the gate
// point.
TEST_F(LineMarkerTest, KeyOffRequestIsHandledOnce) {
    Route(0);
    NewNote(0, 48);
    Tick();
    Part(0).modSwitches(0x01);
    EXPECT_EQ(Tick(), (Commands{KeyOff(0)}));
    EXPECT_EQ(State(0).flags, line_flags::keyOffHandled) << "the request bit is cleared";
    EXPECT_EQ(Tick(), Commands{});
    EXPECT_EQ(Tick(), Commands{});
    Part(0).modSwitches(0);
    NewNote(0, 50);
    Tick();
    Part(0).gateCount(101);  // lengthCount 100 below it: the gate point
    EXPECT_EQ(Tick(), (Commands{KeyOff(0)}));
    EXPECT_EQ(Tick(), Commands{});
}

TEST(LineMarkerPanTest, PanFromOffset) {
    struct Case {
        int32_t offset;
        int32_t pan;  // -1: none sent
    };
    // The pan is (5 + offset) in its low four bits: 11 gives 16, hence 0; -6 gives -1, hence 15;
    // 0x103 gives 0x108, hence 8. Offset 0 gives the 5 already sent by the reset, so nothing goes
    // out.
    const Case cases[] = {{-2, 3}, {-5, 0}, {11, 0}, {0, -1}, {4, 9}, {10, 15}, {0x103, 8}, {-6, 15}};
    for (const Case& k : cases) {
        LineRig r;
        r.Route(0);
        r.Part(0).panOffset(k.offset);
        const Commands expected = k.pan < 0 ? Commands{} : Commands{SetPan(0, k.pan)};
        EXPECT_EQ(r.Tick(), expected) << k.offset;
        EXPECT_EQ(r.Tick(), Commands{}) << "sent once";
    }
}

// Volumes (the last one sent in each tick) and the first key-off after the
// note-on tick.
struct VolumeTrace {
    // One entry per tick; a tick without a volume command repeats the previous value, and -1
    // stands for none sent so far.
    std::vector<int32_t> volumes;
    int32_t keyOffTick = -1;
};

// Runs channel 0 and, from gateTick on, holds a key-off request by raising gateCount to 101, above
// the lengthCount of 100 that Route sets. The default of -1 matches no tick, so the note is held.
VolumeTrace RunVolumes(LineRig& r, int32_t ticks, int32_t gateTick = -1) {
    VolumeTrace out;
    int32_t volume = -1;
    for (int32_t t = 0; t < ticks; ++t) {
        if (t == gateTick) r.Part(0).gateCount(101);
        for (const Command& c : r.TickOf(0)) {
            if (c.op == Op::SetVolume) volume = static_cast<int32_t>(c.a);
            // Tick 0 is left out because starting the note sends a key-off of its own.
            if (c.op == Op::KeyOff && t > 0 && out.keyOffTick < 0) out.keyOffTick = t;
        }
        out.volumes.push_back(volume);
    }
    return out;
}

struct EnvelopeCase {
    const char* name;
    uint8_t partVolume;
    uint8_t attack, decay, release;
    int16_t level;
    int32_t gateTick;
    // Also sets how many ticks are run, one per entry.
    std::vector<int32_t> volumes;
    int32_t keyOffTick;
};

// An attack of n lasts n ticks, then the level is added to the base volume; a decay of n takes 1
// away every n + 1 ticks. With attack 2 and decay 1, the base of 10 becomes 13 at tick 2 and 12 at
// tick 4. A gate point starts the release instead of a key-off. The key-off follows one interval
// after the volume reached 0: with release 4 the volume is 0 at tick 17 and the key-off comes at
// tick 20.
TEST(LineMarkerEnvelopeTest, Stages) {
    const EnvelopeCase cases[] = {
        {"base 10, level 3: 13 after the attack", 5, 0, 255, 0, 3, -1, {13, 13, 13}, -1},
        {"level 8 is limited to 15", 5, 0, 255, 0, 8, -1, {15, 15}, -1},
        {"attack 2, decay every 2 ticks", 5, 2, 1, 0, 3, -1, {10, 10, 13, 13, 12, 12, 11}, -1},
        {"decay 0 falls every tick", 5, 0, 0, 0, 3, -1, {13, 12, 11, 10}, -1},
        {"level is 16-bit here", 5, 0, 255, 0, 0x0100, -1, {15, 15}, -1},
        {"decay to 0, then key-off", 13, 0, 0, 0, 0, -1, {2, 1, 0, 0, 0}, 3},
        {"release 2: every tick", 10, 0, 255, 2, 0, 3, {5, 5, 5, 4, 3, 2, 1, 0, 0, 0}, 8},
        {"release 4: every 3 ticks", 10, 0, 255, 4, 0, 3,
         {5, 5, 5, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 1, 1, 1, 0, 0, 0, 0}, 20},
        {"release 1: 256 ticks", 10, 0, 255, 1, 0, 3, {5, 5, 5, 5, 5, 5, 5, 5, 5, 5}, -1},
        {"release 0: 255 ticks", 10, 0, 255, 0, 0, 3, {5, 5, 5, 5, 5, 5, 5, 5, 5, 5}, -1},
        // v - envOffset is formed in 16 bits: 10 + 0x7FFF wraps below 0.
        {"level 0x7FFF wraps in 16 bits: key-off", 5, 1, 255, 0, 0x7FFF, -1, {10, 10}, 1},
    };
    for (const EnvelopeCase& k : cases) {
        LineRig r;
        r.Route(0);
        r.NewNote(0, 48);
        r.Part(0).modSwitches(0x40).partVolume(k.partVolume).envAttack(k.attack)
            .envDecay(k.decay).envRelease(k.release).envLevel(k.level);
        const VolumeTrace got = RunVolumes(r, static_cast<int32_t>(k.volumes.size()), k.gateTick);
        EXPECT_EQ(got.volumes, k.volumes) << k.name;
        EXPECT_EQ(got.keyOffTick, k.keyOffTick) << k.name;
        if (k.keyOffTick >= 0) {
            EXPECT_EQ(r.State(0).flags & line_flags::envelope, 0) << k.name << ": envelope ended";
        }
    }
}

TEST(LineMarkerEnvelopeTest, ReleaseIntervalsCountInEightBits) {
    // After the key-off request the volume falls every envRelease - 1 ticks,
    // counted in 8 bits: 2 gives every tick, 1 and 0 give 256 and 255.
    struct Case {
        uint8_t release;
        int32_t interval;
    };
    const Case cases[] = {{2, 1}, {3, 2}, {4, 3}, {1, 256}, {0, 255}, {130, 129}};
    for (const Case& k : cases) {
        LineRig r;
        r.Route(0);
        r.NewNote(0, 48);
        // Base volume 15 leaves room for three falls before the volume reaches 0, and the slow
        // decay keeps any other fall out of the trace.
        r.Part(0).modSwitches(0x40).partVolume(0).envDecay(255).envRelease(k.release);
        const int32_t gateTick = 3;
        // The third fall is due at gateTick + 3 * interval - 1, so this runs one tick beyond it.
        // Release 1 needs 3 + 768 + 1 = 772 ticks.
        const VolumeTrace got = RunVolumes(r, gateTick + 3 * k.interval + 1, gateTick);
        std::vector<int32_t> drops;  // ticks at which the volume fell
        for (size_t t = 1; t < got.volumes.size() && drops.size() < 3; ++t) {
            if (got.volumes[t] < got.volumes[t - 1]) drops.push_back(static_cast<int32_t>(t));
        }
        // The gate tick itself counts as the first tick of the first interval, hence the - 1:
        // release 2 falls at ticks 3, 4 and 5.
        const std::vector<int32_t> expected = {gateTick + k.interval - 1,
                                               gateTick + 2 * k.interval - 1,
                                               gateTick + 3 * k.interval - 1};
        EXPECT_EQ(drops, expected) << "release " << int{k.release};
    }
}

// The counterpart of the release cases: with the envelope switch off the key-off goes out in the
// gate tick, and no volume change follows.
TEST_F(LineMarkerTest, KeyOffRequestWithoutEnvelopeKeysOffAtOnce) {
    Route(0);
    NewNote(0, 48);
    Part(0).partVolume(5);
    const VolumeTrace got = RunVolumes(*this, 6, 2);
    EXPECT_EQ(got.keyOffTick, 2);
    EXPECT_EQ(got.volumes, (std::vector<int32_t>{10, 10, 10, 10, 10, 10}));
}

struct VibratoCase {
    const char* name;
    // Each step adds step * 8 to the frequency, and detune shifts the whole swing by detune * 8.
    int32_t delay, speed, depth, step, detune;
    std::vector<int32_t> offsets;  // frequency - 0x8000 after each tick
};

TEST(LineMarkerVibratoTest, Steps) {
    // With delay 0 and speed 0 the offset moves on each tick after the note: step 3 rises by 24 up
    // to 72, then falls five times to -48 before it turns again, so the first run is shorter than
    // the next. Delay 2 with speed 1 moves first at tick 4 and then every second tick. A negative
    // step swings down first.
    const VibratoCase cases[] = {
        {"delay 2, speed 1", 2, 1, 4, 3, 0,
         {0, 0, 0, 0, 24, 24, 48, 48, 72, 72, 48, 48, 24, 24, 0, 0, -24, -24, -48, -48, -24}},
        {"every tick", 0, 0, 4, 3, 0, {0, 24, 48, 72, 48, 24, 0, -24, -48, -24, 0}},
        {"with detune", 0, 0, 2, -1, 1, {8, 0, -8, 0, 8, 16, 8}},
        {"low byte and low 16 bits of the parameters", 0x100, 0x100, 0x104, 0x10003, 0,
         {0, 24, 48, 72, 48}},
        // vibOffset is 16-bit: 0x6000 + 0x6000 wraps to -0x4000.
        {"the offset wraps in 16 bits", 0, 0, 4, 0x6000, 0, {0, 0x6000 * 8, -0x4000 * 8}},
    };
    for (const VibratoCase& k : cases) {
        LineRig r;
        r.Route(0);
        r.NewNote(0, 48);
        r.Part(0).modSwitches(0x80).lfoDelay(k.delay).lfoSpeed(k.speed).lfoDepth(k.depth)
            .lfoStep(k.step).detune(k.detune);
        std::vector<int32_t> offsets;
        // Kept across ticks, since a tick without a vibrato step sends no frequency. The note
        // start in tick 0 supplies the first value.
        int32_t frequency = 0;
        for (size_t t = 0; t < k.offsets.size(); ++t) {
            for (const Command& c : r.TickOf(0)) {
                if (c.op == Op::SetFrequency) frequency = static_cast<int32_t>(c.a);
            }
            offsets.push_back(frequency - 0x8000);
        }
        EXPECT_EQ(offsets, k.offsets) << k.name;
    }
}

TEST_F(LineMarkerTest, VibratoStopsWithTheNote) {
    Route(0);
    NewNote(0, 48);
    Part(0).modSwitches(0x80).lfoSpeed(0).lfoDepth(4).lfoStep(3);
    Tick();
    EXPECT_EQ(Tick(), (Commands{SetFrequency(0, 0x8000 + 24)}));
    // The vibrato switch stays on beside the key-off request, so it is the end of the note that
    // silences the vibrato, not the switch.
    Part(0).modSwitches(0x81);
    EXPECT_EQ(Tick(), (Commands{KeyOff(0)}));
    EXPECT_EQ(Tick(), Commands{});
}

TEST_F(LineMarkerTest, VibratoAfterARestSendsNoFrequency) {
    // Envelope and vibrato: after a rest the release runs on a keyed-off
    // channel whose note code is the rest code.
    Route(0);
    NewNote(0, 48);
    // Release 3 falls every second tick, so from volume 15 the release cannot reach 0 within the
    // ten ticks below, and its flag must still be set at the end.
    Part(0).modSwitches(0xC0).partVolume(0).envRelease(3).envDecay(255)
        .lfoSpeed(0).lfoDepth(4).lfoStep(3);
    Tick();
    Tick();
    NewNote(0, 100);
    int16_t lastOffset = State(0).vibOffset;
    int32_t moves = 0;
    for (int32_t t = 0; t < 10; ++t) {
        const Commands got = Tick();
        EXPECT_TRUE(engine.OfOp(Op::SetFrequency).empty());
        for (const Command& c : got) EXPECT_NE(c.op, Op::SetFrequency) << "tick " << t;
        EXPECT_EQ(State(0).noteCode, LineMarkerDriver::kRestCode);
        // Counts the ticks in which the offset changed, which shows that the missing frequency
        // commands are held back because of the rest and not because the vibrato stopped.
        moves += State(0).vibOffset != lastOffset;
        lastOffset = State(0).vibOffset;
    }
    EXPECT_GT(moves, 5) << "the vibrato keeps stepping";
    EXPECT_NE(State(0).flags & line_flags::release, 0);
}

}  // namespace
}  // namespace winfmp::test
