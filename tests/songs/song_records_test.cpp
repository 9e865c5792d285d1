// Small songs and the host records they give at given ticks, field by field.
// The expectations are written out from what each field means to the
// drivers: note = octave x 12 + semitone, lengthCount the ticks left of the
// event (reloaded at each event, down to 1), gateCount the release point,
// noteFlags 0x40 rest / 0x80 tie / 0x02 retrigger / 0x20 portamento / 0x08
// part off / 0x04 tied into, newNote bit 15 at each new note or rest,
// partVolume an attenuation in records 3-5 and a level + 1 in 14-16, and the
// level-kind records carrying pan offset, LFO step and portamento step with
// the opposite sign.
#include <functional>
#include <map>

#include "songs/song_rig.h"

namespace winfmp::test {
namespace {

using Getter = std::function<int64_t(HostWork&, int32_t record)>;

// Maps the field names used in the table to reads of the host work area, so a case can be plain
// data. Results are widened to int64_t, which holds a negative detune as well as 0x8000. The
// record argument is not used by every getter: the second LFO's values and holdMode are read from
// record 3, and the status, volume and rhythmWork() fields belong to no part. The four cmdParam
// getters switch to highPart from record 14 up, while the other part fields go through lowPart for
// those records too.
const std::map<std::string, Getter>& Fields() {
    // Built at the first call and kept for the rest of the run, so the iterators the test takes
    // from separate calls of Fields() refer to the same map.
    static const std::map<std::string, Getter> fields = {
        {"modSwitches", [](HostWork& w, int32_t r) { return w.lowPart(r).modSwitches(); }},
        {"partVolume", [](HostWork& w, int32_t r) { return w.lowPart(r).partVolume(); }},
        {"gateCount", [](HostWork& w, int32_t r) { return w.lowPart(r).gateCount(); }},
        {"lengthCount", [](HostWork& w, int32_t r) { return w.lowPart(r).lengthCount(); }},
        {"keyOnDelay", [](HostWork& w, int32_t r) { return w.lowPart(r).keyOnDelay(); }},
        {"note", [](HostWork& w, int32_t r) { return w.lowPart(r).note(); }},
        {"noteFlags", [](HostWork& w, int32_t r) { return w.lowPart(r).noteFlags(); }},
        {"detune", [](HostWork& w, int32_t r) { return w.lowPart(r).detune(); }},
        {"portaStep", [](HostWork& w, int32_t r) { return w.lowPart(r).portaStep(); }},
        {"portaDelay", [](HostWork& w, int32_t r) { return w.lowPart(r).portaDelay(); }},
        {"portaSpeed", [](HostWork& w, int32_t r) { return w.lowPart(r).portaSpeed(); }},
        {"portaSpeedStart", [](HostWork& w, int32_t r) { return w.lowPart(r).portaSpeedStart(); }},
        {"portaTargetNote", [](HostWork& w, int32_t r) { return w.lowPart(r).portaTargetNote(); }},
        {"lfoDelay", [](HostWork& w, int32_t r) { return w.lowPart(r).lfoDelay(); }},
        {"lfoSpeed", [](HostWork& w, int32_t r) { return w.lowPart(r).lfoSpeed(); }},
        {"lfoDepth", [](HostWork& w, int32_t r) { return w.lowPart(r).lfoDepth(); }},
        {"lfoStep", [](HostWork& w, int32_t r) { return w.lowPart(r).lfoStep(); }},
        {"lfoType", [](HostWork& w, int32_t r) { return w.lowPart(r).lfoType(); }},
        {"envRelease", [](HostWork& w, int32_t r) { return w.lowPart(r).envRelease(); }},
        {"envDecay", [](HostWork& w, int32_t r) { return w.lowPart(r).envDecay(); }},
        {"envAttack", [](HostWork& w, int32_t r) { return w.lowPart(r).envAttack(); }},
        {"envLevel", [](HostWork& w, int32_t r) { return w.lowPart(r).envLevel(); }},
        {"panMode", [](HostWork& w, int32_t r) { return w.lowPart(r).panMode(); }},
        {"voice", [](HostWork& w, int32_t r) { return w.lowPart(r).voice(); }},
        {"extCommand", [](HostWork& w, int32_t r) { return w.lowPart(r).extCommand(); }},
        {"panOffset", [](HostWork& w, int32_t r) { return w.lowPart(r).panOffset(); }},
        {"newNote", [](HostWork& w, int32_t r) { return w.lowPart(r).newNote() & 0x8000; }},
        {"cmdParam1", [](HostWork& w, int32_t r) { return r >= 14 ? w.highPart(r).cmdParam1() : w.lowPart(r).cmdParam1(); }},
        {"cmdParam2", [](HostWork& w, int32_t r) { return r >= 14 ? w.highPart(r).cmdParam2() : w.lowPart(r).cmdParam2(); }},
        {"cmdParam3", [](HostWork& w, int32_t r) { return r >= 14 ? w.highPart(r).cmdParam3() : w.lowPart(r).cmdParam3(); }},
        {"cmdParam4", [](HostWork& w, int32_t r) { return r >= 14 ? w.highPart(r).cmdParam4() : w.lowPart(r).cmdParam4(); }},
        {"lfo2Delay", [](HostWork& w, int32_t) { return w.lowPart(3).lfo2Delay(); }},
        {"lfo2Speed", [](HostWork& w, int32_t) { return w.lowPart(3).lfo2Speed(); }},
        {"lfo2Depth", [](HostWork& w, int32_t) { return w.lowPart(3).lfo2Depth(); }},
        {"lfo2Step", [](HostWork& w, int32_t) { return w.lowPart(3).lfo2Step(); }},
        {"holdMode", [](HostWork& w, int32_t) { return w.lowPart(3).holdMode(); }},
        {"rhythmSampleA", [](HostWork& w, int32_t r) { return w.lowPart(r).rhythmSampleA(); }},
        {"rhythmSampleB", [](HostWork& w, int32_t r) { return w.lowPart(r).rhythmSampleB(); }},
        {"rhythmNote", [](HostWork& w, int32_t r) { return w.lowPart(r).rhythmNote(); }},
        {"rhythmPan", [](HostWork& w, int32_t r) { return w.lowPart(r).rhythmPan(); }},
        {"rhythmEnable", [](HostWork& w, int32_t r) { return w.lowPart(r).rhythmEnable(); }},
        {"pcmRoute", [](HostWork& w, int32_t r) { return w.lowPart(r).pcmRoute(); }},
        {"statusWord", [](HostWork& w, int32_t) { return w.statusWord(); }},
        {"volumeDown", [](HostWork& w, int32_t) { return w.volumeDown(); }},
        {"rhythmMaskA", [](HostWork& w, int32_t) { return w.rhythmWork().rhythmMaskA(); }},
        {"rhythmMaskB", [](HostWork& w, int32_t) { return w.rhythmWork().rhythmMaskB(); }},
        {"rhythmLengthCount", [](HostWork& w, int32_t) { return w.rhythmWork().rhythmLengthCount(); }},
        {"rhythmLevel1", [](HostWork& w, int32_t) { return w.rhythmWork().rhythmLevel(1); }},
        {"rhythmMute2", [](HostWork& w, int32_t) { return w.rhythmWork().rhythmMute(2); }},
    };
    return fields;
}

// One stop in a song: the tick to play up to and the values expected once that tick has been
// processed. A field left out is not checked.
struct At {
    // Must not decrease within a case. SongRig plays forward only, so a smaller tick after a
    // larger one would read the state of the larger one.
    int32_t tick;
    // Each name has to be a key of Fields(), spelled exactly, since the compiler cannot check it.
    std::vector<std::pair<std::string, int64_t>> fields;
};

// One song, one record to look at and the stops to make. The same song may appear in several cases
// when different records are of interest, as with the volume 12 cases.
struct Case {
    // Put into the trace of each failure, as the loop over the table gives no other hint of which
    // case was running.
    const char* what;
    const char* song;
    int32_t record;  // part A = 0 ... Q = 16 (rhythm fields ignore it)
    // newNote is cleared only after a listed tick, so a case that expects it to be 0 also has to
    // list the earlier tick at which the bit was set.
    std::vector<At> ticks;
};

// A quarter is 48 ticks. o3 _2 c8. gives note 3 x 12 + 0 + 2 = 38 for 24 + 12 = 36 ticks; >d+16
// then gives 48 + 3 + 2 = 53 for 12 ticks. c1. is 288 ticks, sent as 255 + 33. c1^1 is 384, sent
// as 129 + 255: its gateCount of 256 is above any lengthCount, so the release is due as soon as
// the last event begins. Wide numbers are split high byte first: 4660 is 0x1234, giving 0x12 and
// 0x34, and 70000 is 0x00011170, giving 0, 0x01, 0x11 and 0x70.
const Case kCases[] = {
    {"a quarter note counts down and the part ends after it", "A o4 l4 c", 0,
     {{0, {{"note", 48}, {"lengthCount", 48}, {"gateCount", 0}, {"noteFlags", 0}, {"newNote", 0x8000}}},
      {1, {{"lengthCount", 47}, {"newNote", 0}}},
      {47, {{"lengthCount", 1}, {"noteFlags", 0}}},
      {48, {{"noteFlags", 0x08}, {"lengthCount", 0}, {"gateCount", 1}}}}},
    {"octave, transpose and a dotted eighth", "A o3 _2 c8. >d+16", 0,
     {{0, {{"note", 38}, {"lengthCount", 36}}}, {36, {{"note", 53}, {"lengthCount", 12}, {"newNote", 0x8000}}}}},
    {"a rest, then a note", "A r8 c8", 0,
     {{0, {{"note", 255}, {"noteFlags", 0x40}, {"newNote", 0x8000}, {"lengthCount", 24}}},
      {24, {{"note", 48}, {"noteFlags", 0}, {"newNote", 0x8000}}}}},
    {"a tie: the next event is tied into and starts no new note", "A c8& d8", 0,
     {{0, {{"noteFlags", 0x80}, {"gateCount", 0}}}, {24, {{"note", 50}, {"noteFlags", 0x04}, {"newNote", 0}}}}},
    {"retrigger: the event after a tied note starts afresh", "A %retrigger c8& d8", 0,
     {{0, {{"noteFlags", 0x82}}}, {24, {{"note", 50}, {"noteFlags", 0}, {"newNote", 0x8000}}}}},
    {"a note longer than 255 ticks goes as tied events", "A q4 c1.", 0,
     {{0, {{"lengthCount", 255}, {"noteFlags", 0x80}, {"gateCount", 0}}},
      {255, {{"lengthCount", 33}, {"noteFlags", 0x04}, {"newNote", 0}, {"gateCount", 5}}}}},
    // The drivers release once lengthCount falls below gateCount: q3 sounds
    // 21 of the eighth's 24 ticks, Q6 36 of the quarter's 48.
    {"gate in ticks and in eighths", "A q3 c8 Q6 c4", 0,
     {{0, {{"gateCount", 4}}}, {24, {{"gateCount", 13}}}}},
    {"a gate earlier than the last 255 ticks: the last event holds it", "A Q2 c1^1", 0,
     {{0, {{"lengthCount", 129}, {"noteFlags", 0x80}, {"gateCount", 0}}},
      {129, {{"lengthCount", 255}, {"noteFlags", 0x04}, {"gateCount", 256}}}}},
    {"part D: volume as an attenuation, pan by position", "D v10 p3 c4", 3,
     {{0, {{"partVolume", 5}, {"panMode", 5}, {"panOffset", -2}}}}},
    {"part O: volume as level + 1, pan offset reversed", "O v10 px-2 c4", 14,
     {{0, {{"partVolume", 11}, {"panMode", 2}, {"panOffset", 2}}}}},
    {"part G: volume as the level", "G v10 c4", 6, {{0, {{"partVolume", 10}}}}},
    {"volume 12 before any v, in each record's kind", "D c4\nO c4\nG c4", 3, {{0, {{"partVolume", 3}}}}},
    {"volume 12 before any v, level kind", "D c4\nO c4\nG c4", 14, {{0, {{"partVolume", 13}}}}},
    {"volume 12 before any v, SSG", "D c4\nO c4\nG c4", 6, {{0, {{"partVolume", 12}}}}},
    {"voice and detune", "O @7 D-5 c4", 14, {{0, {{"voice", 7}, {"detune", -5}}}}},
    {"first LFO", "D M2,1,4,3,1 c4", 3,
     {{0, {{"lfoDelay", 2}, {"lfoSpeed", 1}, {"lfoDepth", 4}, {"lfoStep", 3}, {"lfoType", 1}, {"modSwitches", 0x80}}}}},
    {"first LFO on a level-kind record: step reversed; switched off", "O M2,1,4,3 M- c4", 14,
     {{0, {{"lfoStep", -3}, {"modSwitches", 0}}}}},
    {"second LFO from part D", "D N1,2,6,5 c4", 3,
     {{0, {{"lfo2Delay", 1}, {"lfo2Speed", 2}, {"lfo2Depth", 6}, {"lfo2Step", 5}, {"modSwitches", 0x20}}}}},
    {"second LFO switched on elsewhere", "E N+ c4", 4, {{0, {{"modSwitches", 0x20}}}}},
    {"portamento", "D P2,3,1 {c g}4", 3,
     {{0, {{"note", 48}, {"portaTargetNote", 55}, {"noteFlags", 0x20}, {"portaStep", 2}, {"portaDelay", 3},
           {"portaSpeed", 1}, {"portaSpeedStart", 1}}}}},
    {"portamento on a level-kind record", "O P2,3,1,4 {c < g}4", 14,
     {{0, {{"portaStep", -2}, {"portaSpeedStart", 4}, {"portaTargetNote", 43}}}}},
    {"software envelope", "D E2,-3,4,5 c4", 3,
     {{0, {{"envAttack", 2}, {"envLevel", -3}, {"envDecay", 4}, {"envRelease", 5}, {"modSwitches", 0x40}}}}},
    {"key-on delay counts down", "D k2 c4", 3,
     {{0, {{"keyOnDelay", 2}}}, {1, {{"keyOnDelay", 1}}}, {2, {{"keyOnDelay", 0}}}, {3, {{"keyOnDelay", 0}}}}},
    {"16-bit loop points, records 3-5", "D %loop 4660,86 c4", 3,
     {{0, {{"extCommand", 0}, {"cmdParam1", 0x12}, {"cmdParam2", 0x34}, {"cmdParam3", 0x00}, {"cmdParam4", 0x56},
           {"modSwitches", 0x10}}}}},
    {"16-bit loop points, records 14-16", "P %loop 65535,65535 c4", 15,
     {{0, {{"cmdParam1", 0xFF}, {"cmdParam2", 0xFF}, {"cmdParam3", 0xFF}, {"cmdParam4", 0xFF}}}}},
    {"32-bit loop start", "O %loopstart 305419896 c4", 14,
     {{0, {{"extCommand", 1}, {"cmdParam1", 0x12}, {"cmdParam2", 0x34}, {"cmdParam3", 0x56}, {"cmdParam4", 0x78}}}}},
    {"32-bit loop end", "D %loopend 70000 c4", 3,
     {{0, {{"extCommand", 2}, {"cmdParam1", 0}, {"cmdParam2", 0x01}, {"cmdParam3", 0x11}, {"cmdParam4", 0x70}}}}},
    {"source rate", "D %rate 16000 c4", 3, {{0, {{"extCommand", 3}, {"cmdParam2", 0x3E}, {"cmdParam3", 0x80}}}}},
    {"part off and on again", "D %off c4 %on c4", 3, {{0, {{"noteFlags", 0x08}}}, {48, {{"noteFlags", 0}}}}},
    {"key-on suppressed", "D %suppress 1 c4", 3, {{0, {{"modSwitches", 0x01}}}}},
    {"routed to PCM, hold mode", "D %route 255 %hold 1 c4", 3, {{0, {{"pcmRoute", 255}, {"holdMode", 0x80}}}}},
    {"rhythm on PCM, from part E", "E %rhythm 3,4,50,-2 %rhythmon 1 r4", 4,
     {{0, {{"rhythmSampleA", 3}, {"rhythmSampleB", 4}, {"rhythmNote", 50}, {"rhythmPan", -2}, {"rhythmEnable", 1}}}}},
    {"global volume reduction, playing status", "A V3 c4", 0, {{0, {{"volumeDown", 3}, {"statusWord", 0}}}}},
    {"repeat with a break: c d e c d f", "A l4 [c d : e]2 f", 0,
     {{0, {{"note", 48}}}, {48, {{"note", 50}}}, {96, {{"note", 52}}}, {144, {{"note", 48}}}, {192, {{"note", 50}}},
      {240, {{"note", 53}}}}},
    {"loop point: the part goes round", "A c4 L d4 e4", 0,
     {{96, {{"note", 52}}}, {144, {{"note", 50}, {"newNote", 0x8000}}}, {192, {{"note", 52}}}}},
    {"rhythm events: masks and length", "R bh8 s8", 0,
     {{0, {{"rhythmMaskA", 0x09}, {"rhythmMaskB", 0x3F}, {"rhythmLengthCount", 24}}},
      {23, {{"rhythmLengthCount", 1}}},
      {24, {{"rhythmMaskA", 0x02}, {"rhythmLengthCount", 24}}}}},
    {"rhythm levels, sample B, mutes and the enable mask", "R %level 1,9 %sampleb 1,1 %mute 2,1 %enable 7 s4", 0,
     {{0, {{"rhythmLevel1", 0x19}, {"rhythmMute2", 1}, {"rhythmMaskB", 7}}}}},
};

// Runs the table: each song is played from stop to stop, and at each stop the listed fields are
// compared. A wrong value is reported and the run goes on, so one pass shows every mismatch up to
// an unknown field name.
TEST(SongRecordsTest, FieldsAtTicks) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // A new rig for each case starts from a zeroed work area, so nothing set by an earlier
        // song can satisfy a later expectation.
        SongRig rig(c.song);
        for (const At& at : c.ticks) {
            // Ticks count from 0, so TickTo(0) processes one tick, the one that starts the first
            // event. It fails if the song stops before the requested tick.
            rig.TickTo(at.tick);
            // A named view is needed because the getters take HostWork by non-const reference,
            // which a temporary cannot bind to.
            HostWork w = rig.View();
            for (const auto& [name, value] : at.fields) {
                const auto field = Fields().find(name);
                // Has to be fatal: the next line dereferences the iterator. A misspelled name
                // therefore ends the whole test, including the cases after it.
                ASSERT_NE(field, Fields().end()) << name;
                EXPECT_EQ(field->second(w, c.record), value) << name << " at tick " << at.tick;
            }
            // Comes after the reads, since clearing bit 15 first would hide the new note of this
            // very tick. Without it the bit of an earlier note would still be set at the next
            // stop, and the tie cases could not show that no new note began.
            rig.AcknowledgeNewNotes();
        }
    }
}

