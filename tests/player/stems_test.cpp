// fmpplay's stems, --mute and --solo, and its piano roll, under the Windows
// loader against the real WinFMP.dll and the substitute host in bin/: the
// stems add up to the mix wherever the mix does not saturate (the demo songs,
// and a song loud enough to saturate), mute and solo leave exactly the named
// parts heard, and the roll is well-formed XML with one bar per note event of
// the trace.
#include <gtest/gtest.h>
#include <windows.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "boundary_harness.h"
#include "common/wav.h"
#include "demo/demo_banks.h"
#include "fixtures/host_work_image.h"
#include "song/song_compiler.h"
#include "wrapper_rig.h"

namespace winfmp::test {
namespace {

// The path is worked out on the first call and then kept, so callers share one string and the
// reference they get stays valid between calls.
const std::string& Player() {
    static const std::string path = BuiltFile("fmpplay.exe");
    return path;
}

// Answers for folders as well as files, because GetFileAttributesA gives attributes for both;
// tests below rely on that to check that a stems folder was not created.
bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Uses EXPECT because a function that returns a value cannot use ASSERT. After a failed read the
// test therefore goes on with whatever ReadWav left in audio, and the callers' checks on size and
// content run on that.
tools::WavAudio ReadAudio(const std::string& path) {
    tools::WavAudio audio;
    std::string error;
    EXPECT_TRUE(tools::ReadWav(path, audio, error)) << path << ": " << error;
    return audio;
}

// Removes what fmpplay wrote into a folder of the scenario.
struct Cleanup {
    std::vector<std::string> folders;
    // The error_code overload keeps remove_all from throwing out of a destructor, and a folder
    // that was never made is no error. Declare a Cleanup after the ScenarioDir it works in: locals
    // and members are destroyed in reverse order, so the folders go before the directory around
    // them does.
    ~Cleanup() {
        std::error_code ignored;
        for (const std::string& f : folders) std::filesystem::remove_all(f, ignored);
    }
};

// What the stems' sum says about the mix: the frames where mix and sum
// differ and those where the sum leaves the 16-bit range.
struct SumCheck {
    // A frame is one left and one right sample. Each count below takes a frame once, even when
    // both of its sides are concerned.
    size_t frames = 0;
    size_t differing = 0;
    size_t saturated = 0;
    size_t differingNotSaturated = 0;  // either way round: must stay 0
    size_t wrongClamp = 0;             // saturated frames whose mix is not the sum clamped
    std::string firstWrong;            // the first of those, to see why
};

// The folder must end in a separator, because file names are appended to it directly. On an early
// return frames is still 0, so a caller that also checks the number of frames fails there too.
SumCheck CheckSum(const std::string& folder, const std::vector<std::string>& stems) {
    SumCheck check;
    const tools::WavAudio mix = ReadAudio(folder + "mix.wav");
    std::vector<tools::WavAudio> parts;
    for (const std::string& s : stems) {
        parts.push_back(ReadAudio(folder + s + ".wav"));
        for (const int16_t v : parts.back().samples) {
            // A stem that touches an end of the range may itself have been clamped, and then the
            // sum would no longer tell what the mix was before clamping. Reaching the end exactly
            // is refused as well, since the file cannot show the difference.
            if (v == 32767 || v == -32768) {
                ADD_FAILURE() << s << " saturates alone";
                return check;
            }
        }
        EXPECT_EQ(parts.back().samples.size(), mix.samples.size()) << s << " is as long as the mix";
        // The loop below indexes every stem by the mix's frame number, so a shorter stem would be
        // read past its end.
        if (parts.back().samples.size() != mix.samples.size()) return check;
    }
    check.frames = mix.Frames();
    for (size_t f = 0; f < check.frames; ++f) {
        bool differs = false;
        bool saturates = false;
        bool clampWrong = false;
        for (size_t ch = 0; ch < 2; ++ch) {
            int32_t sum = 0;
            // Samples are interleaved, so side ch of frame f lies at 2 * f + ch. The sum is 32
            // bits wide because it has to leave the 16-bit range without wrapping: 30000 + 5000
            // gives 35000, clamped to 32767. A mix of 32767 there marks the frame as differing and
            // saturated, but not as a wrong clamp.
            for (const tools::WavAudio& p : parts) sum += p.samples[2 * f + ch];
            const int32_t clamped = std::clamp(sum, -32768, 32767);
            if (clamped != sum) saturates = true;
            if (sum != mix.samples[2 * f + ch]) differs = true;
            // Only the first mismatch of the whole file is spelled out, with the sample of each
            // stem in the order of the stems argument, so a broken mix gives one readable message
            // and not thousands.
            if (clamped != mix.samples[2 * f + ch] && !clampWrong && check.firstWrong.empty()) {
                check.firstWrong = "frame " + std::to_string(f) + " side " + std::to_string(ch) + ": sum " +
                                   std::to_string(sum) + ", mix " + std::to_string(mix.samples[2 * f + ch]);
                for (const tools::WavAudio& p : parts) check.firstWrong += " part " + std::to_string(p.samples[2 * f + ch]);
            }
            if (clamped != mix.samples[2 * f + ch]) clampWrong = true;
        }
        check.differing += differs;
        check.saturated += saturates;
        // Compares the two flags of the whole frame. If one side saturates while the other is
        // merely wrong, both flags are set and this count stays as it is; wrongClamp catches that
        // case, because it tests each side against its own clamped sum.
        check.differingNotSaturated += differs != saturates;
        check.wrongClamp += clampWrong;
    }
    return check;
}


// Compiles a song's text into the bytes of a song image. The file is opened in binary so that its
// line ends reach the compiler unchanged. Both steps report with EXPECT, so after an error the
// test continues with whatever bytes there are.
std::vector<uint8_t> CompileFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    tools::SongImage song;
    tools::CompileError compileError;
    EXPECT_TRUE(tools::CompileSong(text.str(), path, song, compileError)) << compileError.Format();
    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_TRUE(tools::WriteSongImage(song, bytes, error)) << error;
    return bytes;
}

// The demo songs as make demo plays them: compiled, with the banks
// synthesised into a PCM directory of their own.
struct DemoScene {
    // The order of these members matters: they are initialised from top to bottom, and the pcm
    // directory must exist before the two banks are written into it.
    ScenarioDir dir;
    std::string pcm = dir.Subdirectory("pcm");
    std::string pzi = dir.Write("pcm\\DEMO.PZI", tools::DemoPzi());
    std::string pvi = dir.Write("pcm\\DEMO.PVI", tools::DemoPvi());
    std::string Song(const std::string& name) {
        return dir.Write(name + ".bin", CompileFile(std::string(WINFMP_SONGS_DIR) + "/" + name + ".txt"));
    }
};

// A newline at the end of the text adds no empty last line: "a\nb\n" gives two lines. The tests
// that count output lines depend on this.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Looks for the fixed set of possible stem names and returns those present, host first and then
// the channels in rising order. Expected lists must use the same order, as they are compared
// element by element. mix.wav is not among the names.
std::vector<std::string> StemsIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const char* n : {"host", "pcm0", "pcm1", "pcm2", "pcm3", "pcm4", "pcm5", "pcm6", "pcm7"}) {
        if (Exists(folder + n + ".wav")) names.push_back(n);
    }
    return names;
}

