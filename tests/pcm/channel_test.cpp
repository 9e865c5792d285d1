// Channel commands: the reset state, index checks, KeyOn positions, loops and
// the step that SetFrequency computes.
#include <gtest/gtest.h>

#include <climits>
#include <functional>

#include "pcm_test_util.h"

namespace winfmp::test {
namespace {

// The state that construction, ResetChannels and ResetEngine are checked against; fields not set
// here are zero. The step is exactly 1.0 although the reset mix rate is 44100, so a note keyed
// without any SetFrequency moves one sample byte per frame. The frame counts in the tests below
// rest on this.
ChannelSnapshot ResetSnapshot() {
    ChannelSnapshot s{};
    s.stepInteger = 1;
    s.sourceRate = 16000;
    s.volume = 8;
    s.pan = 5;
    return s;
}

// Takes snapshots, not references, so a list taken before an operation can be compared with one
// taken after it.
std::vector<ChannelSnapshot> AllChannels(const PcmEngine& e) {
    std::vector<ChannelSnapshot> v;
    for (int32_t i = 0; i < kChannelCount; ++i) v.push_back(ChannelSnapshot::Of(e.Channel(i)));
    return v;
}

// Goes through the header image and the entry table byte by byte, so a leftover from an earlier
// load shows wherever it lies in them, not just in the fields a test happens to name.
void ExpectBankEmpty(const PcmEngine& e, int32_t bank) {
    const PcmBank& b = e.Bank(bank);
    EXPECT_EQ(b.sampleData, nullptr) << "bank " << bank;
    EXPECT_EQ(b.dataSize, 0) << "bank " << bank;
    const auto* image = reinterpret_cast<const uint8_t*>(&b.headerImage[0]);
    EXPECT_TRUE(std::all_of(image, image + sizeof(b.headerImage), [](uint8_t x) { return x == 0; }));
    const auto* entries = reinterpret_cast<const uint8_t*>(&b.entries[0]);
    EXPECT_TRUE(std::all_of(entries, entries + sizeof(b.entries), [](uint8_t x) { return x == 0; }));
}

// A bank of 2000 bytes whose entry 0 is the 500-byte sample at 1000.
struct KeyOnFixture : ::testing::Test {
    // Entry 1 is the 1000 bytes at 0, right in front of entry 0, and bytes 1500 to 1999 belong to
    // no entry. A position computed from the wrong start or running past the sample end therefore
    // still lands on real data and has to be caught by its number.
    Rig rig;
    void SetUp() override {
        // A failed fatal assertion in SetUp makes gtest skip the test body, so no test runs on a
        // bank that did not load.
        ASSERT_EQ(rig.Load(BuildPziFile({{1000, 500}, {0, 1000}}, Ramp(2000))), BankLoaded);
    }
    PcmEngine& e() { return rig.engine; }
    // Returns the engine's live channel, so each read sees the current state. Tests that compare
    // before and after copy it with ChannelSnapshot::Of first.
    const PcmChannel& ch(int32_t i = 0) { return rig.engine.Channel(i); }
};

TEST(ChannelReset, ConstructionGivesTheResetStateAndEmptyBanks) {
    PcmEngine e;
    for (const auto& c : AllChannels(e)) EXPECT_EQ(c, ResetSnapshot());
    EXPECT_EQ(e.MixRate(), 44100);
    EXPECT_FALSE(e.Interpolate());
    ExpectBankEmpty(e, 0);
    ExpectBankEmpty(e, 1);
}

TEST_F(KeyOnFixture, ResetChannelsRestoresEveryChannelAndKeepsTheBanks) {
    // Each setter gets a value other than the reset one, so a field that the reset misses shows.
    // SetSourceRate comes before SetFrequency because the step is computed from the rates in force
    // at that call: 0x12345 * 8000 * 2 / 44100 = 27053, that is integer part 0 instead of 1.
    for (int32_t i = 0; i < kChannelCount; ++i) {
        e().SetVolume(i, 3);
        e().SetPan(i, 9);
        e().SetSourceRate(i, 8000);
        e().SetFrequency(i, 0x12345);
        e().SetLoop(i, 10, 20);
        e().KeyOn(i, 0, 0);
    }
    // Moves the positions off the sample start, so the reset has to clear a running note and not
    // just its settings.
    rig.Render(3);
    e().ResetChannels();
    for (const auto& c : AllChannels(e())) EXPECT_EQ(c, ResetSnapshot());
    EXPECT_EQ(e().Bank(0).dataSize, 2000);
    // Keying works at once, which shows that the sample data outlived the reset, not only its
    // size.
    EXPECT_TRUE(e().KeyOn(0, 0, 0));
}

TEST_F(KeyOnFixture, ResetEngineEmptiesBothBanksResetsChannelsAndSetsTheRate) {
    // Fills the second bank too, so that both banks have something to lose.
    ASSERT_EQ(rig.Load(BuildPzi({{1, 2, 3}}), 1), BankLoaded);
    e().SetVolume(2, 11);
    e().KeyOn(2, 0, 0);
    // Moves the rate away from the constructor's 44100, so the 22050 checked below can only come
    // from ResetEngine.
    e().SetMixRate(16000, false);
    EXPECT_TRUE(e().ResetEngine(22050, true));
    for (const auto& c : AllChannels(e())) EXPECT_EQ(c, ResetSnapshot());
    ExpectBankEmpty(e(), 0);
    ExpectBankEmpty(e(), 1);
    EXPECT_EQ(e().MixRate(), 22050);
    EXPECT_TRUE(e().Interpolate());
    EXPECT_FALSE(e().KeyOn(0, 0, 0));
    // The file that was in the bank is read afresh.
    EXPECT_EQ(e().LoadBank(rig.files[0]->path(), 0), BankLoaded);
    EXPECT_EQ(e().Bank(0).dataSize, 2000);
}

TEST_F(KeyOnFixture, EveryChannelOperationRefusesAnIndexOutsideZeroToSeven) {
    // Give the channels distinct states so that any write shows.
    for (int32_t i = 0; i < kChannelCount; ++i) {
        e().SetVolume(i, i);
        e().SetLoop(i, 100, 300);
        e().KeyOn(i, 0, i % 2);
    }
    const auto before = AllChannels(e());
    // The arguments differ from what the channels hold (volume 15 against 0 to 7, pan 1 against 5,
    // a cleared loop against a set one), so a call that reached a wrong channel would change its
    // snapshot.
    const std::vector<std::pair<const char*, std::function<bool(int32_t)>>> ops = {
        {"KeyOn", [&](int32_t c) { return e().KeyOn(c, 0, 0); }},
        {"KeyOff", [&](int32_t c) { return e().KeyOff(c); }},
        {"SetVolume", [&](int32_t c) { return e().SetVolume(c, 15); }},
        {"SetPan", [&](int32_t c) { return e().SetPan(c, 1); }},
        {"SetFrequency", [&](int32_t c) { return e().SetFrequency(c, 0x4000); }},
        {"SetLoop", [&](int32_t c) { return e().SetLoop(c, 0xFFFF, 0xFFFF); }},
        {"SetSourceRate", [&](int32_t c) { return e().SetSourceRate(c, 8000); }},
    };
    for (const auto& [name, op] : ops) {
        // -1 and 8 are the direct neighbours of the valid range; the two extremes catch an index
        // check that adds or multiplies before it compares.
        for (int32_t c : {-1, 8, 9, INT32_MIN, INT32_MAX}) EXPECT_FALSE(op(c)) << name << " channel " << c;
    }
    // One comparison after all the calls is enough, since each refused call must leave all eight
    // channels alone.
    EXPECT_EQ(AllChannels(e()), before);
}

TEST_F(KeyOnFixture, ValuesAreStoredUnchecked) {
    struct Case {
        int32_t volume, pan, rate;
    };
    // The setters report success and keep the number as given, even where it is negative or beyond
    // the usual range. Code that reads volume, pan or source rate from a channel can therefore
    // meet any 32-bit value.
    for (const Case& c : {Case{0, 0, 0}, Case{15, 9, 96000}, Case{16, 10, -1}, Case{-3, 15, INT32_MAX},
                          Case{INT32_MIN, -7, 1}}) {
        EXPECT_TRUE(e().SetVolume(3, c.volume));
        EXPECT_TRUE(e().SetPan(3, c.pan));
        EXPECT_TRUE(e().SetSourceRate(3, c.rate));
        EXPECT_EQ(ch(3).volume, c.volume);
        EXPECT_EQ(ch(3).pan, c.pan);
        EXPECT_EQ(ch(3).sourceRate, c.rate);
    }
}

TEST(KeyOn, RefusedOnABankWithoutSampleData) {
    Rig rig;
    PcmEngine& e = rig.engine;
    e.SetVolume(1, 4);
    const auto before = ChannelSnapshot::Of(e.Channel(1));
    EXPECT_FALSE(e.KeyOn(1, 0, 0)) << "never loaded";
    EXPECT_FALSE(e.KeyOn(1, 1, 0)) << "never loaded";
    // A file without sample bytes loads successfully, yet its bank counts as having nothing to
    // play: KeyOn looks at the data size, not at whether a load took place.
    ASSERT_EQ(rig.Load(BuildPziFile({{0, 0}}, {})), BankLoaded);  // exactly 2336 bytes: data size 0
    // The volume is set again before the snapshot, so the comparison does not depend on what
    // loading does to the channel.
    e.SetVolume(1, 4);
    const auto loadedEmpty = ChannelSnapshot::Of(e.Channel(1));
    EXPECT_FALSE(e.KeyOn(1, 0, 0)) << "data size 0";
    EXPECT_EQ(ChannelSnapshot::Of(e.Channel(1)), loadedEmpty);
    ASSERT_EQ(rig.Load(BuildPzi({{1, 2, 3}})), BankLoaded);
    EXPECT_FALSE(e.KeyOn(1, 1, 0)) << "bank 1 still empty";
    e.ReleaseBank(0);
    e.SetVolume(1, 4);
    EXPECT_FALSE(e.KeyOn(1, 0, 0)) << "released";
    // Matches the snapshot from the very start of the test: four further refusals, two loads and a
    // release have left no trace in the channel.
    EXPECT_EQ(ChannelSnapshot::Of(e.Channel(1)), before);
}

TEST_F(KeyOnFixture, SampleAndBankNumbersOutsideTheTablesAreRefused) {
    ASSERT_TRUE(e().KeyOn(0, 0, 0));
    // Leaves the note in mid-sample at 1007. A refused KeyOn that had already restarted the
    // channel would put it back at 1000 and fail the comparison.
    rig.Render(7);
    const auto before = ChannelSnapshot::Of(ch());
    // The table has 128 entries, so 128 is the first number refused. 256 would pass as entry 0 if
    // the number were cut to a byte before the check.
    for (int32_t sample : {128, 129, 255, 256, -1, INT32_MIN, INT32_MAX}) {
        EXPECT_FALSE(e().KeyOn(0, 0, sample)) << "sample " << sample;
    }
    for (int32_t bank : {2, 3, -1, INT32_MIN, INT32_MAX}) EXPECT_FALSE(e().KeyOn(0, bank, 0)) << "bank " << bank;
    EXPECT_EQ(ChannelSnapshot::Of(ch()), before);
    // An entry of length 0 is still a valid number, so the call succeeds; being refused and having
    // nothing to play are different results.
    EXPECT_TRUE(e().KeyOn(0, 0, 127)) << "entry 127 exists (length 0)";
}

TEST_F(KeyOnFixture, PositionsWithAndWithoutLoop) {
    struct Case {
        uint32_t loopStart, loopEnd;  // 0xFFFF, 0xFFFF: loop cleared
        uint32_t loopPosition, endPosition;
    };
    // The sample covers 1000 to 1499. The loop start is limited to the last byte, 1000 +
    // min(loopStart, 499), and the end to 1000 + min(loopEnd, 500). So 600..700 gives 1499 and
    // 1500, a loop of one byte, and 100..0xFFFFFFFF gives 1100 and 1500.
    const Case cases[] = {
        {100, 300, 1100, 1300},  {100, 0xFFFFFFFF, 1100, 1500}, {600, 700, 1499, 1500},
        {0, 500, 1000, 1500},    {0, 499, 1000, 1499},          {499, 500, 1499, 1500},
        {500, 501, 1499, 1500},  {0, 1, 1000, 1001},            {0x10000, 0x10001, 1499, 1500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "loop " << c.loopStart << ".." << c.loopEnd);
        e().ResetChannels();
        e().SetVolume(0, 3);
        e().SetPan(0, 7);
        e().SetSourceRate(0, 8000);
        e().SetFrequency(0, 0x6000);
        ASSERT_TRUE(e().SetLoop(0, c.loopStart, c.loopEnd));
        // Taken after the settings and before KeyOn. Just the six fields overwritten below may
        // differ afterwards, so this also proves that KeyOn leaves step, volume, pan, source rate
        // and the stored loop offsets alone.
        const auto before = ChannelSnapshot::Of(ch());
        ASSERT_TRUE(e().KeyOn(0, 0, 0));
        auto expected = before;
        expected.playing = 1;
        expected.position = 1000;
        expected.fraction = 0;
        expected.sampleEndPosition = 1500;
        expected.endPosition = c.endPosition;
        expected.loopPosition = c.loopPosition;
        EXPECT_EQ(ChannelSnapshot::Of(ch()), expected);
    }
}

// The first note leaves loop position 1100, which lies outside the second sample (0 to 999). KeyOn
// without a loop does not clean it up, so the value means something only while loopEnabled is set.
TEST_F(KeyOnFixture, WithoutLoopTheEndIsTheSampleEndAndTheLoopPositionIsKept) {
    e().SetLoop(0, 100, 300);
    e().KeyOn(0, 0, 0);
    e().SetLoop(0, 0xFFFF, 0xFFFF);
    ASSERT_TRUE(e().KeyOn(0, 0, 1));  // 1000 bytes at 0
    EXPECT_EQ(ch().position, 0u);
    EXPECT_EQ(ch().endPosition, 1000u);
    EXPECT_EQ(ch().sampleEndPosition, 1000u);
    EXPECT_EQ(ch().loopPosition, 1100u);
    EXPECT_EQ(ch().loopEnabled, 0);
}

TEST_F(KeyOnFixture, KeyOnRestartsAPlayingChannelAndKeepsItsSettings) {
    e().SetFrequency(0, 0x6000);  // a step with a fraction
    e().SetVolume(0, 12);
    e().SetPan(0, 2);
    e().KeyOn(0, 0, 0);
    // The step is 0x6000 * 16000 * 2 / 44100 = 17832 / 65536. Eleven frames add up to 196152,
    // which is position 1002 and fraction 65080, so KeyOn has both a position and a fraction to
    // set back.
    rig.Render(11);
    ASSERT_NE(ch().position, 1000u);
    const auto settings = ChannelSnapshot::Of(ch());
    e().KeyOff(0);
    EXPECT_EQ(ch().playing, 0);
    auto off = settings;
    off.playing = 0;
    EXPECT_EQ(ChannelSnapshot::Of(ch()), off) << "KeyOff changes nothing but playing";
    EXPECT_TRUE(e().KeyOff(0)) << "on an idle channel too";
    ASSERT_TRUE(e().KeyOn(0, 0, 0));
    EXPECT_EQ(ch().position, 1000u);
    EXPECT_EQ(ch().fraction, 0);
    EXPECT_EQ(ch().stepInteger, settings.stepInteger);
    EXPECT_EQ(ch().stepFraction, settings.stepFraction);
    EXPECT_EQ(ch().volume, 12);
    EXPECT_EQ(ch().pan, 2);
}

// Entries reaching past the data are clipped to it when keyed.
TEST(KeyOnClipping, EntriesAreClippedToTheData) {
    struct Case {
        uint32_t start, length;
        uint32_t loopStart, loopEnd;  // 0xFFFF: no loop
        bool playing;
        uint32_t position, endPosition, sampleEndPosition, loopPosition;
    };
    // Several entries have start + length beyond 32 bits: 10 + 0xFFFFFFF7 wraps to 1, so clipping
    // has to compare the length with the bytes left (1000 - 10 = 990) and not the sum with the
    // size. Loop offsets are limited after the clipping: entry 900+200 keeps 100 bytes, so loop
    // start 150 becomes 99 and the loop position 999.
    const Case cases[] = {
        {900, 200, 0xFFFF, 0xFFFF, true, 900, 1000, 1000, 0},
        {900, 200, 50, 150, true, 900, 1000, 1000, 950},
        {900, 200, 150, 160, true, 900, 1000, 1000, 999},
        {900, 200, 20, 60, true, 900, 960, 1000, 920},
        {10, 0xFFFFFFFF, 0xFFFF, 0xFFFF, true, 10, 1000, 1000, 0},
        {10, 0xFFFFFFF7, 5, 0xFFFFFFF0, true, 10, 1000, 1000, 15},
        {999, 1, 0xFFFF, 0xFFFF, true, 999, 1000, 1000, 0},
        {999, 1, 0, 5, true, 999, 1000, 1000, 999},
        {0, 1000, 0xFFFF, 0xFFFF, true, 0, 1000, 1000, 0},
        {1000, 5, 0xFFFF, 0xFFFF, false, 0, 0, 0, 0},
        {0xFFFFFFF0, 0x20, 0xFFFF, 0xFFFF, false, 0, 0, 0, 0},
        {5, 0, 0xFFFF, 0xFFFF, false, 0, 0, 0, 0},
        {5, 0, 0, 10, false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "entry " << c.start << "+" << c.length << " loop " << c.loopStart
                                          << ".." << c.loopEnd);
        Rig rig;
        // All bytes have the same audible value, so at the reset step of 1.0 each byte played
        // gives one nonzero frame and the frames can be counted.
        ASSERT_EQ(rig.Load(BuildPziFile({{c.start, c.length}}, std::vector<uint8_t>(1000, 200))), BankLoaded);
        rig.engine.SetLoop(0, c.loopStart, c.loopEnd);
        // The call returns true for the cases that end up stopped as well; playing, not the return
        // value, tells whether a note sounds.
        EXPECT_TRUE(rig.engine.KeyOn(0, 0, 0));
        const PcmChannel& ch = rig.engine.Channel(0);
        EXPECT_EQ(ch.playing != 0, c.playing);
        if (c.playing) {
            EXPECT_EQ(ch.position, c.position);
            EXPECT_EQ(ch.endPosition, c.endPosition);
            EXPECT_EQ(ch.sampleEndPosition, c.sampleEndPosition);
            if (c.loopStart != 0xFFFF) {
                EXPECT_EQ(ch.loopPosition, c.loopPosition);
            }
        }
        // A stopped note gives nothing; a clipped one plays only the bytes that exist.
        const auto frames = rig.Render(1200);
        // 1200 frames outlast the longest note, which has 1000 bytes, so an unlooped note has
        // ended by itself and the count is its full length.
        const size_t heard = static_cast<size_t>(
            std::count_if(frames.begin(), frames.end(), [](const MixFrame32& f) { return f.left != 0; }));
        if (!c.playing) {
            EXPECT_EQ(heard, 0u);
        } else if (c.loopStart == 0xFFFF) {
            // Entry 900+200 must give exactly 100 frames, entry 10 with the huge length 990.
            // Looped notes are left out because they do not end.
            EXPECT_EQ(heard, c.sampleEndPosition - c.position);
        }
    }
}

TEST(KeyOnClipping, AnEmptyEntryStopsAPlayingChannel) {
    Rig rig;
    ASSERT_EQ(rig.Load(BuildPziFile({{0, 100}, {50, 0}, {100, 1}}, std::vector<uint8_t>(100, 200))), BankLoaded);
    ASSERT_TRUE(rig.engine.KeyOn(0, 0, 0));
    // An empty entry is accepted and silences the note that was playing, whereas a sample number
    // outside the table is refused and leaves it playing.
    EXPECT_TRUE(rig.engine.KeyOn(0, 0, 1));
    EXPECT_EQ(rig.engine.Channel(0).playing, 0);
    ASSERT_TRUE(rig.engine.KeyOn(0, 0, 0));
    EXPECT_TRUE(rig.engine.KeyOn(0, 0, 2)) << "starts at the data's end";
    EXPECT_EQ(rig.engine.Channel(0).playing, 0);
    for (const auto& f : rig.Render(10)) EXPECT_EQ(f, (MixFrame32{0, 0}));
}

TEST_F(KeyOnFixture, SetLoopClearsOnNoLoopMarkerOrEmptyRange) {
    struct Case {
        uint32_t loopStart, loopEnd;
        bool enabled;
    };
    // The marker is a loop start of exactly 0xFFFF in all 32 bits, whatever the end; 0xFFFE and
    // 0x10000 are ordinary starts. Otherwise start < end decides, compared unsigned: as signed
    // numbers 0x80000000..1 would pass for a range and 1..0x80000000 for an empty one.
    const Case cases[] = {
        {0xFFFF, 0xFFFFFFFF, false}, {0xFFFF, 0x10000, false},   {0xFFFF, 0xFFFF, false},
        {0xFFFFFFFF, 0xFFFFFFFF, false}, {100, 100, false},       {300, 100, false},
        {0x80000000u, 1, false},     {0xFFFFFFFF, 0, false},     {0, 0, false},
        {0, 1, true},                {0xFFFE, 0xFFFF, true},     {0xFFFE, 0xFFFFFFFF, true},
        {0x10000, 0x10001, true},    {1, 0x80000000u, true},     {0xFFFFFFFE, 0xFFFFFFFF, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "loop " << c.loopStart << ".." << c.loopEnd);
        e().ResetChannels();
        // Begins with a loop in force, so a cleared case must really switch it off, and 7 and 9
        // show up again below as the offsets that clearing keeps.
        ASSERT_TRUE(e().SetLoop(0, 7, 9));
        ASSERT_TRUE(e().SetLoop(0, c.loopStart, c.loopEnd));
        EXPECT_EQ(ch().loopEnabled != 0, c.enabled);
        // Clearing leaves the stored offsets as they were.
        EXPECT_EQ(ch().loopStartOffset, c.enabled ? c.loopStart : 7u);
        EXPECT_EQ(ch().loopEndOffset, c.enabled ? c.loopEnd : 9u);
    }
}

TEST_F(KeyOnFixture, ClearingTheLoopOfAPlayingNoteLetsItPlayToTheSampleEnd) {
    e().SetMixRate(16000, false);
    e().SetLoop(0, 100, 300);
    e().KeyOn(0, 0, 0);
    rig.Render(400);  // 300 frames to the loop end, then 100 from the loop start
    ASSERT_EQ(ch().position, 1200u);
    // Clearing during a note moves its end from the loop end 1300 to the sample end 1500 at once;
    // the position stays, so the sound goes on without a jump.
    e().SetLoop(0, 0xFFFF, 0xFFFF);
    EXPECT_EQ(ch().endPosition, 1500u);
    EXPECT_EQ(ch().loopEnabled, 0);
    EXPECT_EQ(ch().position, 1200u);
    const auto frames = rig.Render(310);
    const std::vector<uint8_t> data = Ramp(2000);
    // From 1200 there are 300 bytes left, 1200 to 1499, one per frame. The following ten frames
    // must be silent, and the note has stopped by itself.
    for (size_t i = 0; i < 300; ++i) ASSERT_EQ(frames[i].left, ExpectedVolume(8, data[1200 + i])) << i;
    for (size_t i = 300; i < 310; ++i) ASSERT_EQ(frames[i], (MixFrame32{0, 0})) << i;
    EXPECT_EQ(ch().playing, 0);
}

// A note keyed with a loop keeps the loop position and end computed by its KeyOn; a later SetLoop
// stores only the offsets for the next note.
TEST_F(KeyOnFixture, SetLoopOnANoteKeyedWithALoopTakesEffectAtTheNextKeyOn) {
    e().SetLoop(0, 100, 300);
    e().KeyOn(0, 0, 0);
    e().SetLoop(0, 50, 400);
    EXPECT_EQ(ch().loopPosition, 1100u);
    EXPECT_EQ(ch().endPosition, 1300u);
    // Cleared and set again: still this note's loop position, the end now the sample end.
    e().SetLoop(0, 0xFFFF, 0);
    e().SetLoop(0, 20, 40);
    // The new loop start 20 would give 1020, but this note already has a loop position from its
    // KeyOn and keeps it. The end stays at 1500, where the clearing put it, and not at 1040.
    EXPECT_EQ(ch().loopPosition, 1100u);
    EXPECT_EQ(ch().endPosition, 1500u);
    EXPECT_EQ(ch().loopEnabled, 1);
    e().KeyOn(0, 0, 0);
    EXPECT_EQ(ch().loopPosition, 1020u);
    EXPECT_EQ(ch().endPosition, 1040u);
}

TEST_F(KeyOnFixture, SetLoopOnANoteKeyedWithoutALoopLoopsInsideThatSample) {
    struct Case {
        uint32_t loopStart, loopEnd, loopPosition;
    };
    for (const Case& c : {Case{100, 300, 1100}, Case{600, 700, 1499}, Case{0, 0xFFFFFFFF, 1000}}) {
        SCOPED_TRACE(::testing::Message() << "loop " << c.loopStart << ".." << c.loopEnd);
        for (bool afterLoopedNote : {false, true}) {
            e().ResetChannels();
            e().SetMixRate(16000, false);
            // Entry 1 starts at 0, so this leaves loop position 10. If SetLoop kept it, the note
            // on entry 0 would jump into the other sample.
            if (afterLoopedNote) {  // a stale loop position from an earlier note on another sample
                e().SetLoop(0, 10, 20);
                e().KeyOn(0, 0, 1);
                e().SetLoop(0, 0xFFFF, 0xFFFF);
            }
            ASSERT_TRUE(e().KeyOn(0, 0, 0));
            ASSERT_TRUE(e().SetLoop(0, c.loopStart, c.loopEnd));
            EXPECT_EQ(ch().loopPosition, c.loopPosition);
            EXPECT_EQ(ch().endPosition, 1500u);
            // At step 1.0, 500 frames reach 1500 exactly. The jump belongs to the frame that
            // reaches the end, so the position is already back at the loop start when the call
            // returns.
            rig.Render(500);
            EXPECT_EQ(ch().playing, 1);
            EXPECT_EQ(ch().position, c.loopPosition) << "jumped back at the sample end";
        }
    }
}

TEST(SetLoopClipping, LoopOfANoteKeyedWithoutLoopOnAClippedEntryStaysInTheData) {
    Rig rig;
    ASSERT_EQ(rig.Load(BuildPziFile({{900, 200}}, std::vector<uint8_t>(1000, 200))), BankLoaded);
    rig.engine.KeyOn(0, 0, 0);
    // The entry keeps 100 of its 200 bytes, so start 150 is limited to 99 and the loop stays on
    // byte 999, inside the data.
    rig.engine.SetLoop(0, 150, 160);
    EXPECT_EQ(rig.engine.Channel(0).loopPosition, 999u);
    EXPECT_EQ(rig.engine.Channel(0).endPosition, 1000u);
    // Here the loop is known before KeyOn, so it fixes the end as well: 960, where channel 0 keeps
    // the sample end 1000.
    rig.engine.SetLoop(1, 50, 60);  // channel 1 keyed later with this loop
    rig.engine.KeyOn(1, 0, 0);
    EXPECT_EQ(rig.engine.Channel(1).loopPosition, 950u);
    EXPECT_EQ(rig.engine.Channel(1).endPosition, 960u);
}

TEST(SetFrequency, StepIsFrequencyTimesSourceRateTimesTwoOverMixRate) {
    struct Case {
        int32_t frequency, sourceRate, mixRate;
        int32_t stepInteger, stepFraction;
    };
    // The step is q = frequency * sourceRate * 2 / mixRate with 16 fraction bits. 0x8000 at 16000
    // and 44100 gives 1048576000 / 44100 = 23777, cut and not rounded. 1000000 at equal rates
    // gives 2000000 = 30 * 65536 + 33920. q is limited to 0 through 0x7FFFFFFF.
    const Case cases[] = {
        {0x8000, 16000, 44100, 0, 23777},
        {0x8000, 16000, 16000, 1, 0},
        {0x8000, 16000, 48000, 0, 21845},
        {0x10000, 16000, 16000, 2, 0},
        {0x4000, 16000, 16000, 0, 32768},
        {0x8000, 44100, 44100, 1, 0},
        {0xF1A5, 16000, 44100, 0, 44887},
        {1000000, 44100, 44100, 30, 33920},       // product beyond 32 bits
        {0x7FFFFFFF, 1, 2, 32767, 65535},         // q = 0x7FFFFFFF exactly
        {0x7FFFFFFF, 16000, 16000, 32767, 65535}, // q above 0x7FFFFFFF: limited
        {0x40000000, 1, 1, 32767, 65535},         // q = 0x80000000: limited
        {0, 16000, 44100, 0, 0},
        {0x8000, 0, 44100, 0, 0},
        {-0x8000, 16000, 16000, 0, 0},            // negative q: step 0
        {0x8000, -16000, 16000, 0, 0},
        {-0x8000, -16000, 16000, 1, 0},           // signed product: positive
        {INT32_MAX, INT32_MAX, INT32_MAX, 32767, 65535},
        {3, 1, 7, 0, 0},                          // 6 / 7 truncates to 0
        {32769, 1, 1, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "frequency " << c.frequency << " source " << c.sourceRate << " mix "
                                          << c.mixRate);
        PcmEngine e;
        // Both rates have to be in place before SetFrequency, the call that computes the step from
        // them.
        e.SetMixRate(c.mixRate, false);
        ASSERT_TRUE(e.SetSourceRate(4, c.sourceRate));
        ASSERT_TRUE(e.SetFrequency(4, c.frequency));
        // The formula is worked out again in 64 bits. The largest product here, INT32_MAX squared
        // and doubled, still fits below 2^63.
        const int64_t q = static_cast<int64_t>(c.frequency) * c.sourceRate * 2 / c.mixRate;
        const int64_t limited = std::clamp<int64_t>(q, 0, 0x7FFFFFFF);
        EXPECT_EQ(e.Channel(4).stepInteger, static_cast<int32_t>(limited >> 16));
        EXPECT_EQ(e.Channel(4).stepFraction, static_cast<int32_t>(limited & 0xFFFF));
        // The literal numbers check the formula above as well, so an error shared by test and
        // engine would still show.
        EXPECT_EQ(e.Channel(4).stepInteger, c.stepInteger);
        EXPECT_EQ(e.Channel(4).stepFraction, c.stepFraction);
    }
}

// Pitch and source rate come from the host's work area through the drivers
// and can be any 32-bit values: the one product whose double does not fit 64
// bits, (-2^31) x (-2^31) x 2 = 2^63, is a step far above the largest.
TEST(SetFrequency, ExtremeProductsAreLimitedWithoutOverflow) {
    struct Case {
        int32_t frequency, sourceRate, mixRate;
        int32_t stepInteger, stepFraction;
    };
    // In the last case the doubled product is (2^31 - 1) * 2^32, which just fits, and divided by
    // 2^31 - 1 it gives 2^32, above the limit. INT32_MIN times INT32_MAX doubled is -2^63 + 2^32,
    // which also fits and is limited to 0.
    const Case cases[] = {
        {INT32_MIN, INT32_MIN, 44100, 32767, 65535},
        {INT32_MIN, INT32_MIN, 1, 32767, 65535},
        {INT32_MIN, INT32_MIN, INT32_MAX, 32767, 65535},  // 2^63 / (2^31 - 1) is still above
        {INT32_MIN, INT32_MAX, 1, 0, 0},                  // the most negative product
        {INT32_MAX, INT32_MIN, INT32_MAX, 0, 0},
        {INT32_MIN + 1, INT32_MIN, INT32_MAX, 32767, 65535},
    };
    // There is no second calculation in 64 bits here, because INT32_MIN squared and doubled would
    // overflow in the test itself; the expected steps are given as numbers only.
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "frequency " << c.frequency << " source " << c.sourceRate << " mix "
                                          << c.mixRate);
        PcmEngine e;
        e.SetMixRate(c.mixRate, false);
        ASSERT_TRUE(e.SetSourceRate(2, c.sourceRate));
        ASSERT_TRUE(e.SetFrequency(2, c.frequency));
        EXPECT_EQ(e.Channel(2).stepInteger, c.stepInteger);
        EXPECT_EQ(e.Channel(2).stepFraction, c.stepFraction);
    }
}