// The song's loop count is that of the looping part that has gone round the fewest times. Part C
// has no L and simply ends, and it must not hold the count at 0.
TEST(SongRecordsTest, LoopCountFollowsTheSlowestLoopingPart) {
    // A loops every 2 quarters after the first, B every 3: B's first loop
    // (at tick 192) is the song's.
    SongRig rig("A c4 L d4 e4\nB c4 L d4 e4 f4\nC c4");
    // The last tick before A goes round: its first quarter takes 48 ticks and its loop 96, so it
    // is back at L at tick 144.
    rig.TickTo(143);
    EXPECT_EQ(rig.Sequencer().LoopCount(), 0);
    rig.TickTo(144);
    EXPECT_EQ(rig.Sequencer().LoopCount(), 0) << "A went round, B not yet";
    // B's loop is 3 x 48 = 144 ticks long, so it first returns to L at 48 + 144 = 192.
    rig.TickTo(192);
    EXPECT_EQ(rig.Sequencer().LoopCount(), 1);
    // B's second return, 192 + 144. A has gone round three times by now, at 144, 240 and 336, but
    // the count follows B and is 2.
    rig.TickTo(336);
    EXPECT_EQ(rig.Sequencer().LoopCount(), 2);
}

// After Stop the status word has bit 15 set, no further tick is processed however many frames are
// asked for, and the rendered frames are silent.
TEST(SongRecordsTest, StopMarksTheStatusAndEndsTheTicks) {
    SongRig rig("A c4");
    // Tick 3 lies well inside the 48 ticks of the note, so it is Stop that ends the song here and
    // not its own end.
    rig.TickTo(3);
    rig.Sequencer().Stop(rig.Work());
    // Masked, so that other bits of the status word do not matter to the test.
    EXPECT_EQ(rig.View().statusWord() & 0x8000u, 0x8000u);
    // Taken after Stop, so the comparison below covers the frames that follow and nothing before
    // them.
    const int32_t counter = rig.View().tickCounter();
    // At 44100 frames and 96 ticks per second a tick comes about every 459 frames, so 5000 frames
    // would hold at least ten ticks if the song were still running.
    for (int i = 0; i < 5000; ++i) EXPECT_FALSE(rig.Sequencer().AdvanceFrame(rig.Work()));
    EXPECT_EQ(rig.View().tickCounter(), counter);
    const StereoFrame16 f = rig.Sequencer().RenderFrame();
    EXPECT_EQ(f.left, 0);
    EXPECT_EQ(f.right, 0);
}