// ---- The sum property ----

TEST(StemsTest, DemoStemsAddUpToTheMixAtEveryFrame) {
    DemoScene scene;
    Cleanup cleanup;
    struct Row {
        const char* song;
        std::vector<std::string> stems;  // host and every channel that keys on
    };
    const Row rows[] = {
        {"tarq-demo", {"host", "pcm0", "pcm1", "pcm2", "pcm3", "pcm4", "pcm5", "pcm6"}},
        {"lines-demo", {"host", "pcm0", "pcm1", "pcm2"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.song);
        const std::string song = scene.Song(row.song);
        const std::string folder = scene.dir.File(std::string(row.song) + "-stems") + "/";
        cleanup.folders.push_back(folder);
        const Outcome o = RunProgram(Player(), {song, "--stems", folder, "--loops", "1", "--pcm-dir", scene.pcm},
                                     {}, scene.dir);
        ASSERT_EQ(o.exitCode, 0u) << o.err;
        // Equality checks both directions: a missing stem fails, and so does one too many, such as
        // a pcm7 for a channel that keys on in neither song.
        EXPECT_EQ(StemsIn(folder), row.stems);
        const SumCheck check = CheckSum(folder, row.stems);
        EXPECT_GT(check.frames, 44100u * 10);
        // With no saturated frame there is no excuse for a difference, so the next check asks for
        // an exact sum in every frame. A demo song made louder until it clips would fail here
        // first.
        EXPECT_EQ(check.saturated, 0u) << "the demo songs stay within range";
        EXPECT_EQ(check.differing, 0u);
    }
}

TEST(StemsTest, WhereTheMixSaturatesExactlyThoseFramesDifferFromTheSum) {
    ScenarioDir dir;
    Cleanup cleanup;
    const std::string bankDir = dir.Subdirectory("pcm");
    dir.Write("pcm\\SONG.PZI", BankWithSample(RampSample(20000)));
    const std::string song = dir.Write("loud.bin", MakeSong(SongKind::Tarq));
    HostWorkImage image;
    image.pcmDirectory(0, bankDir);
    image.high(14).noteFlags(0).note(48).lengthCount(100).partVolume(10).voice(0);
    image.high(15).noteFlags(0x08);
    image.high(16).noteFlags(0x08);
    const std::string work = dir.Write("work.bin", std::vector<uint8_t>(image.data(), image.data() + layout::size));
    // The host's own frames near full scale: the ramp on channel 0 carries
    // the mix over one end of the range for part of each pass. No stem alone
    // reaches an end, so that their sum is what the mix would be unbounded.
    struct Row {
        const char* name;
        const char* frameValue;
    };
    // The two sides have opposite signs, so each row can reach both ends of the range. At 30000 a
    // ramp sample of 2768 is the first to cross, as 32768 is one more than 32767; at -30000 it
    // takes -2769 to pass -32768. The second row swaps the sides.
    const Row rows[] = {{"host near the top", "30000,-30000"}, {"host near the bottom", "-30000,30000"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Env env = {{"WINFMP_ORG_TICK_PERIOD", "441"},
                         {"WINFMP_ORG_WORK_IMAGE", work},
                         {"WINFMP_ORG_PPZ_NAME", "SONG.PZI"},
                         {"WINFMP_ORG_FRAME_VALUE", row.frameValue}};
        const std::string folder = dir.File("loud") + "/";
        // Registered in each row so that the folder is also removed when an ASSERT leaves the test
        // before the removal at the end of the loop.
        cleanup.folders.push_back(folder);
        const Outcome o = RunProgram(Player(), {song, "--stems", folder, "--seconds", "1"}, env, dir);
        ASSERT_EQ(o.exitCode, 0u) << o.err;
        ASSERT_EQ(StemsIn(folder), (std::vector<std::string>{"host", "pcm0"}));
        const SumCheck check = CheckSum(folder, {"host", "pcm0"});
        EXPECT_EQ(check.frames, 44100u);
        EXPECT_GT(check.saturated, 1000u) << "the song saturates";
        // Both kinds of frame have to occur; if every frame saturated, the checks below would say
        // nothing about frames where the sum must be exact.
        EXPECT_LT(check.saturated, check.frames) << "and not everywhere";
        EXPECT_EQ(check.differingNotSaturated, 0u) << "the frames that differ are the saturated ones";
        EXPECT_EQ(check.differing, check.saturated);
        EXPECT_EQ(check.wrongClamp, 0u) << "there the mix is the sum held at the range's end; " << check.firstWrong;
        std::error_code ignored;
        // Both rows write to the same folder, so it is emptied here; otherwise the second row
        // could find stems left by the first.
        std::filesystem::remove_all(folder, ignored);
    }
}

// ---- Mute and solo ----

// A TARQ song that plays a ramp on PCM channel 0 over a constant host.
struct NoteScene {
    // Members are initialised in this order, and WriteWork reads dir and bankDir, so work has to
    // stay below them. On the way out the destructor's body deletes the wav first, then cleanup
    // removes its folders, and dir goes last.
    ScenarioDir dir;
    Cleanup cleanup;
    std::string bankDir = dir.Subdirectory("pcm");
    std::string bank = dir.Write("pcm\\SONG.PZI", BankWithSample(RampSample(20000)));
    std::string song = dir.Write("song.bin", MakeSong(SongKind::Tarq));
    std::string work = WriteWork();
    std::string wav = dir.File("out.wav");

    std::string WriteWork() {
        HostWorkImage image;
        image.pcmDirectory(0, bankDir);
        image.high(14).noteFlags(0).note(48).lengthCount(100).partVolume(10).voice(0);
        image.high(15).noteFlags(0x08);
        image.high(16).noteFlags(0x08);
        return dir.Write("work.bin", std::vector<uint8_t>(image.data(), image.data() + layout::size));
    }
    Env env() const {
        return {{"WINFMP_ORG_TICK_PERIOD", "441"},
                {"WINFMP_ORG_WORK_IMAGE", work},
                {"WINFMP_ORG_PPZ_NAME", "SONG.PZI"},
                {"WINFMP_ORG_FRAME_VALUE", "1000,-1000"}};
    }
    ~NoteScene() { DeleteFileA(wav.c_str()); }
};

TEST(StemsTest, MuteAndSoloLeaveExactlyTheNamedPartsHeard) {
    NoteScene scene;
    // Each call writes the same wav again and returns its samples, so the runs differ only in the
    // extra options.
    auto render = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = {scene.song, "-o", scene.wav, "--seconds", "0.2"};
        args.insert(args.end(), extra.begin(), extra.end());
        const Outcome o = RunProgram(Player(), args, scene.env(), scene.dir);
        EXPECT_EQ(o.exitCode, 0u) << o.err;
        return ReadAudio(scene.wav).samples;
    };
    const std::vector<int16_t> mix = render({});
    // 0.2 seconds at 44100 frames a second are 8820 frames of two samples each.
    ASSERT_EQ(mix.size(), 8820u * 2);
    // The host gives 1000, -1000 on every frame; the rest is channel 0.
    std::vector<int16_t> host(mix.size()), pcm(mix.size()), silence(mix.size(), 0);
    for (size_t i = 0; i < mix.size(); ++i) {
        host[i] = i % 2 == 0 ? 1000 : -1000;
        // Channel 0 is found by subtraction, which works because the host's part is known and
        // constant: a mix of 1300 on the left or -700 on the right both give 300. It holds only
        // while the mix does not clamp, hence the small host value.
        pcm[i] = static_cast<int16_t>(mix[i] - host[i]);
    }
    // If channel 0 were silent, mix would equal host and pcm would equal silence, and most rows
    // below could not tell a working option from an ignored one.
    ASSERT_NE(pcm, silence) << "channel 0 sounds";
    struct Row {
        std::vector<std::string> options;
        // Points at one of the vectors above, which outlive the rows. Comparing whole vectors also
        // checks the length, so a run with everything muted must still write all its frames, as
        // zeros.
        const std::vector<int16_t>* heard;
    };
    const Row rows[] = {
        {{"--mute", "host"}, &pcm},
        {{"--solo", "0"}, &pcm},
        {{"--solo", "0,0"}, &pcm},
        {{"--mute", "0"}, &host},
        {{"--solo", "host"}, &host},
        {{"--mute", "0,host"}, &silence},
        {{"--mute", "host,1,2,3,4,5,6,7,0"}, &silence},
        {{"--solo", "1"}, &silence},
        {{"--solo", "host,0"}, &mix},
        {{"--mute", "1,7"}, &mix},
    };
    // The rows also cover a channel named twice, names in any order, a solo of a channel that
    // plays nothing, which leaves silence, and a mute of such channels, which leaves the mix as it
    // was.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.options[0] + " " + row.options[1]);
        EXPECT_EQ(render(row.options), *row.heard);
    }
}