TEST(SetFrequency, MixRateZeroOrBelowLeavesTheStep) {
    for (int32_t rate : {0, -1, INT32_MIN}) {
        PcmEngine e;
        e.SetFrequency(0, 0x4000);  // at 44100: 11888
        e.SetMixRate(rate, false);
        // The call succeeds although no step can be computed with such a divisor, and the old one,
        // 0x4000 * 32000 / 44100 = 11888, stays in force.
        EXPECT_TRUE(e.SetFrequency(0, 0x8000)) << rate;
        EXPECT_EQ(e.Channel(0).stepInteger, 0) << rate;
        EXPECT_EQ(e.Channel(0).stepFraction, 11888) << rate;
    }
}

TEST_F(KeyOnFixture, RatesApplyOnlyAtTheNextSetFrequencyAndPositionIsKept) {
    e().SetMixRate(16000, false);
    e().SetFrequency(0, 0x8000);
    e().KeyOn(0, 0, 0);
    e().SetFrequency(0, 0x6000);
    // Three steps of 49152 make 147456, which is two bytes and a fraction of 16384. The nonzero
    // fraction matters: it shows below that a new step does not reset it.
    rig.Render(3);
    const uint32_t position = ch().position;
    const int32_t fraction = ch().fraction;
    ASSERT_EQ(fraction, 3 * 49152 % 65536);  // step 0.75
    e().SetSourceRate(0, 32000);
    EXPECT_EQ(ch().stepFraction, 49152) << "source rate alone changes no step";
    e().SetMixRate(8000, true);
    EXPECT_EQ(ch().stepFraction, 49152) << "mix rate alone changes no step";
    EXPECT_EQ(ch().stepInteger, 0);
    e().SetFrequency(0, 0x8000);
    EXPECT_EQ(ch().stepInteger, 4);  // 0x8000 * 32000 * 2 / 8000
    EXPECT_EQ(ch().stepFraction, 0);
    // A pitch change during a note goes on from the exact place between two bytes; only KeyOn sets
    // position and fraction back.
    EXPECT_EQ(ch().position, position);
    EXPECT_EQ(ch().fraction, fraction);
}