// Fadeout works through volumeDown, raising it by one at each step up to 16, and the last step
// also stops the song. The song loops, so it cannot end by itself before the fade does.
TEST(SongRecordsTest, FadeoutRaisesTheReductionToSilenceThenStops) {
    // 96 ticks per second: a fade of 1600 ms is 16 steps of 9 ticks.
    SongRig rig("A L c1");
    // Processes the starting tick before the fade is asked for, so the steps below fall on
    // multiples of 9. In exact terms 1600 ms are 153.6 ticks, or 9.6 for each of the 16 steps, of
    // which the whole 9 count.
    rig.TickTo(0);
    rig.Sequencer().Fadeout(1600);
    rig.TickTo(9);
    EXPECT_EQ(rig.View().volumeDown(), 1);
    // Tick 135, one step before the end: the reduction is already 15, yet the status must still
    // say playing.
    rig.TickTo(9 * 15);
    EXPECT_EQ(rig.View().volumeDown(), 15);
    EXPECT_EQ(rig.View().statusWord() & 0x8000u, 0u);
    // The song stops within tick 144 itself. That tick still counts as processed, so TickTo
    // succeeds although the sequencer is no longer playing afterwards.
    rig.TickTo(9 * 16);
    EXPECT_EQ(rig.View().volumeDown(), 16);
    EXPECT_EQ(rig.View().statusWord() & 0x8000u, 0x8000u) << "the fade's end stops the song";
}

}  // namespace
}  // namespace winfmp::test