TEST(StemsTest, BadListsAndContradictoryOptionsAreUsageErrors) {
    NoteScene scene;
    // A separator at the end: a backslash before the closing quote would escape it.
    const std::string folder = scene.dir.File("stems") + "/";
    // No run here is expected to make this folder; it is registered so that a run that wrongly
    // does leaves nothing behind.
    scene.cleanup.folders.push_back(folder);
    const std::string other = scene.dir.Write("other.bin", MakeSong(SongKind::Tarq));
    struct Row {
        std::vector<std::string> args;
        const char* message;
    };
    const Row rows[] = {
        {{"--mute", "8"}, "--mute: \"8\" in \"8\": name PCM channels 0 to 7 and host"},
        {{"--mute", "-1"}, "--mute: \"-1\""},
        {{"--solo", "0,,1"}, "--solo: an empty name in \"0,,1\""},
        {{"--solo", "0,"}, "--solo: an empty name"},
        {{"--mute", "hosts"}, "\"hosts\""},
        {{"--mute", "HOST"}, "\"HOST\""},
        {{"--mute", " 1"}, "\" 1\""},
        {{"--mute", "10"}, "\"10\""},
        {{"--mute", "0", "--solo", "1"}, "--mute and --solo: give one of them"},
        {{"--stems", folder, "--mute", "0"}, "it takes no --mute or --solo"},
        {{"--flat", "--mute", "0"}, "which --flat does not use"},
        {{"--flat", "--roll", scene.dir.File("r.svg")}, "which --flat does not use"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args[0] + " " + row.args[1]);
        std::vector<std::string> args = {scene.song, "-o", scene.wav};
        // The --stems row drops -o, because those two options together are an error of their own,
        // tested further down, and its message could hide the one meant here.
        if (row.args[0] == "--stems") args = {scene.song};
        args.insert(args.end(), row.args.begin(), row.args.end());
        const Outcome o = RunProgram(Player(), args, scene.env(), scene.dir);
        EXPECT_EQ(o.exitCode, 2u) << o.err;
        EXPECT_NE(o.err.find(row.message), std::string::npos) << o.err;
        // The first newline must be the last character, which means exactly one line of message.
        EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << "one line: " << o.err;
        // A usage error has to be found before anything is written, so neither the wav nor the
        // stems folder may exist after the run.
        EXPECT_FALSE(Exists(scene.wav));
        EXPECT_FALSE(Exists(folder));
    }
    // Options of the run as a whole.
    const Row runRows[] = {
        {{scene.song, "--stems", folder, "-o", scene.wav}, "--stems writes the mix as mix.wav in its folder"},
        {{scene.song, "--info", "--stems", folder}, "--info renders nothing"},
        {{scene.song, "--info", "--roll", scene.dir.File("r.svg")}, "--info renders nothing"},
        {{scene.song, other, "-o", scene.dir.path() + "/", "--roll", scene.dir.File("r.svg")},
         "--roll must name a folder"},
        {{scene.song, "-o", scene.wav, "--roll", scene.song}, "written over"},
        {{scene.song, "-o", scene.wav, "--roll", scene.wav}, "the same file"},
        {{scene.song, "-o", scene.wav, "--trace", scene.dir.File("t.txt"), "--roll", scene.dir.File("T.TXT")},
         "two outputs would be"},
    };
    // These rows hold the whole command line, songs included, so nothing is added to them. The
    // last one names its trace and its roll with names that differ only in case, which on Windows
    // is one and the same file.
    for (const Row& row : runRows) {
        SCOPED_TRACE(row.message);
        const Outcome o = RunProgram(Player(), row.args, scene.env(), scene.dir);
        EXPECT_EQ(o.exitCode, 2u) << o.err;
        EXPECT_NE(o.err.find(row.message), std::string::npos) << o.err;
        EXPECT_FALSE(Exists(scene.wav));
        EXPECT_FALSE(Exists(folder));
    }
}

