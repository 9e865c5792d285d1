// What docs/song-language.md promises, checked as a reader of it would:
// each row is a song written from the document, played by the substitute
// host's sequencer with the driver it asks for reacting after every host
// tick (as the wrapper does), and the engine commands one channel gets, with
// the tick at which each came (tick 0 is the song's first tick, -1 the start
// before it).
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "songs/song_driver_rig.h"

namespace winfmp::test {
namespace {

using Sent = std::vector<std::pair<int32_t, int64_t>>;  // (tick, value)

// One promise of the document: a song, the channel and operation to watch, and the commands
// expected there. Every other command the driver sends is ignored, so a row fails only over the
// operation it names.
struct Promise {
    const char* what;
    const char* song;
    // The number depends on the driver the song asks for: part D is channel 3 under TARQ but
    // channel 0 under line markers, and TARQ's rhythm part is channel 6.
    int32_t channel;
    Op op;
    // An empty list means that no such command may come at all from tick 0 to last; a filled one
    // is compared with as many commands as it holds.
    Sent sent;  // the first commands of op on channel from tick 0 on (value:
                // the sample for KeyOn, the start for SetLoop, else the one argument)
    int32_t last = 100;  // ticks played
    // Needed where the promise is that nothing more follows. With "M-" the first frequency would
    // match even if the vibrato went on, so the row must look at every command up to tick 47, the
    // last tick of its quarter note.
    bool exact = false;  // sent is every such command up to last, not the first ones
    // SetLoop carries start and end in one command; without this flag only the start is compared.
    // KeyOn rows take the second argument anyway.
    bool second = false;  // the value is the second argument (SetLoop's end)
};

// Ticks follow from the lengths: in "Q4 c4 c4" each note sounds 4/8 of 48 ticks, so the key-offs
// come at 24 and 48 + 24 = 72. With "q20 c4" the gate ends at 48 - 20 = 28; the release starts 3
// ticks later on TARQ, at 31, and 5 later on line markers, at 33. Pitch offsets are steps times
// the detune unit at octave 4: step 3 of M gives 3 x 65 = 195 on TARQ and 3 x 8 = 24 on line
// markers. Where no volume is written the rows expect 12.
const Promise kPromises[] = {
    // Lengths and gates, TARQ parts O-Q (channels 0-2) and D-F (3-5).
    {"a quarter note is 48 ticks", "#driver tarq\nO c4 c8 c", 0, Op::KeyOn, {{0, 0}, {48, 0}, {72, 0}}},
    {"Q4: a quarter sounds 24 ticks", "#driver tarq\nO Q4 c4 c4", 0, Op::KeyOff, {{24, 0}, {72, 0}}},
    {"q12: released 12 ticks before its end", "#driver tarq\nO q12 c4 r4 c8", 0, Op::KeyOff, {{36, 0}, {108, 0}}, 120},
    {"k3: each note keys on 3 ticks after it starts", "#driver tarq\nO k3 c4 c4", 0, Op::KeyOn, {{3, 0}, {51, 0}}},
    {"k3 on part D", "#driver tarq\nD %route 255 k3 c4 c4", 3, Op::KeyOn, {{3, 0}, {51, 0}}},
    {"@5: the sample", "#driver tarq\nO @5 c4", 0, Op::KeyOn, {{0, 5}}},
    {"&: a tie keys on once, the pitch moves", "#driver tarq\nO c4&d4", 0, Op::KeyOn, {{0, 0}}},
    {"&: the tied note's pitch", "#driver tarq\nO c4&d4", 0, Op::SetFrequency, {{0, 0x8000}, {48, 0x8FB0}}},
    {"o4c plays at the source rate, o5c twice as fast", "#driver tarq\nO c4 >c4", 0, Op::SetFrequency,
     {{0, 0x8000}, {48, 0x10000}}},
    {"D1: detune of one unit at octave 4", "#driver tarq\nO D1 c4", 0, Op::SetFrequency, {{0, 0x8000 + 65}}},
    {"c4. is 72 ticks, c4^16 60", "#driver tarq\nO c4. c4^16 c", 0, Op::KeyOn, {{0, 0}, {72, 0}, {132, 0}}, 140},
    {"c+ and _2", "#driver tarq\nO c+4 _2 c4", 0, Op::SetFrequency, {{0, 0x87A0}, {48, 0x8FB0}}},
    {"L: the part goes on from its loop point", "#driver tarq\nO c4 L d4", 0, Op::KeyOn,
     {{0, 0}, {48, 0}, {96, 0}, {144, 0}}, 150},
    {"[ : ]2: the last time round stops at ':'", "#driver tarq\nO [c4 : d4]2 e4", 0, Op::SetFrequency,
     {{0, 0x8000}, {48, 0x8FB0}, {96, 0x8000}, {144, 0xA140}}, 150},
    {"%retrigger: the event after a tie starts afresh", "#driver tarq\nO %retrigger c4& d4", 0, Op::KeyOn,
     {{0, 0}, {48, 0}}},
    // Volume: v, V, #volumedown, one level a unit; pan.
    {"v9", "#driver tarq\nO v9 c4", 0, Op::SetVolume, {{0, 9}}},
    {"V3: three levels less", "#driver tarq\nO v12 V3 c4", 0, Op::SetVolume, {{0, 9}}},
    {"#volumedown 2 on part D", "#driver tarq\n#volumedown 2\nD %route 255 v12 c4", 3, Op::SetVolume, {{0, 10}}},
    {"V15 silences a part at 12 (nothing above 0 is sent)", "#driver tarq\nO v12 V15 c4", 0, Op::SetVolume, {}},
    {"p3", "#driver tarq\nO p3 c4", 0, Op::SetPan, {{0, 3}}},
    {"px-2 pans left in part O", "#driver tarq\nO px-2 c4", 0, Op::SetPan, {{0, 3}}},
    {"px-2 pans left in part D", "#driver tarq\nD %route 255 px-2 c4", 3, Op::SetPan, {{0, 3}}},
    // Envelope: attack ticks, then the level change, then one level a stage.
    {"E2,2,4,6 on TARQ: jump at 2, first decay 3 ticks later, then every 4", "#driver tarq\nO E2,2,4,6 c1", 0,
     Op::SetVolume, {{0, 12}, {2, 14}, {5, 13}, {9, 12}, {13, 11}}},
    {"E0,0,0,6 on TARQ: no decay; release 3 ticks after the gate, then every 6", "#driver tarq\nO v3 E0,0,0,6 q20 c4",
     0, Op::SetVolume, {{0, 3}, {31, 2}, {37, 1}, {43, 0}}},
    // LFO and portamento: the delay in ticks, then a step every speed ticks.
    {"M2,1,4,3: first step at the delay, then every tick, 2 up then 4 each way", "#driver tarq\nO M2,1,4,3 c2", 0,
     Op::SetFrequency, {{0, 0x8000}, {2, 0x8000 + 195}, {3, 0x8000 + 390}, {4, 0x8000 + 195}, {5, 0x8000}}},
    {"M-: the vibrato off", "#driver tarq\nO M0,1,4,3 M- c4", 0, Op::SetFrequency, {{0, 0x8000}}, 47, true},
    {"E-: the envelope off", "#driver tarq\nO E2,2,4,6 E- c4", 0, Op::SetVolume, {{0, 12}}, 47, true},
    {"N on part D: timed as M", "#driver tarq\nD %route 255 N2,1,4,3 c2", 3, Op::SetFrequency,
     {{0, 0x8000}, {2, 0x8000 + 195}, {3, 0x8000 + 390}}},
    {"N+ on part O: D's parameters from O's next note on, the other way round",
     "#driver tarq\nD %route 255 N2,1,4,3 c1\nO N+ c2 c2", 0, Op::SetFrequency,
     {{0, 0x8000}, {98, 0x8000 - 195}, {99, 0x8000 - 390}}, 120},
    {"M0,2,4,3: speed 2", "#driver tarq\nO M0,2,4,3 c2", 0, Op::SetFrequency,
     {{0, 0x8000 + 195}, {2, 0x8000 + 390}, {4, 0x8000 + 195}}},
    {"P2,3,2: first stage after delay + first, then every 2", "#driver tarq\nO P2,3,2 {c >c}2", 0, Op::SetFrequency,
     {{0, 0x8000}, {5, 0x8000 + 130}, {7, 0x8000 + 260}}},
    {"{c d}: the portamento ends on d", "#driver tarq\nO P127,0,1 {c d}4 r4", 0, Op::SetFrequency,
     {{0, 0x8000}, {1, 0x8FB0}}},
    // Extended commands.
    {"%loop 200,1800", "#driver tarq\nD %route 255 %loop 200,1800 c4", 3, Op::SetLoop, {{0, 200}}},
    {"%loopstart 70000", "#driver tarq\nD %route 255 %loopstart 70000 c4", 3, Op::SetLoop, {{0, 70000}}},
    {"%loopend 9000", "#driver tarq\nD %route 255 %loopend 9000 c4", 3, Op::SetLoop, {{0, 9000}}, 100, false, true},
    {"%rate 8000", "#driver tarq\nD %route 255 %rate 8000 c4", 3, Op::SetSourceRate, {{0, 8000}}},
    {"%off: silenced at once", "#driver tarq\nO c2 %off c2", 0, Op::KeyOff, {{96, 0}}},
    {"%suppress 1: no key-on", "#driver tarq\nO %suppress 1 c4 %suppress 0 c4", 0, Op::KeyOn, {{48, 0}}},
    {"%route 0: part D stays off PCM", "#driver tarq\nD c4", 3, Op::KeyOn, {}},
    {"a part that ends is keyed off", "#driver tarq\nO E0,0,0,0 c4", 0, Op::KeyOff, {{48, 0}}},
    // Rhythm on channel 6.
    {"R: even instruments from E, odd ones from F, one key-on an event",
     "#driver tarq\nE %route 255 %rhythm 3,4,48,0 %rhythmon 1 r1\nF %route 255 %rhythm 5,6,48,0 r1\nR b4 h4 r4 s4", 6,
     Op::KeyOn, {{0, 3}, {48, 5}, {144, 5}}, 150},
    {"%sampleb 0,1: sample B", "#driver tarq\nE %route 255 %rhythm 3,4,48,0 %rhythmon 1 r1\nR %sampleb 0,1 b4", 6, Op::KeyOn,
     {{0, 4}}},
    {"%level 0,9", "#driver tarq\nE %route 255 %rhythm 3,4,48,0 %rhythmon 1 r1\nR %level 0,9 b4", 6, Op::SetVolume, {{0, 9}}},
    {"%enable 1: only the bass drum is keyed", "#driver tarq\nE %route 255 %rhythm 3,4,48,0 %rhythmon 1 r1\nR %enable 1 h4 b4",
     6, Op::KeyOn, {{48, 3}}},
    {"%mute 0,1: never keyed on PCM", "#driver tarq\nE %route 255 %rhythm 3,4,48,0 %rhythmon 1 r1\nR %mute 0,1 b4", 6,
     Op::KeyOn, {}},

    // Line-marker parts D-F on channels 0-2.
    {"lines: a quarter note is 48 ticks", "#driver lines\nD %route 15 c4 c8 c", 0, Op::KeyOn,
     {{0, 0}, {48, 0}, {72, 0}}},
    {"lines: Q4 (each new note also keys off first)", "#driver lines\nD %route 15 Q4 c4 c4", 0, Op::KeyOff,
     {{0, 0}, {24, 0}, {48, 0}, {72, 0}}},
    {"lines: q12", "#driver lines\nD %route 15 q12 c4", 0, Op::KeyOff, {{0, 0}, {36, 0}}},
    {"lines: k has no effect", "#driver lines\nD %route 15 k3 c4 c4", 0, Op::KeyOn, {{0, 0}, {48, 0}}},
    {"lines: D1 is 8 frequency units", "#driver lines\nD %route 15 D1 c4 >D1 c4", 0, Op::SetFrequency,
     {{0, 0x8008}, {48, 0x10008}}},
    {"lines: p3 and px-2", "#driver lines\nD %route 15 p3 c4 px-2 c4", 0, Op::SetPan, {{0, 3}}},
    {"lines: px 2", "#driver lines\nD %route 15 px2 c4", 0, Op::SetPan, {{0, 7}}},
    {"lines: E2,2,4,6: jump at 2, then a stage every 4", "#driver lines\nD %route 15 E2,2,4,6 c1", 0, Op::SetVolume,
     {{0, 12}, {2, 14}, {6, 13}, {10, 12}}},
    {"lines: E0,0,0,6: no decay; release 5 ticks after the gate, then every 6",
     "#driver lines\nD %route 15 v3 E0,0,0,6 q20 c4", 0, Op::SetVolume, {{0, 3}, {33, 2}, {39, 1}, {45, 0}}},
    {"lines: M2,1,4,3: first step at the delay, 2 up then 4 each way", "#driver lines\nD %route 15 M2,1,4,3 c2", 0,
     Op::SetFrequency, {{0, 0x8000}, {1, 0x8000}, {2, 0x8000 + 24}, {3, 0x8000 + 48}, {4, 0x8000 + 24}}},
    {"lines: M4,2,2,1: speed 2", "#driver lines\nD %route 15 M4,2,2,1 c2", 0, Op::SetFrequency,
     {{0, 0x8000}, {2, 0x8000}, {4, 0x8000 + 8}, {6, 0x8000}, {8, 0x8000 - 8}}},
    {"lines: {c >c} plays c (no portamento)", "#driver lines\nD %route 15 P2,0,1 {c >c}2", 0, Op::SetFrequency,
     {{0, 0x8000}}},
    {"lines: %loop", "#driver lines\nD %route 15 %loop 200,1800 c4", 0, Op::SetLoop, {{0, 200}}},
    {"lines: %suppress 1 keys off", "#driver lines\nD %route 15 c2 %suppress 1 c4", 0, Op::KeyOff,
     {{0, 0}, {96, 0}}},
    {"lines: a rest keys off", "#driver lines\nD %route 15 c4 r4", 0, Op::KeyOff, {{0, 0}, {48, 0}}},
    {"lines: %route 14 leaves the part alone", "#driver lines\nD %route 14 c4", 0, Op::KeyOn, {}},
    {"lines: V3: three levels less", "#driver lines\nD %route 15 v12 V3 c4", 0, Op::SetVolume, {{0, 9}}},
    {"lines: #volumedown 15 floors at 0", "#driver lines\n#volumedown 15\nD %route 15 v12 c4", 0, Op::SetVolume,
     {{0, 0}}},
    {"lines: %off keys the part off at once", "#driver lines\nD %route 15 c2 %off c2", 0, Op::KeyOff,
     {{0, 0}, {96, 0}}},
    {"lines: %off: no key-on while off", "#driver lines\nD %route 15 c2 %off c2 %on c2", 0, Op::KeyOn,
     {{0, 0}, {192, 0}}, 200},
    {"lines: E0,2,0,9: no decay (one level in 256 ticks)", "#driver lines\nD %route 15 v10 E0,2,0,9 c1^1", 0,
     Op::SetVolume, {{0, 10}, {0, 12}, {256, 11}}, 300},
    {"E0,0,0,2 on TARQ: the release falls a level a tick", "#driver tarq\nO v2 E0,0,0,2 q8 c4", 0,
     Op::SetVolume, {{0, 2}, {40, 1}, {41, 0}}, 47},
    {"E0,0,0,2 on TARQ: ... and is not keyed off before the part's end", "#driver tarq\nO v2 E0,0,0,2 q8 c4", 0,
     Op::KeyOff, {}, 47},
    {"v0 on TARQ: silent from the start", "#driver tarq\nO v0 c4", 0, Op::SetVolume, {}},
};

// Each row plays its song through the rig, filters the recorded commands down to one channel and
// operation, turns them into pairs of tick and value, and compares the pairs with the row. A
// mismatch is recorded and the next row still runs, so one pass shows every broken promise.
TEST(SongPromisesTest, EachDriverDoesWhatTheDocumentSays) {
    for (const Promise& p : kPromises) {
        SCOPED_TRACE(std::string(p.what) + "\n" + p.song);
        // A new rig for each row gives it its own sequencer, driver and recorder. Building it
        // already resets the driver and ticks it once, and those commands are logged at tick -1.
        SongDriverRig rig(p.song);
        // Tick last itself is played too, so the default of 100 covers ticks 0 to 100, a little
        // over two quarter notes. Rows that expect something later, such as the decay at tick 256,
        // must raise it.
        rig.PlayTo(p.last);
        Sent sent;
        for (const TimedCommand& c : rig.Of(p.channel, p.op)) {
            // Commands from the start come before the song's first tick and are no part of any
            // promise; counting them would shift the whole comparison.
            if (c.tick < 0) continue;
            // For KeyOn the sample is the second argument, so it is taken from b without a flag in
            // the row; the other operations use a unless second is set.
            const std::pair<int32_t, int64_t> one{c.tick, p.op == Op::KeyOn || p.second ? c.command.b : c.command.a};
            // The same value sent again in the same tick is not heard.
            if (!sent.empty() && sent.back() == one) continue;
            // Only a repeat of the pair just before is dropped. The same value in a later tick
            // stays, as in the line-marker vibrato row with 0x8000 at both 0 and 1, and so do two
            // values in one tick, as with 10 and then 12 at tick 0.
            sent.push_back(one);
            // A row that lists first commands stops once it has that many, so what the song does
            // afterwards cannot fail it. An empty list must not stop here: it has to go through
            // everything played, so that a single unwanted command shows up in the comparison.
            if (!p.exact && sent.size() == p.sent.size() && !p.sent.empty()) break;
        }
        // The lists must agree in length as well, so a command that never came fails the row just
        // as a wrong tick or value does.
        EXPECT_EQ(sent, p.sent);
    }
}

}  // namespace
}  // namespace winfmp::test
