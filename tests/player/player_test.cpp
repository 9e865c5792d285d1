// fmpplay.exe under the Windows loader, against the real WinFMP.dll and the
// substitute host beside it in bin/. fmpplay runs as a process of its own:
// the substitute host is configured through its WINFMP_ORG_ environment
// variables, which the child inherits, and what fmpplay writes is read back
// as a WAV file and compared with the same song rendered in-process through
// the wrapper.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "boundary_harness.h"
#include "common/bank_writer.h"
#include "common/files.h"
#include "common/wav.h"
#include "fixtures/host_work_image.h"
#include "song/song_compiler.h"
#include "song_scene.h"
#include "wrapper_rig.h"

namespace winfmp::test {
namespace {

// Any lookup failure counts as absent, and a directory counts as present, since only the
// attributes are asked for.
bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Whether a temporary file of the output path ("PATH.~ID-N.partial") is left.
bool TemporaryLeft(const std::string& path) {
    // The wildcard stands for the ID-N part, so a leftover from any process or attempt is found. A
    // search handle must be closed with FindClose, not CloseHandle. A missing folder also ends in
    // INVALID_HANDLE_VALUE and reads as nothing left.
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((path + ".~*.partial").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    FindClose(search);
    return true;
}

// A work image with the bank directory set and note flag 0x08 on high parts 14 to 16. The trace
// test expects channels 0 to 2 to be off with it, and builds its rhythm images on top of it so
// that only part 4 and the rhythm channel sound.
HostWorkImage SilentImage(const std::string& bankDir) {
    HostWorkImage image;
    image.pcmDirectory(0, bankDir);
    for (int32_t r = 14; r <= 16; ++r) image.high(r).noteFlags(0x08);
    return image;
}

// A failed read is recorded with EXPECT, because ASSERT cannot be used in a function that returns
// a value. The caller then goes on with whatever the reader left in the audio, so a length check
// should come before any indexing.
tools::WavAudio ReadAudio(const std::string& path) {
    tools::WavAudio audio;
    std::string error;
    EXPECT_TRUE(tools::ReadWav(path, audio, error)) << error;
    return audio;
}

// Reinterprets the samples as left/right pairs, so the audio must be 16-bit stereo. The empty case
// is skipped because data() of an empty vector may be null, which memcpy must not be given even
// for zero bytes.
std::vector<StereoFrame16> FramesOf(const tools::WavAudio& audio) {
    std::vector<StereoFrame16> frames(audio.Frames());
    if (!frames.empty()) std::memcpy(frames.data(), audio.samples.data(), frames.size() * sizeof(StereoFrame16));
    return frames;
}

// The same song through the wrapper in this process, as a player drives it.
std::vector<StereoFrame16> RenderInProcess(const std::string& bankDir, int32_t frames, int32_t block) {
    // The host's memory image, bank name, tick period and frame value are all in place before
    // init, load2 and start, so the driver meets the finished scene from its first call.
    WrapperRig rig;
    const HostWorkImage image = NoteImage(bankDir);
    std::memcpy(rig.work(), image.data(), layout::size);
    rig.host->SetDefinedPpzName("SONG.PZI");
    rig.host->SetTickPeriod(kTickPeriod);
    // The host's own output is one constant frame. Whatever differs from (1000, -1000) in the
    // result was therefore added by the PCM part.
    rig.host->SetFrameValue(1000, -1000);
    rig.host->SetLogFrameCalls(false);
    HostDriver* d = rig.primary();
    EXPECT_TRUE(d->init(0));
    d->setpcmrate(44100);
    const std::vector<uint8_t> song = MakeSong(SongKind::Tarq);
    EXPECT_EQ(d->load2(song.data(), static_cast<int32_t>(song.size())), 0);
    d->start();
    std::vector<StereoFrame16> out(static_cast<size_t>(frames));
    // The last call asks only for what is left, so the buffer is never overrun: 22050 frames in
    // blocks of 4096 make five full blocks (20480 frames) and a last one of 1570.
    for (int32_t at = 0; at < frames; at += block) d->getpcmdata(out.data() + at, std::min(block, frames - at));
    return out;
}

// ---- Frames ----

TEST(PlayerTest, ObjectFlatMemoryAndInProcessRenderingsGiveTheSameFrames) {
    SongScene scene;
    constexpr int32_t kFrames = 22050;  // --seconds 0.5
    // The reference uses a block of 4096, while the rows below use 1, 333, 1024 and 4096. Equal
    // frames thus also show that the block size has no influence on the sound.
    const std::vector<StereoFrame16> expected = RenderInProcess(scene.bankDir, kFrames, 4096);
    // The PCM part is really in it: the host alone writes (1000, -1000).
    ASSERT_EQ(expected.size(), static_cast<size_t>(kFrames));
    EXPECT_NE(expected[kFrames / 2].left, 1000);

    struct Row {
        const char* name;
        std::vector<std::string> options;
        const char* driver;
    };
    // Without the object interface the player cannot name the driver, so the flat rows expect
    // "unknown" while their frames must still match the reference exactly.
    const Row rows[] = {
        {"object, block 1024", {"--block", "1024"}, "driver TARQ"},
        {"object, block 333", {"--block", "333"}, "driver TARQ"},
        {"flat, block 1024", {"--flat"}, "driver unknown"},
        {"flat, block 1", {"--flat", "--block", "1"}, "driver unknown"},
        {"object from memory", {"--memory", "--block", "4096"}, "driver TARQ"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> args = {scene.song, "-o", scene.wav, "--seconds", "0.5"};
        args.insert(args.end(), row.options.begin(), row.options.end());
        const Outcome o = RunProgram(Player(), args, scene.env(), scene.dir);
        ASSERT_EQ(o.exitCode, 0u) << o.err;
        EXPECT_EQ(o.err, "") << "no progress bar without a terminal, and no warning";
        const std::vector<StereoFrame16> got = FramesOf(ReadAudio(scene.wav));
        // This must be an ASSERT: the loop below is bounded by got.size() only and indexes
        // expected with the same position.
        ASSERT_EQ(got.size(), expected.size());
        // Counts the equal frames from the start. Reaching the end means all are equal; otherwise
        // the count is the index of the first difference, which says more than a dump of both
        // vectors.
        size_t first = 0;
        while (first < got.size() && got[first] == expected[first]) ++first;
        EXPECT_EQ(first, got.size()) << "first difference at frame " << first;
        EXPECT_NE(o.out.find(row.driver), std::string::npos) << o.out;
        // The leading space matters: without it "10 frames clipped" would match as well.
        EXPECT_NE(o.out.find(" 0 frames clipped"), std::string::npos) << o.out;
    }
}

TEST(PlayerTest, WavHeaderIsWellFormedAndCountsTheFramesRendered) {
    SongScene scene;
    struct Row {
        std::vector<std::string> options;
        uint32_t frames;
        int32_t rate;
    };
    // Frames are seconds times the rate delivered: 0.25 s at 44100 Hz is 11025, 0.1 s at 22050 Hz
    // is 2205. In the last row 0.1 s gives 4410 frames and not 5555, so both the length and the
    // header must follow the delivered rate instead of the requested one.
    const Row rows[] = {
        {{"--seconds", "0.25"}, 11025, 44100},
        {{"--seconds", "0.1", "--rate", "22050"}, 2205, 22050},
        {{"--seconds", "0.3", "--block", "7"}, 13230, 44100},
        // The object delivers 44100 Hz frames when the host is asked for 55555.
        {{"--seconds", "0.1", "--rate", "55555"}, 4410, 44100},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.frames);
        std::vector<std::string> args = {scene.song, "-o", scene.wav};
        args.insert(args.end(), row.options.begin(), row.options.end());
        const Outcome o = RunProgram(Player(), args, scene.env(), scene.dir);
        ASSERT_EQ(o.exitCode, 0u) << o.err;
        std::vector<uint8_t> file;
        std::string error;
        ASSERT_TRUE(tools::ReadFileBytes(scene.wav, file, error)) << error;
        // A 44-byte header and 4 bytes a frame (two 16-bit channels), nothing after them: 11025
        // frames make 44144 bytes. The exact size also makes sure the file is long enough for the
        // header comparison that follows.
        ASSERT_EQ(file.size(), 44u + row.frames * 4u);
        const std::vector<uint8_t> header = tools::WavHeader16(row.rate, 2, row.frames);
        EXPECT_TRUE(std::equal(header.begin(), header.end(), file.begin()));
        // Reads the same file back through the reader as well, so the header is checked both byte
        // by byte and as a reader understands it.
        const tools::WavAudio audio = ReadAudio(scene.wav);
        EXPECT_EQ(audio.rate, row.rate);
        EXPECT_EQ(audio.channels, 2);
        EXPECT_EQ(audio.bitsPerSample, 16);
        EXPECT_FALSE(TemporaryLeft(scene.wav));
    }
}

// ---- Where rendering stops ----

TEST(PlayerTest, LoopsAndTheHostsLengthEndTheSongWithItsFade) {
    SongScene scene;
    // The host's loop count rises every 4410 frames.
    Env env = scene.env();
    env.push_back({"WINFMP_ORG_LOOP_FRAMES", "4410"});
    struct Row {
        const char* name;
        std::vector<std::string> options;
        Env extra;
        size_t frames;
        const char* loopCount;
    };
    // With the count rising every 4410 frames, two loops end at 8820. Three loops end at 13230 and
    // a fade of 0.5 s adds 22050; the host keeps counting in the fade, so the summary reports
    // 35280 / 4410 = 8. A limit of 0.1 s stops at 4410, after one loop. With 5000-frame loops the
    // count becomes 2 at frame 10000; the readings at 4410 and 8820 are too early, and 13230 is
    // the first to see it.
    const Row rows[] = {
        {"two loops, no fade", {"--loops", "2", "--fade", "0", "--block", "441"}, {}, 8820, "loop count 2"},
        {"three loops and a fade", {"--loops", "3", "--fade", "0.5", "--block", "441"}, {}, 13230 + 22050,
         "loop count 8"},
        {"a limit before the loops", {"--loops", "3", "--seconds", "0.1"}, {}, 4410, "loop count 1"},
        // The count is read every 4410 frames (a tenth of a second), whatever
        // the block: 2 loops of 5000 frames are seen at frame 13230.
        {"loops read at fixed points, block 1024", {"--loops", "2", "--fade", "0"},
         {{"WINFMP_ORG_LOOP_FRAMES", "5000"}}, 13230, "loop count 2"},
        {"loops read at fixed points, block 333", {"--loops", "2", "--fade", "0", "--block", "333"},
         {{"WINFMP_ORG_LOOP_FRAMES", "5000"}}, 13230, "loop count 2"},
        // The host's own length entries are never asked: a length of 100 ms
        // that they would give changes nothing, the loop count ends the
        // default two loops at 8820 frames; the fade follows.
        {"the host's length entries unused", {"--fade", "0.2"}, {{"WINFMP_ORG_LENGTH", "100,50"}}, 8820 + 8820,
         "loop count 4"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> args = {scene.song, "-o", scene.wav};
        args.insert(args.end(), row.options.begin(), row.options.end());
        // The row's variables go after the common ones because the later value of a name wins:
        // that is how 5000 replaces the 4410 set above.
        Env all = env;
        all.insert(all.end(), row.extra.begin(), row.extra.end());
        const Outcome o = RunProgram(Player(), args, all, scene.dir);
        ASSERT_EQ(o.exitCode, 0u) << o.err;
        EXPECT_EQ(ReadAudio(scene.wav).Frames(), row.frames);
        EXPECT_NE(o.out.find(row.loopCount), std::string::npos) << o.out;
    }
}

TEST(PlayerTest, WithoutLengthOrLimitRenderingStopsAtFiveMinutesWithAWarning) {
    SongScene scene;
    // No driver: the host renders whole blocks, quickly.
    const std::string song = scene.dir.Write("plain.bin", MakeSong(SongKind::Neither));
    // Two loops are asked for, but nothing here makes the host's loop count rise, so only the
    // player's own limit can end the song. The low rate keeps the five minutes down to 2.4 million
    // frames.
    const Outcome o = RunProgram(Player(), {song, "-o", scene.wav, "--rate", "8000", "--loops", "2"}, scene.env(),
                                 scene.dir);
    ASSERT_EQ(o.exitCode, 0u) << o.err;
    EXPECT_EQ(ReadAudio(scene.wav).Frames(), 300u * 8000u);
    // The two times in the message are different things: 20:00.0 is how long the song was played
    // in search of a loop, 300 s is how much was rendered.
    EXPECT_NE(o.err.find("warning: the loop count did not move in 20:00.0 of playing: stopped at 300 s"),
              std::string::npos)
        << o.err;
}

// A driver selected, so the host renders frame by frame with its call log on
// (the substitute host logs every per-frame call by default): 26 million
// frames, far more than the log keeps, must render to the end.
TEST(PlayerTest, LongFrameByFrameRenderOutlastsTheHostsCallLog) {
    SongScene scene;
    // An explicit --seconds may go beyond the five minutes at which a song without a known length
    // is stopped: 600 s must give 600 * 44100 = 26460000 frames.
    const Outcome o = RunProgram(Player(), {scene.song, "-o", scene.wav, "--seconds", "600"}, scene.env(), scene.dir);
    ASSERT_EQ(o.exitCode, 0u) << o.err;
    EXPECT_EQ(ReadAudio(scene.wav).Frames(), 600u * 44100u);
}

// ---- The trace ----

std::vector<std::string> Lines(const std::string& text) {
    // Splits at line feeds without returning an empty last line for a text that ends in one:
    // "a\nb\n" gives two lines, "a\n\n" gives "a" and an empty one, and an empty text gives none.
    // OneObject and the line counts in the tests rely on this.
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\n', at);
        // When no line feed is left, end is npos and the count is far too large; substr cuts it at
        // the end of the text, so an unterminated last line is kept.
        lines.push_back(text.substr(at, end - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// Line-marker part 3 (PCM channel 0) starting a note: sample 2, volume
// 15 - 5, pan offset -2 (pan 3), detune 3.
HostWorkImage LineNoteImage(const std::string& bankDir, uint8_t note) {
    // Only the note differs between calls, so the two trace lines made from it differ only in note
    // name and pitch. The pan offset is taken from the middle value 5, hence 5 - 2 = 3 in the
    // trace.
    HostWorkImage image;
    image.pcmDirectory(0, bankDir);
    image.low(3).pcmRoute(0x0F).newNote(0x8000).noteFlags(0).note(note).detune(3).voice(2).partVolume(5).panOffset(-2);
    return image;
}

TEST(PlayerTest, TraceListsTheTicksThatChangedThePcmChannelsWithTheirFrames) {
    SongScene scene;
    // Silent until the tick in frame 300, a note then, another at the tick in
    // frame 700; the ticks in frames 500 and 900 change nothing. (Tick 1 is
    // the first frame after start, which the object counts as a tick.)
    HostWorkImage tarqSecond = NoteImage(scene.bankDir, 60);
    tarqSecond.high(14).lengthCount(101);  // a new event for the driver
    // The part is already routed to PCM but has no note, so what the tick at frame 300 brings is
    // the start of a note and not a change of route.
    HostWorkImage lineSilent;
    lineSilent.pcmDirectory(0, scene.bankDir);
    lineSilent.low(3).pcmRoute(0x0F);
    // The TARQ rhythm channel (6) plays instrument 0 with record 4's values:
    // sample A (3) while the instrument's level lacks bit 4, sample B (4) with
    // it; part 4 itself sounds on channel 4 once its route is on.
    auto rhythmImage = [&](uint8_t level) {
        // Starting from the silent image keeps channels 0 to 2 off, so that only channels 4 and 6
        // appear in the expected lines.
        HostWorkImage image = SilentImage(scene.bankDir);
        image.low(4).pcmRoute(255).rhythmEnable(1).rhythmSampleA(3).rhythmSampleB(4).rhythmNote(60).rhythmPan(0);
        // The level holds two things: the low four bits are the volume and bit 4 picks the sample.
        // 0x0C and 0x1C both give v12, and only the sample changes, from 3 to 4.
        image.rhythm().rhythmMaskA(1).rhythmMaskB(1).rhythmLengthCount(5).rhythmLevel(0, level);
        return image;
    };
    struct Row {
        const char* name;
        SongKind song;
        HostWorkImage silent, first, second;
        std::string line300, line700;
    };
    // The pitch is a ratio with 0x10000 at C5, halved for each octave down: C4 is 0x8000 and C0,
    // five octaves down, 0x800. Tick numbers count the start as 1, so the ticks in frames 300,
    // 500, 700 and 900 are 2, 3, 4 and 5.
    const Row rows[] = {
        {"TARQ", SongKind::Tarq, SilentImage(scene.bankDir), NoteImage(scene.bankDir, 48), tarqSecond,
         // Parts 14-16 take partVolume - 1 (10 - 1); no pan was sent (panMode 0).
         "tick 2 frame 300 | ch0 C4 s0 v9 p0 f0x8000 | ch1 off | ch2 off | ch3 off | ch4 off | ch5 off | ch6 off",
         "tick 4 frame 700 | ch0 C5 s0 v9 p0 f0x10000 | ch1 off | ch2 off | ch3 off | ch4 off | ch5 off | ch6 off"},
        {"TARQ rhythm", SongKind::Tarq, SilentImage(scene.bankDir), rhythmImage(0x0C), rhythmImage(0x1C),
         "tick 2 frame 300 | ch0 off | ch1 off | ch2 off | ch3 off | ch4 C0 s0 v15 p0 f0x800 | ch5 off | "
         "ch6 C5 s3 v12 p5 f0x10000",
         "tick 4 frame 700 | ch0 off | ch1 off | ch2 off | ch3 off | ch4 C0 s0 v15 p0 f0x800 | ch5 off | "
         "ch6 C5 s4 v12 p5 f0x10000"},
        // Pitches: A4 is 0xD747 and C5 0x10000, each + 3 * 8 of detune.
        {"line markers", SongKind::LineMarkers, lineSilent, LineNoteImage(scene.bankDir, 57),
         LineNoteImage(scene.bankDir, 60), "tick 2 frame 300 | ch0 A4 s2 v10 p3 f0xD75F | ch1 off | ch2 off",
         "tick 4 frame 700 | ch0 C5 s2 v10 p3 f0x10018 | ch1 off | ch2 off"},
    };
    const std::string trace = scene.Output("out.trace");
    for (const Row& row : rows) {
        const std::string song = scene.dir.Write("trace-song.bin", MakeSong(row.song));
        const std::string silent = scene.dir.Write("silent.bin", ImageBytes(row.silent));
        const std::string first = scene.dir.Write("first.bin", ImageBytes(row.first));
        const std::string second = scene.dir.Write("second.bin", ImageBytes(row.second));
        // This environment takes the place of scene.env() instead of extending it, so the bank
        // name has to be given again. The host starts with the silent image, and each entry of the
        // tick images names the frame whose tick brings in the next image.
        const Env env = {{"WINFMP_ORG_TICK_FRAMES", "300,500,700,900"},
                         {"WINFMP_ORG_WORK_IMAGE", silent},
                         {"WINFMP_ORG_TICK_IMAGES", "300=" + first + ";700=" + second},
                         {"WINFMP_ORG_PPZ_NAME", "SONG.PZI"}};
        // With a block of 1024 all four ticks fall into the first block. With 256 the ticks at 300
        // and 500 share the second block, 700 lies in the third and 900 in the fourth. The trace
        // must give the same frames both times, which it could not if it noted only where a block
        // starts.
        for (const char* block : {"1024", "256"}) {
            SCOPED_TRACE(std::string(row.name) + ", block " + block);
            const Outcome o = RunProgram(
                Player(), {song, "-o", scene.wav, "--seconds", "0.05", "--trace", trace, "--block", block}, env,
                scene.dir);
            ASSERT_EQ(o.exitCode, 0u) << o.err;
            std::vector<std::string> lines = Lines(ReadText(trace));
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines[0].rfind("# ", 0), 0u) << "a header first";
            // Header lines begin with '#' and are dropped, so what is left are the ticks
            // themselves. Exactly two must remain: the start and the ticks in frames 500 and 900
            // changed no channel and may not be listed.
            std::erase_if(lines, [](const std::string& l) { return l.rfind('#', 0) == 0; });
            ASSERT_EQ(lines.size(), 2u) << ReadText(trace);
            EXPECT_EQ(lines[0], row.line300);
            EXPECT_EQ(lines[1], row.line700);
        }
    }
}

// ---- Selection and information ----

TEST(PlayerTest, DriverMaskAndInfoReportTheSelectionAndWhereTheBankLies) {
    SongScene scene;
    struct Row {
        std::vector<std::string> options;
        std::string expected;
    };
    // The mask is hexadecimal with or without the 0x prefix. Mask 3 leaves no driver for this
    // song, while 0x9 still lets TARQ be chosen. The last row checks that a rendering's summary
    // names the selection too, not only --info.
    const Row rows[] = {
        {{"--info"}, "driver:    TARQ\n"},
        {{"--info", "--driver-mask", "3"}, "driver:    none\n"},
        {{"--info", "--driver-mask", "0x9"}, "driver:    TARQ\n"},
        {{"--info"}, "PPZ bank:  SONG.PZI (found in " + scene.bankDir + ")\n"},
        {{"--info", "--flat"}, "driver:    unknown (no ExtensionInfo)\n"},
        {{"-o", scene.wav, "--seconds", "0.01", "--driver-mask", "3"}, ", driver none, "},
    };
    for (const Row& row : rows) {
        std::vector<std::string> args = {scene.song};
        args.insert(args.end(), row.options.begin(), row.options.end());
        const Outcome o = RunProgram(Player(), args, scene.env(), scene.dir);
        EXPECT_EQ(o.exitCode, 0u) << o.err;
        EXPECT_NE(o.out.find(row.expected), std::string::npos) << row.expected << " in\n" << o.out;
    }
}

TEST(PlayerTest, MissingBankIsAWarningAndTheHostPartsStillPlay) {
    SongScene scene;
    Env env = scene.env();
    env.push_back({"WINFMP_ORG_PPZ_NAME", "OTHER.PZI"});  // later values win
    const Outcome o = RunProgram(Player(), {scene.song, "-o", scene.wav, "--seconds", "0.01"}, env, scene.dir);
    ASSERT_EQ(o.exitCode, 0u) << o.err;
    EXPECT_NE(o.err.find("OTHER.PZI is in none of the host's PCM directories"), std::string::npos) << o.err;
    // Each frame must be exactly the host's constant one: with the bank missing, the PCM part may
    // add nothing, yet the host's output has to come through unchanged and the run still ends with
    // exit code 0.
    for (const StereoFrame16& f : FramesOf(ReadAudio(scene.wav))) {
        ASSERT_EQ(f.left, 1000);
        ASSERT_EQ(f.right, -1000);
    }
}

// ---- Errors ----

TEST(PlayerTest, BadInputGivesOneLineAnExitCodeAndNoOutputFile) {
    SongScene scene;
    // fmpplay alone, and beside a WinFMP.dll without its host.
    ScenarioDir lonely;
    ASSERT_TRUE(lonely.Copy("fmpplay.exe", "fmpplay.exe"));
    ScenarioDir hostless;
    ASSERT_TRUE(hostless.Copy("fmpplay.exe", "fmpplay.exe"));
    ASSERT_TRUE(hostless.Copy("WinFMP.dll", "WinFMP.dll"));

    struct Row {
        const char* name;
        std::string exe;
        std::vector<std::string> options;
        Env extra;
        // The codes used in this file are 2 for a wrong command line, 3 for a host or wrapper that
        // does not come up, 4 for a song that cannot be read or is refused, and 5 for an output
        // that cannot be written.
        DWORD exitCode;
        const char* message;
    };
    const std::string missing = scene.dir.File("missing.bin");
    // The two result variables have opposite senses: load2 reports success as 0, so 2 is a
    // refusal, while 0 from init is the failure. A missing song is worded differently with
    // --memory, as the player then opens the file itself. The mask 123456789 has nine hexadecimal
    // digits, one more than 32 bits can hold.
    const Row rows[] = {
        {"missing song", Player(), {missing}, {}, 4, "cannot read"},
        {"missing song from memory", Player(), {missing, "--memory"}, {}, 4, "cannot open"},
        {"refused song", Player(), {scene.song}, {{"WINFMP_ORG_LOAD2_RESULT", "2"}}, 4, "the host refused"},
        {"host not ready", Player(), {scene.song}, {{"WINFMP_ORG_INIT_RESULT", "0"}}, 3, "did not initialise"},
        {"no WinFMP.dll", lonely.File("fmpplay.exe"), {scene.song}, {}, 3, "cannot load"},
        {"no host beside WinFMP.dll", hostless.File("fmpplay.exe"), {scene.song}, {}, 3, "cannot load"},
        {"rate out of range", Player(), {scene.song, "--rate", "5"}, {}, 2, "--rate"},
        {"block of 0", Player(), {scene.song, "--block", "0"}, {}, 2, "--block"},
        {"no loops", Player(), {scene.song, "--loops", "0"}, {}, 2, "--loops"},
        {"interpolation", Player(), {scene.song, "--interpolation", "maybe"}, {}, 2, "--interpolation"},
        {"mask not hex", Player(), {scene.song, "--driver-mask", "0xZZ"}, {}, 2, "not a hexadecimal"},
        {"mask too wide", Player(), {scene.song, "--driver-mask", "123456789"}, {}, 2, "not a hexadecimal"},
        {"trace when flat", Player(), {scene.song, "--flat", "--trace", scene.dir.File("t.txt")}, {}, 2,
         "ExtensionInfo"},
        {"unknown option", Player(), {scene.song, "--loud"}, {}, 2, "--loud"},
        {"trace over the song", Player(), {scene.song, "--trace", scene.song}, {}, 2, "written over"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // An earlier file of the output's name is left as it was.
        std::string error;
        ASSERT_TRUE(tools::WriteFileAtomically(scene.wav, {'o', 'l', 'd'}, error)) << error;
        std::vector<std::string> args = row.options;
        // The rows hold the song and the options under test; the output is added to each of them,
        // so a player that wrongly went on would overwrite the file prepared above and be noticed.
        args.insert(args.end(), {"-o", scene.wav, "--seconds", "0.01"});
        Env env = scene.env();
        env.insert(env.end(), row.extra.begin(), row.extra.end());
        const Outcome o = RunProgram(row.exe, args, env, scene.dir);
        EXPECT_EQ(o.exitCode, row.exitCode) << o.err;
        // Searching backwards from position 0 can only match at the very start, so this means
        // "begins with".
        EXPECT_EQ(o.err.rfind("fmpplay: ", 0), 0u) << o.err;
        EXPECT_NE(o.err.find(row.message), std::string::npos) << o.err;
        // The first line feed must be the last character, which allows one terminated line and
        // nothing more. For an empty text both sides are npos and would be equal; the prefix check
        // above is what rejects that case.
        EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << "one line: " << o.err;
        EXPECT_EQ(ReadText(scene.wav), "old");
        EXPECT_FALSE(TemporaryLeft(scene.wav));
    }

    // An output that cannot be written: nothing appears there.
    const std::string unwritable = scene.dir.File("no-such-dir\\out.wav");
    const Outcome o = RunProgram(Player(), {scene.song, "-o", unwritable, "--seconds", "0.01"}, scene.env(), scene.dir);
    EXPECT_EQ(o.exitCode, 5u);
    EXPECT_NE(o.err.find("cannot write"), std::string::npos) << o.err;
    EXPECT_FALSE(Exists(unwritable));
}

TEST(PlayerTest, HelpAndVersionExitCleanly) {
    ScenarioDir dir;
    const Outcome help = RunProgram(Player(), {"--help"}, {}, dir);
    EXPECT_EQ(help.exitCode, 0u);
    // The last two entries are not options but pieces of the explanation, which has to state what
    // --flat excludes and how a folder is given as output.
    for (const char* option : {"--seconds", "--loops", "--rate", "--ppz-rate", "--interpolation", "--block",
                               "--driver-mask", "--pcm-dir", "--trace", "--info", "--json", "--flat", "--memory",
                               "not with --trace or --driver-mask", "FOLDER/"}) {
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    }
    const Outcome version = RunProgram(Player(), {"--version"}, {}, dir);
    EXPECT_EQ(version.exitCode, 0u);
    EXPECT_NE(version.out.find("fmpplay "), std::string::npos) << version.out;
}

// ---- Length and loop, measured by playing ----

// A song in the song language as the image the host loads.
std::vector<uint8_t> CompiledSong(const std::string& text) {
    // Works in two steps, from text to a song image and from the image to bytes. A failure in
    // either is recorded with its message and the caller still gets a vector, possibly an empty
    // one.
    tools::SongImage song;
    tools::CompileError compileError;
    EXPECT_TRUE(tools::CompileSong(text, "test.txt", song, compileError)) << compileError.Format();
    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_TRUE(tools::WriteSongImage(song, bytes, error)) << error;
    return bytes;
}

nlohmann::json OneObject(const std::string& out) {
    const std::vector<std::string> lines = Lines(out);
    EXPECT_TRUE(lines.size() == 1 || (lines.size() == 2 && lines[1].empty())) << out;
    // Parsing without exceptions turns malformed text into a discarded value, and no output at all
    // is parsed as null. Neither is an object, so callers must assert is_object() before they
    // index the result.
    return nlohmann::json::parse(lines.empty() ? "null" : lines[0], nullptr, false);
}

TEST(PlayerTest, LengthAndLoopAreMeasuredByPlayingAndEndTheLoops) {
    // At 96 ticks a second a half note lasts 1 s; at 100, 5996 ticks 59.96 s.
    struct Row {
        const char* name;
        std::string text;
        double length, loop;  // seconds; 0: not measured
        const char* infoLine;
    };
    // The length runs to the end of the first pass through the loop: one half note before L and
    // two after it give 1 + 2 = 3 s, with a loop of 2 s. When L stands at the start, length and
    // loop are equal. Without L the count never moves, and both values are unknown.
    const Row rows[] = {
        {"an intro of 1 s and a loop of 2 s", "#tempo 96\nA l2 c L c c\n", 3.0, 2.0,
         "length:    0:03.0 to the loop's end, loop 0:02.0 (measured by playing)\n"},
        {"a loop from the start", "#tempo 96\nA L c1\n", 2.0, 2.0,
         "length:    0:02.0 to the loop's end, loop 0:02.0 (measured by playing)\n"},
        // The clock rounds to the tenth before it splits off the minutes.
        {"59.96 s to the loop", "#tempo 100\nA L c%5996\n", 59.96, 59.96,
         "length:    1:00.0 to the loop's end, loop 1:00.0 (measured by playing)\n"},
        {"no loop", "#tempo 96\nA c1\n", 0, 0,
         "length:    unknown (the loop count did not move in 20:00.0 of playing)\n"},
    };
    SongScene scene;
    // A length that the host's own entries would give: never asked for.
    const Env env = {{"WINFMP_ORG_LENGTH", "500,100"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string song = scene.dir.Write("measured.bin", CompiledSong(row.text));
        // Loading from a file and loading from memory must arrive at the same measured line.
        for (const bool memory : {false, true}) {
            std::vector<std::string> args = {song, "--info"};
            if (memory) args.push_back("--memory");
            const Outcome info = RunProgram(Player(), args, env, scene.dir);
            ASSERT_EQ(info.exitCode, 0u) << info.err;
            EXPECT_NE(info.out.find(row.infoLine), std::string::npos) << info.out;
        }
        const Outcome json = RunProgram(Player(), {song, "--info", "--json"}, env, scene.dir);
        ASSERT_EQ(json.exitCode, 0u) << json.err;
        const nlohmann::json info = OneObject(json.out);
        ASSERT_TRUE(info.is_object()) << json.out;
        // 0 is the table's mark for "not measured", which JSON has to show as null. The renderings
        // below are computed from the length, so this row ends here.
        if (row.length == 0) {
            EXPECT_TRUE(info["lengthSeconds"].is_null()) << json.out;
            EXPECT_TRUE(info["loopSeconds"].is_null()) << json.out;
            continue;
        }
        // Measured to the millisecond, never early.
        EXPECT_GE(info["lengthSeconds"].get<double>(), row.length - 1e-9) << json.out;
        // The upper bound allows for a step of one millisecond plus half a millisecond of margin;
        // the tiny slack in the lower bound only absorbs floating-point rounding.
        EXPECT_LE(info["lengthSeconds"].get<double>(), row.length + 0.0015) << json.out;
        EXPECT_NEAR(info["loopSeconds"].get<double>(), row.loop, 0.0015) << json.out;

        // The loops end where the count moves, and the summary counts every
        // loop played, also without a fade.
        struct Render {
            std::vector<std::string> options;
            double seconds;
            int32_t loopCount;  // 0: not checked
        };
        // Each loop after the first adds one loop length. The second row gives no --loops and so
        // gets the default of two: for the song with the intro that is 3 + 2 = 5 s. The third row
        // repeats the first at a quarter of the rate, where the same time must come out.
        const Render renders[] = {
            {{"--loops", "1", "--fade", "0"}, row.length, 1},
            {{"--fade", "0"}, row.length + row.loop, 2},
            {{"--loops", "1", "--fade", "0", "--rate", "11025"}, row.length, 1},
            {{"--loops", "1", "--fade", "0.5"}, row.length + 0.5, 0},  // the count goes on in the fade
        };
        for (const Render& r : renders) {
            std::vector<std::string> renderArgs = {song, "-o", scene.wav, "--json"};
            renderArgs.insert(renderArgs.end(), r.options.begin(), r.options.end());
            const Outcome o = RunProgram(Player(), renderArgs, env, scene.dir);
            ASSERT_EQ(o.exitCode, 0u) << o.err;
            const nlohmann::json summary = OneObject(o.out);
            ASSERT_TRUE(summary.is_object()) << o.out;
            const int32_t rate = summary["rate"].get<int32_t>();
            const auto frames = static_cast<double>(ReadAudio(scene.wav).Frames());
            // The rate is taken from the summary, so one pair of bounds serves all rates. The song
            // may not stop before its loops are complete and may run at most 2 ms over: 5 s at
            // 44100 Hz must give 220500 to 220588 frames.
            EXPECT_GE(frames, r.seconds * rate) << o.out;
            EXPECT_LE(frames, (r.seconds + 0.002) * rate) << o.out;
            if (r.loopCount > 0) {
                EXPECT_EQ(summary["loopCount"].get<int32_t>(), r.loopCount) << o.out;
            }
        }
    }
}

// ---- JSON ----

TEST(PlayerTest, JsonGivesOneObjectPerSongWithTheSummaryOrTheInformation) {
    SongScene scene;
    const std::string trace = scene.Output("out.trace");
    const Outcome o = RunProgram(
        Player(), {scene.song, "-o", scene.wav, "--trace", trace, "--seconds", "0.25", "--json"}, scene.env(), scene.dir);
    ASSERT_EQ(o.exitCode, 0u) << o.err;
    const nlohmann::json summary = OneObject(o.out);
    ASSERT_TRUE(summary.is_object()) << o.out;
    EXPECT_EQ(summary["song"], scene.song);
    EXPECT_EQ(summary["output"], scene.wav);
    EXPECT_EQ(summary["trace"], trace);
    EXPECT_EQ(summary["frames"], 11025);
    // An exact comparison is fine here: 11025 / 44100 is 0.25, which a double holds without
    // rounding.
    EXPECT_EQ(summary["seconds"], 0.25);
    EXPECT_EQ(summary["rate"], 44100);
    EXPECT_EQ(summary["driver"], "TARQ");
    EXPECT_EQ(summary["clippedFrames"], 0);
    EXPECT_EQ(summary["loopCount"], 0);
    EXPECT_TRUE(summary["peakDbfs"].is_number()) << o.out;

    // The title in the songs' code page (CP932) arrives as UTF-8.
    const std::string song = scene.dir.Write(
        "titled.bin", CompiledSong("#title \x93\xfa\x96\x7b\x82\xcc\x8b\xc8\n#comment caf\xe9?\n#ppz SONG.PZI\n#tempo 96\nA L c1\n"));
    const Outcome info = RunProgram(Player(), {song, "--info", "--json"}, scene.env(), scene.dir);
    ASSERT_EQ(info.exitCode, 0u) << info.err;
    const nlohmann::json object = OneObject(info.out);
    ASSERT_TRUE(object.is_object()) << info.out;
    EXPECT_EQ(object["song"], song);
    EXPECT_EQ(object["title"], "\u65e5\u672c\u306e\u66f2");  // 日本の曲
    EXPECT_EQ(object["comments"].size(), 2u);
    EXPECT_EQ(object["ppzBank"], "SONG.PZI");
    EXPECT_EQ(object["ppzBankFound"], true);
    EXPECT_EQ(object["ppzBankDirectory"], scene.bankDir);
    EXPECT_EQ(object["driver"], "none");
    EXPECT_NEAR(object["loopSeconds"].get<double>(), 2.0, 0.0015);
}

// ---- Several songs in one run ----

TEST(PlayerTest, SeveralSongsWriteOneWavAndTraceEachAndAFailureStopsNoOther) {
    SongScene scene;
    const std::string out = scene.dir.Subdirectory("out");
    const std::string first = scene.dir.Write("first.bin", MakeSong(SongKind::Tarq));
    // The empty song stands between two good ones, so the files of the second show that the run
    // went on after the failure.
    const std::string empty = scene.dir.Write("empty.bin", {});
    const std::string second = scene.dir.Write("second.bin", MakeSong(SongKind::Tarq));
    const std::string slash = out + "/";  // a backslash before the closing quote would escape it
    auto written = [](const std::string& folder) {
        // Builds the names the way the player is expected to print them: a folder ending in '/' is
        // kept as it is, any other gets a backslash. The strings are compared with the output
        // literally, so the separator matters even though Windows accepts both.
        const std::string f = folder.back() == '/' ? folder : folder + "\\";
        return std::vector<std::string>{f + "first.wav", f + "first.trace", f + "second.wav", f + "second.trace"};
    };
    auto clean = [&] {
        for (const std::string& f : written(slash)) DeleteFileA(f.c_str());
    };
    struct Row {
        const char* name;
        std::string folder;
        bool json;
    };
    const Row rows[] = {
        {"folder with a separator", slash, false},
        {"existing folder", out, false},
        {"json", slash, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Every row writes to the same folder under a different spelling. Without deleting the
        // files first, those of the row before would satisfy the existence checks.
        clean();
        std::vector<std::string> args = {first, empty, second, "-o", row.folder, "--trace", row.folder, "--seconds", "0.1"};
        if (row.json) args.push_back("--json");
        const Outcome o = RunProgram(Player(), args, scene.env(), scene.dir);
        // Two songs succeed, but the run as a whole still reports the failure's code, so a calling
        // script can notice it.
        EXPECT_EQ(o.exitCode, 4u) << "the code of the song that failed: " << o.err;
        EXPECT_EQ(o.err, "fmpplay: " + empty + " is empty: no song\n");
        const std::vector<std::string> files = written(row.folder);
        for (const std::string& f : files) EXPECT_TRUE(Exists(f)) << f;
        EXPECT_EQ(ReadAudio(files[2]).Frames(), 4410u);
        EXPECT_NE(ReadText(files[3]).find("# " + second + ", driver TARQ"), std::string::npos) << ReadText(files[3]);
        const std::vector<std::string> lines = Lines(o.out);
        ASSERT_EQ(lines.size(), row.json ? 3u : 2u) << o.out;
        if (row.json) {
            EXPECT_EQ(nlohmann::json::parse(lines[0])["output"], files[0]);
            const nlohmann::json failed = nlohmann::json::parse(lines[1]);
            EXPECT_EQ(failed["song"], empty);
            EXPECT_EQ(failed["exitCode"], 4);
            EXPECT_EQ(nlohmann::json::parse(lines[2])["trace"], files[3]);
        } else {
            EXPECT_EQ(lines[0].rfind(files[0] + ": 0.10 s", 0), 0u) << lines[0];
            EXPECT_EQ(lines[1].rfind(files[2] + ": 0.10 s", 0), 0u) << lines[1];
        }
    }
    clean();
}

// ---- Options that say nothing sensible ----

TEST(PlayerTest, ContradictoryOrMeaninglessOptionsAreUsageErrors) {
    SongScene scene;
    const std::string other = scene.dir.Write("other.bin", MakeSong(SongKind::Tarq));
    const std::string empty = scene.dir.Write("empty.bin", {});
    // Outputs in a folder are named after the song's file name alone, so this song and the scene's
    // would both become song.wav there.
    const std::string sameName = scene.dir.Subdirectory("sub") + "\\song.bin";
    std::string error;
    ASSERT_TRUE(tools::WriteFileAtomically(sameName, MakeSong(SongKind::Tarq), error)) << error;
    struct Row {
        const char* name;
        std::vector<std::string> args;
        DWORD exitCode;
        const char* message;
    };
    // File names on Windows ignore case, so SONG.BIN is the song itself. That row expects "written
    // over" although the name is no WAV name either, which means the check for overwriting the
    // input has to come before the one for the extension.
    const Row rows[] = {
        {"info with an output", {scene.song, "--info", "-o", scene.wav}, 2, "--info renders nothing"},
        {"info with a trace", {scene.song, "--info", "--trace", scene.wav}, 2, "--info renders nothing"},
        {"not a WAV name", {scene.song, "-o", scene.dir.File("out.mp3")}, 2, "fmpplay writes WAV files only"},
        {"seconds not a number", {scene.song, "-o", scene.wav, "--seconds", "abc"}, 2,
         "--seconds: abc is not a number of seconds"},
        {"seconds out of range", {scene.song, "-o", scene.wav, "--seconds", "0"}, 2, "outside 0.001 to 86400 s"},
        {"fade not a number", {scene.song, "-o", scene.wav, "--fade", "1s"}, 2, "--fade: 1s is not a number"},
        {"two songs into one file", {scene.song, other, "-o", scene.wav}, 2, "-o must name a folder"},
        {"two songs of one name", {scene.song, sameName, "-o", scene.dir.path() + "/"}, 2, "songs of the same name"},
        {"trace and output the same", {scene.song, "-o", scene.wav, "--trace", scene.wav}, 2, "the same file"},
        {"output over the song, other case", {scene.song, "-o", scene.dir.File("SONG.BIN")}, 2, "written over"},
        {"driver mask when flat", {scene.song, "-o", scene.wav, "--flat", "--driver-mask", "9"}, 2, "ExtensionInfo"},
        // Refused before the host is asked: it would take it.
        {"empty song", {empty, "-o", scene.wav}, 4, "is empty: no song"},
        {"empty song from memory", {empty, "-o", scene.wav, "--memory"}, 4, "is empty: no song"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The marker is written anew for each row, so an output damaged by one row cannot affect
        // the verdict on the next.
        ASSERT_TRUE(tools::WriteFileAtomically(scene.wav, {'o', 'l', 'd'}, error)) << error;
        const Outcome o = RunProgram(Player(), row.args, scene.env(), scene.dir);
        EXPECT_EQ(o.exitCode, row.exitCode) << o.err;
        EXPECT_EQ(o.err.rfind("fmpplay: ", 0), 0u) << o.err;
        EXPECT_NE(o.err.find(row.message), std::string::npos) << o.err;
        EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << "one line: " << o.err;
        EXPECT_EQ(ReadText(scene.wav), "old");
    }
    DeleteFileA(sameName.c_str());
}

// fmpplay reaches every export by name through GetProcAddress: without the
// names in the program it cannot call the three entries whose argument lists
// are the host's own.
TEST(PlayerTest, NeverLooksUpTheHostsOwnLengthAndVersionEntries) {
    std::vector<uint8_t> program;
    std::string error;
    ASSERT_TRUE(tools::ReadFileBytes(Player(), program, error)) << error;
    // Built from the whole range of bytes and not from a C string, which would end at the first
    // zero byte of the program.
    const std::string text(program.begin(), program.end());
    // The control for the search below: a name the player does use must be found this way, or not
    // finding the others would prove nothing.
    EXPECT_NE(text.find("fmp_getloopcount"), std::string::npos) << "names are stored as plain text";
    // The search is for substrings, so a longer entry name that begins with one of these is caught
    // as well.
    for (const char* name : {"fmp_getlength", "fmp_getversion"}) EXPECT_EQ(text.find(name), std::string::npos) << name;
}

}  // namespace
}  // namespace winfmp::test