// ---- Which stems, where ----

TEST(StemsTest, StemsOfSeveralSongsGoIntoAFolderEachAndAFailedSongLeavesNone) {
    NoteScene scene;
    const std::string first = scene.dir.Write("first.bin", MakeSong(SongKind::Tarq));
    // A song of zero bytes, placed between two good ones, so that the run shows both that it fails
    // and that the song after it is still rendered.
    const std::string empty = scene.dir.Write("empty.bin", {});
    const std::string root = scene.dir.File("all");
    scene.cleanup.folders.push_back(root);
    struct Row {
        const char* name;
        std::vector<std::string> extra;
    };
    const Row rows[] = {{"text", {}}, {"json", {"--json"}}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::error_code ignored;
        // Each row starts without the folder, so the files found afterwards come from its own run,
        // and the program has to create both levels of the path itself.
        std::filesystem::remove_all(root, ignored);
        std::vector<std::string> args = {first, empty, scene.song, "--stems", root + "\\made/",
                                         "--seconds", "0.1", "--roll", scene.dir.path() + "/"};
        args.insert(args.end(), row.extra.begin(), row.extra.end());
        const Outcome o = RunProgram(Player(), args, scene.env(), scene.dir);
        // One failed song decides the exit code, although the other two were written.
        EXPECT_EQ(o.exitCode, 4u) << o.err;
        for (const std::string& song : {std::string("first"), std::string("song")}) {
            const std::string folder = root + "\\made/" + song + "/";
            // Only channel 0 keys on: no stem for the six silent channels.
            EXPECT_EQ(StemsIn(folder), (std::vector<std::string>{"host", "pcm0"})) << folder;
            EXPECT_EQ(ReadAudio(folder + "mix.wav").Frames(), 4410u);
            EXPECT_EQ(ReadAudio(folder + "pcm0.wav").Frames(), 4410u);
            EXPECT_TRUE(Exists(scene.dir.File(song + ".svg")));
            // Removed at once so that the next row cannot pass on a roll left by this one.
            DeleteFileA(scene.dir.File(song + ".svg").c_str());
        }
        EXPECT_FALSE(Exists(root + "\\made\\empty")) << "nothing for the song that failed";
        const std::vector<std::string> lines = Lines(o.out);
        if (row.extra.empty()) {
            // Each song: the mix, its stems, the roll.
            ASSERT_EQ(lines.size(), 8u) << o.out;
            // rfind with position 0 matches only at the start, so this is a prefix test; the rest
            // of the line is left open. The path must appear as it was given, with its mixed
            // separators.
            EXPECT_EQ(lines[0].rfind(root + "\\made/first/mix.wav: 0.10 s", 0), 0u) << lines[0];
            EXPECT_EQ(lines[2].rfind(root + "\\made/first/pcm0.wav: 0.10 s", 0), 0u) << lines[2];
            EXPECT_EQ(lines[3], scene.dir.path() + "/first.svg: piano roll of the PCM parts");
        } else {
            // With --json there is one line per song, the failed one included, whereas the text
            // form prints four lines for each good song and none on standard output for the failed
            // one.
            ASSERT_EQ(lines.size(), 3u) << o.out;
            const nlohmann::json summary = nlohmann::json::parse(lines[0]);
            EXPECT_EQ(summary["output"], root + "\\made/first/mix.wav");
            EXPECT_EQ(summary["roll"], scene.dir.path() + "/first.svg");
            ASSERT_EQ(summary["stems"].size(), 2u) << lines[0];
            EXPECT_EQ(summary["stems"][0]["stem"], "host");
            EXPECT_EQ(summary["stems"][1]["output"], root + "\\made/first/pcm0.wav");
            EXPECT_EQ(nlohmann::json::parse(lines[1])["exitCode"], 4);
        }
    }
}

