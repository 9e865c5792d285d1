// TARQ driver: the rhythm part on PCM channel 6, with instruments set up by
// records 4 (even instruments) and 5 (odd instruments).
#include "pcm/pcm_engine.h"
#include "tarq_harness.h"

namespace winfmp::test {
namespace {

// Records 4 and 5 playing, rhythm enabled by record 4, and one rhythm event
// waiting (rhythmLengthCount 10).
void SetUpRhythm(TarqRig& r) {
    // The two records differ in samples, note and pan, so the commands sent show which record an
    // instrument was taken from. Note 48 gives frequency 0x8000 and note 60, an octave up, gives
    // 0x10000.
    r.Start(4, 48);
    r.image.low(4).rhythmEnable(1).rhythmSampleA(10).rhythmSampleB(11).rhythmNote(48).rhythmPan(0);
    r.Start(5, 48);
    r.image.low(5).rhythmSampleA(20).rhythmSampleB(21).rhythmNote(60).rhythmPan(-3);
    // An event is a tick whose count is not below the count of the tick before, so 10 on a fresh
    // driver triggers one.
    r.image.rhythm().rhythmLengthCount(10);
}

struct RhythmCase {
    const char* name;
    // An instrument is a candidate when its bit is set in both masks, and the lowest unmuted
    // candidate plays. For example 0x38 & 0x0F = 0x08 leaves instrument 3 alone, while 0x05 & 0x3F
    // = 0x05 offers 0 and then 2.
    uint32_t maskA, maskB;
    int32_t mutedUpTo;  // instruments 0 .. mutedUpTo - 1 muted
    // The low four bits are the volume: 0x18 plays at 8 and 0x1F at 15.
    uint8_t level[6];
    // Subtracted from the level before the volume is sent, so level 3 with 1 here gives 2.
    uint8_t volumeDown;
    Commands expected;  // channel 6, first tick
};

// With no instrument to play, an event still sends record 4's frequency and instrument 0's volume,
// and leaves out just the key-on. Samples A and B alternate within a record: instruments 0 and 1
// take A, 2 and 3 take B.
TEST(TarqRhythmTest, InstrumentChoiceAndVolume) {
    const RhythmCase cases[] = {
        {"first candidate: instrument 0, record 4", 0x05, 0x3F, 0, {0x0C, 0, 0, 0, 0, 0}, 0,
         {SetFrequency(6, 0x8000), KeyOn(6, 0, 10), SetVolume(6, 12)}},
        {"instrument 0 muted: instrument 2, sample B", 0x05, 0x3F, 1, {0x0C, 0, 0x18, 0, 0, 0}, 0,
         {SetFrequency(6, 0x8000), KeyOn(6, 0, 11), SetVolume(6, 8)}},
        {"odd instrument: record 5's pan, note and sample", 0x02, 0x3F, 0, {0, 0x07, 0, 0, 0, 0}, 0,
         {SetPan(6, 2), SetFrequency(6, 0x10000), KeyOn(6, 0, 20), SetVolume(6, 7)}},
        {"instrument 3, sample B", 0x38, 0x0F, 0, {0, 0, 0, 0x1F, 0, 0}, 0,
         {SetPan(6, 2), SetFrequency(6, 0x10000), KeyOn(6, 0, 21), SetVolume(6, 15)}},
        {"a bit in one mask only: no key-on", 0x01, 0x02, 0, {0x0C, 0, 0, 0, 0, 0}, 0,
         {SetFrequency(6, 0x8000), SetVolume(6, 12)}},
        {"bits above 5 are no instruments", 0xC0, 0xFF, 0, {0x0C, 0, 0, 0, 0, 0}, 0,
         {SetFrequency(6, 0x8000), SetVolume(6, 12)}},
        {"every candidate muted", 0x3F, 0x3F, 6, {0x0C, 0, 0, 0, 0, 0}, 0,
         {SetFrequency(6, 0x8000), SetVolume(6, 12)}},
        {"volume not above volumeDown: none sent", 0x01, 0x01, 0, {0x03, 0, 0, 0, 0, 0}, 3,
         {SetFrequency(6, 0x8000), KeyOn(6, 0, 10)}},
        {"volume above volumeDown", 0x01, 0x01, 0, {0x03, 0, 0, 0, 0, 0}, 1,
         {SetFrequency(6, 0x8000), KeyOn(6, 0, 10), SetVolume(6, 2)}},
    };
    for (const RhythmCase& k : cases) {
        // A fresh rig for each case keeps the expected commands those of a first tick, since later
        // ticks leave out a volume that has not changed.
        TarqRig r;
        SetUpRhythm(r);
        r.image.volumeDown(k.volumeDown);
        RhythmImage rhythm = r.image.rhythm();
        rhythm.rhythmMaskA(k.maskA).rhythmMaskB(k.maskB);
        for (int32_t i = 0; i < 6; ++i) {
            rhythm.rhythmLevel(i, k.level[i]).rhythmMute(i, i < k.mutedUpTo ? 1 : 0);
        }
        EXPECT_EQ(r.TickOf(6), k.expected) << k.name;
        // Bit 6 is the rhythm channel. It is set whenever rhythm is enabled, even in the cases
        // without a key-on.
        EXPECT_EQ(r.Shared().activeMask, 0x7F) << k.name;
    }
}

// The rhythm channel's volume in a real engine, tick by tick: it agrees with
// rhythmVolumeSent from the reset on, whatever level the channel held before,
// and a rhythm brought to 0 or below by volumeDown (a fade) is silent.
TEST(TarqRhythmTest, EngineVolumeFollowsTheRecord) {
    struct Step {
        uint8_t level;       // rhythmLevel of instrument 0 at this tick's event
        uint8_t volumeDown;
        // The level minus volumeDown, held at 0: level 5 with volumeDown 9 would be -4 and gives
        // 0.
        int32_t volume;      // channel 6's volume in the engine after the tick
    };
    struct Case {
        const char* name;
        int32_t earlierLevel;  // channel 6's volume before the reset
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"level 0 on a freshly reset engine", 8, {{0, 0, 0}, {0, 0, 0}}},
        {"level 0 after a song left 13", 13, {{0, 0, 0}}},
        {"a level at volumeDown from the start", 8, {{3, 3, 0}, {3, 3, 0}}},
        {"a fade past the level", 13,
         {{5, 0, 5}, {5, 2, 3}, {5, 4, 1}, {5, 5, 0}, {5, 9, 0}, {5, 255, 0}}},
        {"the fade withdrawn: the level returns", 8, {{5, 6, 0}, {5, 1, 4}, {5, 0, 5}}},
        {"an instrument of level 0 after a loud one", 8, {{9, 0, 9}, {0, 0, 0}}},
        {"an audible level is sent", 13, {{12, 0, 12}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TarqRig r;
        PcmEngine pcm;
        // The old volume must be in the engine before the reset. The driver skips a volume equal
        // to rhythmVolumeSent, so if the two disagreed after the reset, a first level of 0 could
        // go unsent and the channel would stay at 13.
        pcm.SetVolume(6, k.earlierLevel);
        r.driver.Reset(pcm);
        EXPECT_EQ(pcm.Channel(6).volume, r.Shared().rhythmVolumeSent) << "after the reset";
        SetUpRhythm(r);
        r.image.rhythm().rhythmMaskA(0x01).rhythmMaskB(0x01);
        for (size_t t = 0; t < k.steps.size(); ++t) {
            const Step& step = k.steps[t];
            // rhythmLengthCount stays 10: every tick is a rhythm event.
            r.image.rhythm().rhythmLevel(0, step.level);
            r.image.volumeDown(step.volumeDown);
            HostWork work = r.image.View();
            // The driver is ticked directly because the volume has to reach this real engine; the
            // rig's own engine is the one whose commands are compared elsewhere.
            r.driver.Tick(work, pcm);
            r.Advance();
            EXPECT_EQ(pcm.Channel(6).volume, step.volume) << "tick " << t;
            EXPECT_EQ(pcm.Channel(6).volume, r.Shared().rhythmVolumeSent) << "tick " << t;
        }
    }
}

TEST(TarqRhythmTest, PanIsCentredAndClamped) {
    struct Case {
        int8_t pan;
        // The pan plus 5, limited to 1 to 9: -3 gives 2, 7 gives 12 and so 9, -9 gives -4 and so
        // 1. Pan 0 sends nothing on this first tick.
        int32_t sent;  // -1: none
    };
    const Case cases[] = {
        {-3, 2}, {-9, 1}, {-4, 1}, {4, 9}, {7, 9}, {3, 8}, {0, -1},
        {123, 1},   // 123 + 5 wraps to -128 in 8 bits
        {-128, 1},
    };
    for (const Case& k : cases) {
        TarqRig r;
        SetUpRhythm(r);
        r.image.low(5).rhythmPan(k.pan);
        // Bit 1 in both masks picks instrument 1, an odd one, so the pan under test is read from
        // record 5.
        r.image.rhythm().rhythmMaskA(0x02).rhythmMaskB(0x02).rhythmLevel(1, 0x05);
        HostWork work = r.image.View();
        r.driver.Tick(work, r.engine);
        const Commands expected = k.sent < 0 ? Commands{} : Commands{SetPan(6, k.sent)};
        // The int conversion makes the message show a number; an int8_t would print as a
        // character.
        EXPECT_EQ(r.engine.Of(6, Op::SetPan), expected) << "pan " << int{k.pan};
    }
}

TEST(TarqRhythmTest, EnableFromRecordsFourAndFive) {
    struct Case {
        int32_t record;
        // Enabled means a result other than zero, whatever its sign. For record 4, 0x101 & 0x0F =
        // 1 enables and 0x10 & 0x0F = 0 does not. For record 5, 16 % 15 = 1 and -1 % 15 = -1
        // enable, 30 % 15 = 0 does not.
        int32_t value;
        bool enabled;
    };
    const Case cases[] = {
        {4, 1, true},   {4, 0x0F, true}, {4, 0x10, false},  // record 4: low four bits
        {4, 0x101, true}, {4, 0x100, false},
        {5, 1, true},   {5, 15, false},  {5, 16, true},      // record 5: remainder by 15
        {5, 30, false}, {5, -1, true},   {5, -15, false},
        {5, 0x10, true},
    };
    for (const Case& k : cases) {
        TarqRig r;
        // Only the record under test is started, so the other one cannot supply the enable.
        r.Start(k.record, 48);
        r.image.low(k.record).rhythmEnable(k.value);
        r.Tick();
        EXPECT_EQ(r.Shared().rhythmEnabled != 0, k.enabled)
            << "record " << k.record << " value " << k.value;
        EXPECT_EQ(r.Shared().activeMask, k.enabled ? 0x7F : 0x3F);
    }
}

using TarqRhythmSequenceTest = TarqHarness;

// The steps share one driver and depend on their order: each expectation rests on the count and
// the volume left by the tick before.
TEST_F(TarqRhythmSequenceTest, EventsAndTicksBetweenThem) {
    SetUpRhythm(*this);
    image.rhythm().rhythmMaskA(0x01).rhythmMaskB(0x01).rhythmLevel(0, 0x09);
    EXPECT_EQ(TickOf(6), (Commands{SetFrequency(6, 0x8000), KeyOn(6, 0, 10), SetVolume(6, 9)}));
    image.rhythm().rhythmLengthCount(9);
    EXPECT_EQ(TickOf(6), Commands{}) << "no event";
    image.volumeDown(4);
    image.rhythm().rhythmLengthCount(8);
    EXPECT_EQ(TickOf(6), (Commands{SetVolume(6, 5)})) << "the volume follows volumeDown every tick";
    // 12 after 8 is a rise and so an event. The volume is still 9 - 4 = 5, which was sent last
    // tick.
    image.rhythm().rhythmLengthCount(12);
    // A new event: the frequency always, the same volume not again; never a key-off.
    EXPECT_EQ(TickOf(6), (Commands{SetFrequency(6, 0x8000), KeyOn(6, 0, 10)}));
    // An unchanged count is an event too, and the empty mask takes away its key-on.
    image.rhythm().rhythmLengthCount(12).rhythmMaskA(0);
    EXPECT_EQ(TickOf(6), (Commands{SetFrequency(6, 0x8000)}));
    // volumeDown equal to the rhythm volume: the rhythm is silenced.
    image.volumeDown(9);
    image.rhythm().rhythmLengthCount(11);
    EXPECT_EQ(TickOf(6), (Commands{SetVolume(6, 0)}));
    image.volumeDown(12);
    image.rhythm().rhythmLengthCount(10);
    EXPECT_EQ(TickOf(6), Commands{}) << "0 is not sent again";
    // 9 - 8 = 1 brings the volume back although 9 after 10 is no event.
    image.volumeDown(8);
    image.rhythm().rhythmLengthCount(9);
    EXPECT_EQ(TickOf(6), (Commands{SetVolume(6, 1)}));
}

TEST_F(TarqRhythmSequenceTest, DisabledRhythmSendsNothing) {
    SetUpRhythm(*this);
    image.low(4).rhythmEnable(0);
    // Without the disable, these values would play instrument 0 at volume 15.
    image.rhythm().rhythmMaskA(0x3F).rhythmMaskB(0x3F).rhythmLevel(0, 0x0F);
    EXPECT_EQ(TickOf(6), Commands{});
    // The count is recorded even while rhythm is off.
    EXPECT_EQ(Shared().rhythmPrevLength, 10);
    EXPECT_EQ(Shared().activeMask, 0x3F);
}

TEST_F(TarqRhythmSequenceTest, RhythmNotePastTheTablePlaysTheTopNote) {
    SetUpRhythm(*this);
    image.low(4).rhythmNote(255);
    image.rhythm().rhythmMaskA(0x01).rhythmMaskB(0x01).rhythmLevel(0, 0x01);
    // 0x78D00 is about 15.1 times the 0x8000 of note 48, which is 47 semitones higher.
    EXPECT_EQ(TickOf(6), (Commands{SetFrequency(6, 0x78D00), KeyOn(6, 0, 10), SetVolume(6, 1)}));
}

}  // namespace
}  // namespace winfmp::test
