// TARQ driver: the two pitch LFOs, portamento and the software envelope, as
// the frequencies and volumes a channel is sent tick by tick.
#include "tarq_harness.h"

namespace winfmp::test {
namespace {

std::vector<int32_t> Offsets(const std::vector<int32_t>& trace, int32_t base) {
    std::vector<int32_t> out;
    for (int32_t f : trace) out.push_back(f - base);
    return out;
}

struct LfoCase {
    const char* name;
    int32_t channel;
    uint8_t modSwitches;
    int32_t type, depth, step, speed, delay;
    std::vector<int32_t> offsets;  // frequency - 0x8000 after each tick, note 48
};

// At octave 4 one LFO unit is 65 frequency units (ScalePitchDelta(1, 4)).
TEST(TarqLfoTest, SixWaveTypes) {
    const LfoCase cases[] = {
        {"triangle", 3, 0x80, 0, 4, 1, 1, 0, {65, 130, 65, 0, -65, -130, -65, 0, 65}},
        {"triangle, records 14-16 negate the step", 0, 0x80, 0, 4, 1, 1, 0,
         {-65, -130, -65, 0, 65, 130, 65, 0, -65}},
        {"triangle after a delay of 3", 3, 0x80, 0, 4, 1, 1, 3, {0, 0, 65, 130, 65, 0, -65}},
        {"triangle every second tick", 4, 0x80, 0, 4, 1, 2, 0, {65, 65, 130, 130, 65, 65, 0, 0}},
        {"sawtooth", 3, 0x80, 1, 4, 1, 1, 0, {65, -130, -65, 0, 65, -130, -65}},
        {"square", 3, 0x80, 2, 4, 1, 1, 0, {-260, 0, -260, 0, -260}},
        {"square at count 0 halves", 5, 0x80, 2, 1, 2, 1, 0, {-65, 0, -65, 0}},
        {"one-way ramp", 3, 0x80, 3, 4, 1, 1, 0, {65, 130, 130, 130, 130}},
        {"one-way ramp, negated on record 14", 0, 0x80, 3, 4, -2, 1, 0, {130, 260, 260, 260}},
        {"fast triangle", 3, 0x80, 4, 4, 1, 1, 0, {130, 0, -130, 0, 130, 0}},
        {"type 5 does not move", 3, 0x80, 5, 4, 1, 1, 0, {0, 0, 0, 0}},
        {"unknown type does not move", 3, 0x80, 9, 4, 1, 1, 0, {0, 0, 0}},
        {"negative type does not move", 3, 0x80, -1, 4, 1, 1, 0, {0, 0, 0}},
        {"first LFO switched off", 3, 0x00, 0, 4, 1, 1, 0, {0, 0, 0}},
        {"bit 5 drives the second LFO, not the first", 3, 0x20, 0, 4, 1, 1, 0, {0, 0, 0}},
    };
    for (const LfoCase& k : cases) {
        TarqRig r;
        r.Start(k.channel, 48);
        r.Part(k.channel, [&](auto p) {
            p.modSwitches(k.modSwitches).lfoType(k.type).lfoDepth(k.depth).lfoStep(k.step)
                .lfoSpeed(k.speed).lfoDelay(k.delay);
        });
        const auto trace = r.FrequencyTrace(k.channel, static_cast<int32_t>(k.offsets.size()));
        EXPECT_EQ(Offsets(trace, 0x8000), k.offsets) << k.name;
    }
}

// SetupLfo takes over only what changed, unless forced; the counters that a
// parameter drives restart with it. Fields in LfoState order: delay, speed,
// delayCount, speedCount, depth, count, step, current, type.
TEST(TarqLfoTest, SetupLfoTakesOverChangedParameters) {
    struct Case {
        const char* name;
        LfoState before;
        LfoParams source;  // delay, speed, depth, step, type
        bool enabled, negate, force;
        LfoState after;
    };
    const LfoState running{3, 2, -7, 1, 6, -2, 5, -30, 0};
    const Case cases[] = {
        {"forced, triangle", {}, {4, 2, 6, 5, 0}, true, false, true, {4, 2, 4, 1, 6, 3, 5, 5, 0}},
        {"forced, sawtooth", {}, {0, 1, 6, 5, 1}, true, false, true, {0, 1, 0, 1, 6, 3, 5, 30, 1}},
        {"forced, square", {}, {0, 1, 6, 5, 2}, true, false, true, {0, 1, 0, 1, 6, 3, 5, 30, 2}},
        {"forced, fast triangle counts from 1", {}, {0, 1, 6, 5, 4}, true, false, true,
         {0, 1, 0, 1, 6, 1, 5, 30, 4}},
        {"forced, type 5 starts at four steps", {}, {0, 1, 6, 5, 5}, true, false, true,
         {0, 1, 0, 1, 6, 3, 5, 20, 5}},
        {"forced and negated", {}, {0, 1, 6, 5, 0}, true, true, true, {0, 1, 0, 1, 6, 3, -5, -5, 0}},
        {"negative depth halves arithmetically", {}, {0, 1, -3, 2, 3}, true, false, true,
         {0, 1, 0, 1, -3, -2, 2, -6, 3}},
        {"disabled: nothing at all", running, {9, 9, 9, 9, 4}, false, false, true, running},
        {"unforced, nothing changed: counters run on", running, {3, 2, 6, 5, 0}, true, false, false,
         running},
        {"unforced: the type is always taken", running, {3, 2, 6, 5, 3}, true, false, false,
         {3, 2, -7, 1, 6, -2, 5, -30, 3}},
        {"unforced, new delay", running, {8, 2, 6, 5, 0}, true, false, false,
         {8, 2, 8, 1, 6, -2, 5, -30, 0}},
        {"unforced, new speed", running, {3, 4, 6, 5, 0}, true, false, false,
         {3, 4, -7, 1, 6, -2, 5, -30, 0}},
        {"unforced, new depth", running, {3, 2, 8, 5, 0}, true, false, false,
         {3, 2, -7, 1, 8, 4, 5, -30, 0}},
        {"unforced, new step on a square: depth times step", running, {3, 2, 6, 7, 2}, true, false,
         false, {3, 2, -7, 1, 6, -2, 7, 42, 2}},
        {"unforced, the negated step is what is compared", running, {3, 2, 6, -5, 0}, true, true,
         false, running},
    };
    for (const Case& k : cases) {
        LfoState lfo = k.before;
        TarqDriver::SetupLfo(lfo, k.source, k.enabled, k.negate, k.force);
        const int32_t got[9] = {lfo.delay, lfo.speed, lfo.delayCount, lfo.speedCount, lfo.depth,
                                lfo.count, lfo.step, lfo.current, lfo.type};
        const int32_t want[9] = {k.after.delay, k.after.speed, k.after.delayCount,
                                 k.after.speedCount, k.after.depth, k.after.count,
                                 k.after.step, k.after.current, k.after.type};
        for (int32_t f = 0; f < 9; ++f) EXPECT_EQ(got[f], want[f]) << k.name << ", field " << f;
    }
}

using TarqModulationTest = TarqHarness;

TEST_F(TarqModulationTest, SecondLfoTakesRecordThreeParameters) {
    Start(3, 48);
    image.low(3).lfo2Delay(0).lfo2Speed(1).lfo2Depth(4).lfo2Step(1);
    Start(4, 48);
    image.low(4).modSwitches(0x20);
    Start(0, 48);
    image.high(14).modSwitches(0x20);
    Tick();
    // Channel 4 runs after channel 3 and sees this tick's parameters; channel 0
    // ran before and still has none.
    EXPECT_EQ(int32_t{Shared().lfo2Params.depth}, 4);
    EXPECT_EQ(int32_t{State(4).frequencySent}, 0x8000 + 65);
    EXPECT_EQ(int32_t{State(0).frequencySent}, 0x8000);
    Advance();
    Start(0, 48);  // a new event on channel 0 takes the parameters, negated
    Tick();
    EXPECT_EQ(int32_t{State(0).frequencySent}, 0x8000 - 65);
    EXPECT_EQ(int32_t{State(4).frequencySent}, 0x8000 + 130);
    EXPECT_EQ(int32_t{Shared().lfo2Params.type}, 0);
}

TEST_F(TarqModulationTest, TiedEventKeepsTheLfoOffset) {
    Start(3, 48, 0x80);
    image.low(3).modSwitches(0x80).lfoType(3).lfoDepth(4).lfoStep(1).lfoSpeed(1);
    Tick();
    Advance();
    Tick();
    EXPECT_EQ(int32_t{State(3).frequencySent}, 0x8000 + 130);
    Start(3, 50);
    EXPECT_EQ(Tick(), (Commands{SetFrequency(3, 0x8FB0 + 130)}));
    Start(3, 52);  // not tied: the LFO restarts from the note's own pitch
    EXPECT_EQ(Tick(), (Commands{SetFrequency(3, 0xA140 + 65), KeyOn(3, 0, 0)}));
}

struct PortaCase {
    const char* name;
    int32_t channel;
    uint8_t note, target;
    int8_t step;
    uint8_t delay, speed, speedStart;
    std::vector<int32_t> trace;
};

TEST(TarqPortamentoTest, EndsExactlyOnTheTarget) {
    const PortaCase cases[] = {
        // One stage at octave 4: 20 * 64 + 20 = 1300 frequency units.
        {"up", 3, 48, 50, 20, 1, 1, 1, {0x8514, 0x8A28, 0x8F3C, 0x8FB0, 0x8FB0}},
        {"down", 3, 50, 48, -20, 1, 1, 1, {0x8A9C, 0x8588, 0x8074, 0x8000, 0x8000}},
        {"up on record 14: the step is negated", 0, 48, 50, -20, 1, 1, 1,
         {0x8514, 0x8A28, 0x8F3C, 0x8FB0}},
        {"down on record 16", 2, 50, 48, 20, 1, 1, 1, {0x8A9C, 0x8588, 0x8074, 0x8000}},
        {"one stage past the target lands on it", 5, 48, 50, 127, 1, 1, 1, {0x8FB0, 0x8FB0}},
        {"delay 3", 3, 48, 50, 20, 3, 1, 1, {0x8000, 0x8000, 0x8514, 0x8A28}},
        {"speed 2", 4, 48, 50, 20, 1, 2, 1,
         {0x8514, 0x8514, 0x8A28, 0x8A28, 0x8F3C, 0x8F3C, 0x8FB0}},
        {"first stage after speedStart 3", 3, 48, 50, 20, 1, 1, 3,
         {0x8000, 0x8000, 0x8514, 0x8A28}},
        {"step 0 never arrives", 3, 48, 50, 0, 1, 1, 1, {0x8000, 0x8000, 0x8000}},
        {"target past the table: the top note", 3, 94, 200, 127, 1, 1, 1,
         {0x72080 + 9144, 0x72080 + 2 * 9144, 0x72080 + 3 * 9144, 0x78D00, 0x78D00}},
        // Pitch and target are compared unsigned: a downward stage that falls
        // below 0 is not seen as reaching note 0. One stage at octave 1:
        // -127 * 64 + (-127 * 8) / 64 = -8143.
        {"down past zero is not seen as arriving", 3, 12, 0, -127, 1, 1, 1,
         {0x1000 - 8143, 0x1000 - 2 * 8143, 0x1000 - 3 * 8143}},
        // Delay and stage counters are signed 8-bit: 200 acts as -56, no wait.
        {"delay 200 does not wait", 3, 48, 50, 20, 200, 1, 1, {0x8514, 0x8A28}},
        {"speedStart 200 does not wait", 3, 48, 50, 20, 1, 1, 200, {0x8514, 0x8A28}},
    };
    for (const PortaCase& k : cases) {
        TarqRig r;
        r.Start(k.channel, k.note, 0x20);
        r.Part(k.channel, [&](auto p) {
            p.portaStep(k.step).portaDelay(k.delay).portaSpeed(k.speed)
                .portaSpeedStart(k.speedStart).portaTargetNote(k.target);
        });
        EXPECT_EQ(r.FrequencyTrace(k.channel, static_cast<int32_t>(k.trace.size())), k.trace)
            << k.name;
        const ChannelState& s = r.State(k.channel);
        const bool arrived = k.trace.back() == static_cast<int32_t>(TarqDriver::NotePitch(k.target));
        if (arrived) {
            EXPECT_EQ(s.note, k.target) << k.name;
            EXPECT_EQ(int32_t{s.basePitch}, int32_t{s.portaTarget}) << k.name;
            EXPECT_EQ(s.flags & tarq_flags::portaRunning, 0) << k.name;
        } else {
            EXPECT_NE(s.flags & tarq_flags::portaRunning, 0) << k.name;
        }
    }
}

TEST(TarqPortamentoTest, DelayCounterWrapsAfterMinus128) {
    // The delay counter keeps falling while the portamento runs; from -128 it
    // wraps to 127, and the portamento then waits 127 ticks before it moves on.
    TarqRig r;
    r.Start(3, 0, 0x20, 255);
    r.image.low(3).gateCount(INT32_MIN).portaStep(1).portaDelay(1).portaSpeed(1).portaSpeedStart(1).portaTargetNote(95);
    const std::vector<int32_t> trace = r.FrequencyTrace(3, 300);
    std::vector<int32_t> still;  // ticks at which the pitch did not move
    for (size_t t = 1; t < trace.size(); ++t) {
        if (trace[t] == trace[t - 1]) still.push_back(static_cast<int32_t>(t));
    }
    ASSERT_EQ(still.size(), 127u);
    EXPECT_EQ(still.front(), 129);
    EXPECT_EQ(still.back(), 255);
    EXPECT_EQ(trace[0], 0x800 + 64);
}

TEST_F(TarqModulationTest, NewEventDuringPortamentoStartsFromTheTarget) {
    Start(3, 48, 0x80 | 0x20);  // tied, so the next event keeps pitch offsets
    image.low(3).portaStep(20).portaDelay(1).portaSpeed(1).portaSpeedStart(1).portaTargetNote(50);
    Tick();
    Start(3, 52);
    image.low(3).noteFlags(0);
    // The running portamento is finished at once: 0x8FB0, then note 52 from there.
    EXPECT_EQ(Tick(), (Commands{SetFrequency(3, 0xA140)}));
    EXPECT_EQ(State(3).note, 52);
}

// Volume after each tick (the last one sent), and the tick of the key-off.
struct EnvelopeTrace {
    std::vector<int32_t> volumes;
    int32_t keyOffTick = -1;
};

EnvelopeTrace RunEnvelope(TarqRig& r, int32_t c, int32_t ticks) {
    EnvelopeTrace out;
    int32_t volume = 0;
    for (int32_t t = 0; t < ticks; ++t) {
        if (t > 0) r.Advance();
        for (const Command& cmd : r.TickOf(c)) {
            if (cmd.op == Op::SetVolume) volume = static_cast<int32_t>(cmd.a);
            if (cmd.op == Op::KeyOff && out.keyOffTick < 0) out.keyOffTick = t;
        }
        out.volumes.push_back(volume);
    }
    return out;
}

struct EnvelopeCase {
    const char* name;
    uint8_t partVolume;  // record 3: base volume 15 - this
    uint8_t attack, decay;
    int16_t level;
    std::vector<int32_t> volumes;
};

TEST(TarqEnvelopeTest, AttackAndDecay) {
    const EnvelopeCase cases[] = {
        {"attack 0 jumps at once", 5, 0, 0, -2, {8, 8, 8, 8}},
        {"attack 1", 5, 1, 0, -2, {10, 8, 8, 8}},
        {"attack 2", 5, 2, 0, -2, {10, 10, 8, 8}},
        {"attack 5", 5, 5, 0, -2, {10, 10, 10, 10, 10, 8, 8}},
        {"level raises", 5, 0, 0, 3, {13, 13}},
        {"level raises to at most 15", 5, 0, 0, 8, {15, 15}},
        {"level is the low byte, signed", 5, 0, 0, 0x01FE, {8, 8}},
        {"decay 0 holds", 5, 0, 0, 0, {10, 10, 10, 10, 10}},
        {"decay 1 falls every tick", 5, 0, 1, 0, {9, 8, 7, 6, 5}},
        {"decay 2", 5, 0, 2, 0, {10, 9, 9, 8, 8, 7}},
        {"decay 3", 5, 0, 3, 0, {10, 10, 9, 9, 9, 8}},
        {"decay after attack 2", 5, 2, 2, -2, {10, 10, 8, 7, 7, 6}},
        {"decay stops at 0 without a key-off", 13, 0, 1, 0, {1, 0, 0, 0, 0}},
        // Rates of 128 and above are negative 8-bit counts.
        {"attack 200 acts as -56: at once", 5, 200, 0, -2, {8, 8, 8}},
        {"attack 127 waits 127 ticks", 5, 127, 0, -2, [] {
             std::vector<int32_t> v(127, 10);
             v.push_back(8);
             return v;
         }()},
        {"decay 200 acts as -56: the level holds", 5, 0, 200, -2, {8, 8, 8, 8}},
    };
    for (const EnvelopeCase& k : cases) {
        TarqRig r;
        r.Start(3, 48, 0, 255);  // the gate point lies past the longest row
        r.image.low(3).modSwitches(0x40).partVolume(k.partVolume).envAttack(k.attack)
            .envDecay(k.decay).envLevel(k.level);
        const EnvelopeTrace got = RunEnvelope(r, 3, static_cast<int32_t>(k.volumes.size()));
        EXPECT_EQ(got.volumes, k.volumes) << k.name;
        EXPECT_EQ(got.keyOffTick, -1) << k.name;
    }
}

struct ReleaseCase {
    uint8_t release;
    std::vector<int32_t> volumes;  // 24 ticks
    int32_t keyOffTick;
};

TEST(TarqEnvelopeTest, ReleaseRates) {
    // Base volume 3, the gate point reached on tick 3.
    const std::vector<int32_t> everyTick = {3, 3, 3, 2, 1, 0, 0, 0, 0, 0, 0, 0,
                                            0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const ReleaseCase cases[] = {
        {5, {3, 3, 3, 3, 3, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0}, 20},
        {3, {3, 3, 3, 2, 2, 2, 1, 1, 1, 0, 0, 0}, 12},
        // Rates 0 to 2 never mark the release under way: the level falls every
        // tick and the volume rests at 0 with the channel still keyed on.
        {2, everyTick, -1},
        {1, everyTick, -1},
        {0, everyTick, -1},
        {200, everyTick, -1},  // -58 after the 8-bit subtraction: never under way either
    };
    for (const ReleaseCase& k : cases) {
        TarqRig r;
        r.Start(3, 48);
        r.image.low(3).modSwitches(0x40).partVolume(12).envRelease(k.release).gateCount(98);
        const EnvelopeTrace got = RunEnvelope(r, 3, 24);
        std::vector<int32_t> volumes(got.volumes.begin(),
                                     got.volumes.begin() + static_cast<std::ptrdiff_t>(k.volumes.size()));
        EXPECT_EQ(volumes, k.volumes) << "release " << int{k.release};
        EXPECT_EQ(got.keyOffTick, k.keyOffTick) << "release " << int{k.release};
    }
}

TEST(TarqEnvelopeTest, LongReleaseRestsAtTheLevelFloor) {
    // Release rate 0 falls every tick without keying off; the level stops at
    // -127 instead of wrapping round to a loud positive value.
    TarqRig r;
    r.Start(3, 48);
    r.image.low(3).modSwitches(0x40).partVolume(0).envRelease(0).gateCount(100);
    const EnvelopeTrace got = RunEnvelope(r, 3, 300);
    EXPECT_EQ(got.keyOffTick, -1);
    for (size_t t = 20; t < got.volumes.size(); ++t) EXPECT_EQ(got.volumes[t], 0) << "tick " << t;
    EXPECT_EQ(r.State(3).envLevel, -127);
}

TEST_F(TarqModulationTest, KeyedOffChannelStaysSilent) {
    Start(3, 48);
    image.low(3).modSwitches(0x40).partVolume(12).envRelease(3).gateCount(98);
    const EnvelopeTrace got = RunEnvelope(*this, 3, 20);
    ASSERT_EQ(got.keyOffTick, 12);
    for (int32_t t = 0; t < 5; ++t) {
        Advance();
        EXPECT_EQ(TickOf(3), Commands{});
    }
    EXPECT_EQ(State(3).flags & tarq_flags::sounding, 0);
}

}  // namespace
}  // namespace winfmp::test