TEST(ReleaseBank, EmptiesTheBankAndStopsOnlyItsChannels) {
    Rig rig;
    PcmEngine& e = rig.engine;
    ASSERT_EQ(rig.Load(BuildPzi({Ramp(100)}), 0), BankLoaded);
    ASSERT_EQ(rig.Load(BuildPzi({Ramp(100, 1)}), 1), BankLoaded);
    // Channels 0 and 2 play from bank 0 and channel 1 from bank 1, so stopping by channel order or
    // stopping all of them would both be noticed.
    e.KeyOn(0, 0, 0);
    e.KeyOn(1, 1, 0);
    e.KeyOn(2, 0, 0);
    const auto bank1 = ChannelSnapshot::Of(e.Channel(1));
    // The channels on this bank have to stop together with it, since the sample data they were
    // reading is gone afterwards.
    e.ReleaseBank(0);
    ExpectBankEmpty(e, 0);
    EXPECT_EQ(e.Channel(0).playing, 0);
    EXPECT_EQ(e.Channel(2).playing, 0);
    EXPECT_EQ(ChannelSnapshot::Of(e.Channel(1)), bank1);
    EXPECT_EQ(e.Bank(1).dataSize, 100);
    EXPECT_FALSE(e.KeyOn(0, 0, 0));
    // Releasing an empty bank changes nothing.
    const auto channels = AllChannels(e);
    e.ReleaseBank(0);
    ExpectBankEmpty(e, 0);
    EXPECT_EQ(AllChannels(e), channels);
    EXPECT_EQ(e.Bank(1).dataSize, 100);
    // And a load of the released file reads it again.
    EXPECT_EQ(e.LoadBank(rig.files[0]->path(), 0), BankLoaded);
}

}  // namespace
}  // namespace winfmp::test