// ---- The piano roll ----

// Well-formed XML, as far as this document can break it: one root, every
// element closed in order, attribute values quoted, no '<' or stray '&' in
// text or values, only the predefined entities.
bool WellFormed(const std::string& xml, std::string& why) {
    // at is the start of the text not yet read, and open is the stack of elements not yet closed,
    // innermost last. Each pass checks the text up to the next '<' and then that one tag. The
    // returns below use the comma operator: they set why, then return false.
    size_t at = 0;
    std::vector<std::string> open;
    int roots = 0;
    // Accepts only the five named entities; a numeric reference such as &#38; counts as a stray &.
    auto entityOk = [&](size_t amp) {
        for (const char* e : {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"}) {
            if (xml.compare(amp, std::strlen(e), e) == 0) return true;
        }
        return false;
    };
    if (xml.rfind("<?xml ", 0) == 0) at = xml.find("?>") + 2;
    while (at < xml.size()) {
        const size_t lt = xml.find('<', at);
        for (size_t i = at; i < std::min(lt, xml.size()); ++i) {
            if (xml[i] == '&' && !entityOk(i)) return why = "a stray & in text", false;
            if (xml[i] == '>') return why = "a stray > in text", false;
            if (open.empty() && !std::isspace(static_cast<unsigned char>(xml[i]))) return why = "text outside the root", false;
        }
        if (lt == std::string::npos) break;
        size_t i = lt + 1;
        const bool closing = i < xml.size() && xml[i] == '/';
        if (closing) ++i;
        const size_t nameStart = i;
        while (i < xml.size() && (std::isalnum(static_cast<unsigned char>(xml[i])) || xml[i] == '-' || xml[i] == ':')) ++i;
        const std::string name = xml.substr(nameStart, i - nameStart);
        // This also refuses comments, CDATA sections and a doctype, since '!' cannot be part of a
        // name here.
        if (name.empty()) return why = "a tag without a name", false;
        std::vector<std::string> attributes;
        // Reads one attribute per pass and stops at '>' or '/>', with i left on that character for
        // the code after the loop.
        while (true) {
            while (i < xml.size() && std::isspace(static_cast<unsigned char>(xml[i]))) ++i;
            if (i >= xml.size()) return why = "a tag not closed", false;
            if (xml[i] == '>' || (xml[i] == '/' && i + 1 < xml.size() && xml[i + 1] == '>')) break;
            if (closing) return why = "attributes on a closing tag", false;
            const size_t a = i;
            while (i < xml.size() && (std::isalnum(static_cast<unsigned char>(xml[i])) || xml[i] == '-' || xml[i] == ':')) ++i;
            const std::string attribute = xml.substr(a, i - a);
            // The '=' and the opening quote must follow the name directly. Spaces around '=' and
            // single quotes, which XML allows, are refused here, so this is stricter than the
            // standard.
            if (attribute.empty() || i + 1 >= xml.size() || xml[i] != '=' || xml[i + 1] != '"') {
                return why = "an attribute without a quoted value in <" + name + ">", false;
            }
            for (const std::string& seen : attributes) {
                if (seen == attribute) return why = "attribute " + attribute + " twice", false;
            }
            attributes.push_back(attribute);
            const size_t end = xml.find('"', i + 2);
            if (end == std::string::npos) return why = "a value not closed", false;
            for (size_t k = i + 2; k < end; ++k) {
                if (xml[k] == '<') return why = "< in a value", false;
                if (xml[k] == '&' && !entityOk(k)) return why = "a stray & in a value", false;
            }
            i = end + 1;
        }
        // Skips two characters for '/>' and one for '>'. An element closed in its own tag is never
        // pushed on the stack.
        const bool empty = xml[i] == '/';
        at = i + (empty ? 2 : 1);
        if (closing) {
            // Only the innermost open element may be closed: in "<svg><g></svg>" the top of the
            // stack is g, so </svg> is refused.
            if (open.empty() || open.back() != name) return why = "</" + name + "> closes nothing open", false;
            open.pop_back();
        } else {
            // Roots are counted only while the stack is empty, so nested elements do not add to
            // them; in "<svg/><svg/>" the second tag makes the count 2.
            if (open.empty() && ++roots > 1) return why = "two roots", false;
            if (!empty) open.push_back(name);
        }
    }
    if (!open.empty()) return why = "<" + open.back() + "> never closed", false;
    if (roots != 1) return why = "no root", false;
    return true;
}

// Note events in a trace file, per channel: a line where the channel sounds
// with another note or sample than on the line before (or after silence).
std::map<int, int> NoteEvents(const std::string& trace) {
    // Only channels with at least one event get an entry here, so the size of the map is the
    // number of channels that key on.
    std::map<int, int> events;
    std::map<int, std::string> last;
    for (const std::string& line : Lines(trace)) {
        if (line.rfind("tick ", 0) != 0) continue;
        size_t at = 0;
        while ((at = line.find("| ch", at)) != std::string::npos) {
            at += 4;
            const int channel = std::stoi(line.substr(at));
            std::istringstream fields(line.substr(line.find(' ', at) + 1));
            std::string note, sample;
            fields >> note >> sample;
            // Silence becomes the empty string, which is also what last holds for a channel not
            // seen yet. So a channel whose lines read "48 0", "48 0", "off", "48 0", "50 0" has
            // three events: the repeat is held, and the same note after a gap counts again.
            const std::string now = note == "off" ? "" : note + " " + sample;
            if (!now.empty() && now != last[channel]) ++events[channel];
            last[channel] = now;
        }
    }
    return events;
}

// Counts the roll's bars per channel by searching for the exact start of the tag, so the class and
// data-channel attributes must keep this order and spacing in the SVG. stoi stops at the closing
// quote.
std::map<int, int> Bars(const std::string& svg) {
    std::map<int, int> bars;
    const std::string tag = "<rect class=\"note\" data-channel=\"";
    for (size_t at = svg.find(tag); at != std::string::npos; at = svg.find(tag, at + 1)) {
        ++bars[std::stoi(svg.substr(at + tag.size()))];
    }
    return bars;
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(StemsTest, RollIsWellFormedXmlWithOneBarPerNoteEventOfTheTrace) {
    DemoScene scene;
    struct Row {
        const char* song;
        std::vector<std::string> options;
        size_t loopMarks;  // the loop's start and the end of each pass
        size_t channels;   // channels that key on
    };
    const Row rows[] = {
        {"tarq-demo", {"--loops", "2"}, 3, 7},
        {"lines-demo", {"--loops", "1"}, 2, 3},
        {"lines-demo", {"--loops", "1", "--block", "100", "--rate", "22050"}, 2, 3},
    };
    const std::string wav = scene.dir.File("roll.wav");
    const std::string trace = scene.dir.File("roll.trace");
    const std::string svg = scene.dir.File("roll.svg");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.song);
        // A name that XML must escape (the roll's title).
        const std::string song = scene.dir.Write(std::string(row.song) + " & 'co'.bin",
                                                 CompileFile(std::string(WINFMP_SONGS_DIR) + "/" + row.song + ".txt"));
        // The third row repeats lines-demo with another block size and sample rate and expects the
        // same counts, as neither may change which notes the roll shows.
        std::vector<std::string> args = {song, "-o", wav, "--trace", trace, "--roll", svg, "--pcm-dir", scene.pcm};
        args.insert(args.end(), row.options.begin(), row.options.end());
        const Outcome o = RunProgram(Player(), args, {}, scene.dir);
        ASSERT_EQ(o.exitCode, 0u) << o.err;
        const std::string picture = ReadText(svg);
        std::string why;
        EXPECT_TRUE(WellFormed(picture, why)) << why;
        EXPECT_NE(picture.find(" &amp; &apos;co&apos;.bin</title>"), std::string::npos);
        const std::map<int, int> events = NoteEvents(ReadText(trace));
        EXPECT_EQ(events.size(), row.channels);
        // Comparing the maps checks the channels as well as the counts: a bar on a channel without
        // events fails even if the totals agree.
        EXPECT_EQ(Bars(picture), events);
        EXPECT_EQ(Count(picture, "class=\"loop-mark\""), row.loopMarks);
        DeleteFileA(wav.c_str());
        DeleteFileA(trace.c_str());
        DeleteFileA(svg.c_str());
    }
    // The checker itself refuses what breaks a document.
    for (const char* bad : {"<svg><g></svg>", "<svg a=1/>", "<svg>&</svg>", "<svg/><svg/>", "<svg a=\"<\"/>",
                            "<svg a=\"1\" a=\"2\"/>"}) {
        // Each sample breaks one rule: nesting, quoting, a bare &, a single root, '<' in a value,
        // a repeated attribute. Without these, a checker that accepted everything would let the
        // rolls above pass.
        std::string why;
        EXPECT_FALSE(WellFormed(bad, why)) << bad;
    }
}

}  // namespace
}  // namespace winfmp::test
