// The substitute host with a compiled song: its ticks at the song's tempo at
// every output rate it takes, and the operations that answer from the song.
#include <gtest/gtest.h>

#include <cstring>

#include "songs/song_rig.h"
#include "substitute_host/substitute_host.h"

namespace winfmp::test {
namespace {

using substitute::HostOp;
using substitute::SubstituteHost;

// Holds a host for the length of one test and gives its reference back with Release at the end,
// also when an ASSERT leaves the test early. The arrow operator passes the host's own operations
// through, so h->start() calls the host and h.Load() this helper.
struct Host {
    SubstituteHost* host = new SubstituteHost();
    ~Host() { host->Release(); }
    SubstituteHost* operator->() { return host; }
    // Compiles the text and hands the image to the host, returning load2's own answer: 0 when it
    // was accepted.
    int32_t Load(const std::string& text) {
        const std::vector<uint8_t> image = ImageOf(text);
        return host->load2(image.data(), static_cast<int32_t>(image.size()));
    }
    // Reads the counter from the work area anew at each call, so two calls around a render show
    // how many ticks it processed.
    int32_t Counter() { return HostWork(host->getworks()).tickCounter(); }
};

// The frame of tick k at `rate` frames and `tempo` hundredths of a tick per
// second: the first frame f with f x tempo >= k x rate x 100.
int64_t TickFrame(int64_t k, int64_t rate, int64_t tempo) { return (k * rate * 100 + tempo - 1) / tempo; }

// Plays each tempo at each rate and checks the exact frame of every tick, so that a rounding error
// which builds up over the song would show.
TEST(SubstituteSongTest, TicksAtTheTempoAtEveryRate) {
    struct Rate {
        int32_t set;     // given to setpcmrate
        int32_t frames;  // frames per second of the output
    };
    // 55555 is the one entry whose two numbers differ: the host answers it with 44100 frames per
    // second.
    const Rate rates[] = {{8000, 8000}, {11025, 11025}, {16000, 16000}, {22050, 22050}, {32000, 32000},
                          {44100, 44100}, {48000, 48000}, {55555, 44100}, {96000, 96000}, {192000, 192000}};
    const char* tempos[] = {"1", "60.5", "96", "123.45", "1000"};
    // The same tempos in hundredths, paired with the texts above by index: "60.5" is 6050. An
    // entry added to one array needs its partner here and a new bound in the loop over t.
    const uint32_t tempoValues[] = {100, 6050, 9600, 12345, 100000};
    for (const Rate& rate : rates) {
        for (size_t t = 0; t < 5; ++t) {
            SCOPED_TRACE(tempos[t]);
            SCOPED_TRACE(rate.set);
            Host h;
            // A pair takes up to 288000 one-frame calls, at 192000 frames per second, so the
            // logging of frame calls is turned off.
            h->SetLogFrameCalls(false);
            h->setpcmrate(rate.set);
            std::string song = "#tempo ";
            song += tempos[t];
            song += "\nA L c1";
            ASSERT_EQ(h.Load(song), 0);
            h->start();
            // A second and a half frame by frame, as the wrapper renders: the counter
            // moves in exactly the frames the tempo gives, carried exactly.
            const int64_t frames = 3 * static_cast<int64_t>(rate.frames) / 2;
            int32_t last = h.Counter();
            // The number of the next tick expected. Tick 0 is due in frame 0.
            int64_t k = 0;
            StereoFrame16 f;
            for (int64_t j = 0; j < frames; ++j) {
                h->getpcmdata(&f, 1);
                const int32_t now = h.Counter();
                if (now != last) {
                    // A frame may process one tick at most. The tightest pair, 1000 ticks per
                    // second at 8000 frames, still leaves 8 frames between ticks.
                    ASSERT_EQ(now, last + 1);
                    // At 44100 frames and tempo 96, tick 1 is due at 459.375 frames and so belongs
                    // to frame 460.
                    ASSERT_EQ(j, TickFrame(k, rate.frames, tempoValues[t])) << "tick " << k;
                    ++k;
                }
                last = now;
            }
            // Catches ticks that never came, which the loop cannot see. The division rounds up
            // because tick 0 is counted: at tempo 1, a second and a half holds two ticks, at 0 s
            // and 1 s.
            EXPECT_EQ(k, (frames * tempoValues[t] + rate.frames * 100 - 1) / (rate.frames * 100));
        }
    }
}

// The values 0 and 400000 are refused without disturbing the 22050 set before them.
TEST(SubstituteSongTest, RatesTheHostDoesNotTakeLeaveTheRate) {
    Host h;
    h->SetLogFrameCalls(false);
    h->setpcmrate(22050);
    h->setpcmrate(0);
    h->setpcmrate(400000);
    ASSERT_EQ(h.Load("#tempo 100\nA L c1"), 0);
    h->start();
    std::vector<StereoFrame16> frames(22050);
    const int32_t before = h.Counter();
    h->getpcmdata(frames.data(), 22050);
    // Ticks 0 to 99 fall into these frames, and tick 100 would be due in frame 22050, the first
    // one not rendered. At 44100 the same frames would hold only 50.
    EXPECT_EQ(h.Counter() - before, 100) << "one second at 22050 Hz";
}

// Checks the operations that answer from the song: its texts and bank name, from the loaded song
// and from an image passed in, then its length, and the position and loop count while it plays.
TEST(SubstituteSongTest, CommentsBankNameLengthAndPosition) {
    Host h;
    h->SetLogFrameCalls(false);
    h->setpcmrate(44100);
    const std::string text = "#title The title\n#comment First\n#comment Second\n#ppz SONG.PZI\n#tempo 100\n"
                             "A c4 L d2 e2\n";  // 48 ticks, then a loop of 192
    ASSERT_EQ(h.Load(text), 0);
    char buffer[300];
    struct Text {
        HostOp op;
        const char* expected;
    };
    for (const Text& t : {Text{HostOp::fgetcomment, "The title"}, Text{HostOp::fgetcomment2, "First"},
                          Text{HostOp::fgetcomment3, "Second"}}) {
        // Filled with a letter, so that the comparison passes only if the call wrote the
        // terminator as well as the text.
        std::memset(buffer, 'x', sizeof buffer);
        const auto value = reinterpret_cast<HostValue>(buffer);
        // The capacity 0 sets no limit here: the whole text arrives.
        if (t.op == HostOp::fgetcomment) h->fgetcomment(value, 0);
        if (t.op == HostOp::fgetcomment2) h->fgetcomment2(value, 0);
        if (t.op == HostOp::fgetcomment3) h->fgetcomment3(value, 0);
        EXPECT_STREQ(buffer, t.expected);
    }
    // A capacity cuts the text and keeps its terminator inside.
    std::memset(buffer, 'x', sizeof buffer);
    // Four bytes hold three characters and the terminator.
    h->fgetcomment(reinterpret_cast<HostValue>(buffer), 4);
    EXPECT_STREQ(buffer, "The");
    char name[16];
    EXPECT_EQ(h->fgetdefinedppzfilename(reinterpret_cast<HostValue>(name), 0, 0), 0);
    EXPECT_STREQ(name, "SONG.PZI");
    // A song in the caller's memory, not loaded.
    const std::vector<uint8_t> other = ImageOf("#title Other\n#ppz OTHER.PVI\nA c4");
    h->getcomment(reinterpret_cast<HostValue>(buffer), reinterpret_cast<HostValue>(other.data()),
                  static_cast<HostValue>(other.size()));
    EXPECT_STREQ(buffer, "Other");
    h->getdefinedppzfilename(reinterpret_cast<HostValue>(name), reinterpret_cast<HostValue>(other.data()),
                             static_cast<HostValue>(other.size()), 0);
    EXPECT_STREQ(name, "OTHER.PVI");

    int32_t length = 0;
    int32_t loop = 0;
    tools::SongSequencer::MeasureLength(Compile(text), length, loop);
    EXPECT_EQ(length, 2400) << "48 + 192 ticks at 100 per second";
    EXPECT_EQ(loop, 1920);

    h->start();
    std::vector<StereoFrame16> frames(44100 * 3);
    h->getpcmdata(frames.data(), static_cast<int32_t>(frames.size()));
    EXPECT_EQ(h->getpos(), 3000);
    // The next return to the loop point would be at 2.4 + 1.92 = 4.32 s, beyond the 3 s rendered.
    EXPECT_EQ(h->getloopcount(), 1) << "went round once at 2.4 s";
    // Goes backwards, to tick 100 of the song. That is before the first return at 2.4 s, so the
    // loop count must drop to 0 again rather than keep its 1.
    h->setpos(1000);
    EXPECT_EQ(h->getpos(), 1000);
    EXPECT_EQ(h->getloopcount(), 0);
    EXPECT_EQ(HostWork(h->getworks()).lowPart(0).note(), 50) << "d2 sounds from 0.48 s to 2.4 s";
}

// setpcmdir adds a directory to the list in the work area. A repeated path succeeds without a
// second entry, an address of 0 empties the list, and a refused path leaves it as it was.
TEST(SubstituteSongTest, PcmDirectoriesFromSetpcmdir) {
    Host h;
    HostWork w(h->getworks());
    auto dir = [](const char* path) { return reinterpret_cast<HostValue>(path); };
    EXPECT_TRUE(h->setpcmdir(dir("C:\\one")));
    EXPECT_TRUE(h->setpcmdir(dir("C:\\two")));
    EXPECT_TRUE(h->setpcmdir(dir("C:\\one"))) << "already there";
    ASSERT_EQ(w.pcmDirectoryCount(), 2);
    EXPECT_STREQ(w.pcmDirectories(0), "C:\\one");
    EXPECT_STREQ(w.pcmDirectories(1), "C:\\two");
    const std::string tooLong(260, 'd');
    EXPECT_FALSE(h->setpcmdir(dir(tooLong.c_str()))) << "a path the entry cannot hold is refused, not cut";
    EXPECT_EQ(w.pcmDirectoryCount(), 2);
    EXPECT_TRUE(h->setpcmdir(0));
    EXPECT_EQ(w.pcmDirectoryCount(), 0);
    // The names are all different, as a repeated one would not take up an entry.
    for (int i = 0; i < 64; ++i) {
        const std::string name = std::to_string(i);
        EXPECT_TRUE(h->setpcmdir(dir(name.c_str())));
    }
    EXPECT_FALSE(h->setpcmdir(dir("64"))) << "the list holds 64";
    // A configured answer is all the operation does.
    h->SetResult(HostOp::setpcmdir, 0);
    // The address belongs to no string of this test. It can be passed because the configured
    // answer replaces the work on the list, which the unchanged count confirms.
    EXPECT_FALSE(h->setpcmdir(0xA1000000u));
    EXPECT_EQ(w.pcmDirectoryCount(), 64);
}

// With no song loaded, the host answers with the values set on it and ticks by its fixed period.
TEST(SubstituteSongTest, WithoutASongTheHostIsAsConfigured) {
    Host h;
    h->SetLogFrameCalls(false);
    h->SetTickPeriod(10);
    h->SetFrameValue(7, -7);
    h->SetResult(HostOp::getloopcount, 5);
    char buffer[8] = "keep";
    const uint8_t notSong[] = {1, 2, 3, 4};
    // Bytes that do not begin like a song are accepted with 0 but load none, so the configured
    // loop count still answers and the comment buffer is left alone.
    EXPECT_EQ(h->load2(notSong, 4), 0);
    EXPECT_EQ(h->getloopcount(), 5);
    EXPECT_EQ(h->fgetcomment(reinterpret_cast<HostValue>(buffer), 0), 0);
    EXPECT_STREQ(buffer, "keep");
    h->start();
    StereoFrame16 frames[30];
    h->getpcmdata(frames, 30);
    EXPECT_EQ(frames[29].left, 7);
    // One tick in every 10 frames makes 3 in the 30 rendered.
    EXPECT_EQ(h.Counter(), 3) << "the schedule's ticks";
    // An image that begins like a song but does not read as one is refused.
    std::vector<uint8_t> bad = ImageOf("A c4");
    bad[7] = 9;
    EXPECT_EQ(h->load2(bad.data(), static_cast<int32_t>(bad.size())), SubstituteHost::kSongRefused);
    EXPECT_FALSE(h->SongLoaded());
}

}  // namespace
}  // namespace winfmp::test
