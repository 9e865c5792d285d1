// Songs end to end under Wine, as a user plays them: fmpplay.exe renders a
// compiled song through WinFMP.dll and the substitute host beside it, which
// sequences the song; the extension driver follows the host's records.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "boundary_harness.h"
#include "common/files.h"
#include "common/song_image.h"
#include "common/wav.h"
#include "demo/demo_banks.h"
#include "songc/song_compiler.h"

namespace winfmp::test {
namespace {

using tools::WavAudio;

const std::string kSongs = WINFMP_SONGS_DIR;
const std::string kDir = WINFMP_PLAY_DIR;

// fmpplay.exe with these arguments (and variables for it alone).
Outcome Play(const std::vector<std::string>& args, const Env& env = {}) {
    ScenarioDir streams;
    return RunProgram(BuiltFile("fmpplay.exe"), args, env, streams);
}

// The song compiled into kDir/name.bin; its path.
std::string SongFile(const std::string& name, const std::string& text) {
    tools::SongImage song;
    tools::CompileError error;
    EXPECT_TRUE(tools::CompileSong(text, name, song, error)) << error.Format();
    std::vector<uint8_t> bytes;
    std::string reason;
    EXPECT_TRUE(tools::WriteSongImage(song, bytes, reason)) << reason;
    const std::string path = kDir + "/" + name + ".bin";
    EXPECT_TRUE(tools::WriteFileAtomically(path, bytes, reason)) << reason;
    return path;
}

WavAudio Wav(const std::string& path) {
    WavAudio audio;
    std::string error;
    EXPECT_TRUE(tools::ReadWav(path, audio, error)) << path << ": " << error;
    return audio;
}

class SongPlayTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        CreateDirectoryA(kDir.c_str(), nullptr);
        CreateDirectoryA((kDir + "/pcm").c_str(), nullptr);
        std::string error;
        ASSERT_TRUE(tools::WriteFileAtomically(kDir + "/pcm/DEMO.PZI", tools::DemoPzi(), error));
        ASSERT_TRUE(tools::WriteFileAtomically(kDir + "/pcm/DEMO.PVI", tools::DemoPvi(), error));
    }
    static std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more) {
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
    static std::vector<std::string> PcmDir() { return {"--pcm-dir", kDir + "/pcm"}; }
};

double Energy(const std::vector<int16_t>& a, const std::vector<int16_t>* minus = nullptr) {
    double sum = 0.0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double v = static_cast<double>(a[i]) - (minus != nullptr && i < minus->size() ? (*minus)[i] : 0);
        sum += v * v;
    }
    return sum;
}

TEST_F(SongPlayTest, DemosRenderWithTheirPcmPartsPlainlyThere) {
    struct Demo {
        const char* name;
        const char* driver;  // as fmpplay's summary names it
        double loopSeconds;  // to the first loop
    };
    for (const Demo& demo : {Demo{"tarq-demo", "driver TARQ", 28.0}, Demo{"lines-demo", "driver line markers", 20.0}}) {
        SCOPED_TRACE(demo.name);
        const std::string text = ReadText(kSongs + "/" + demo.name + ".txt");
        ASSERT_FALSE(text.empty());
        const std::string song = SongFile(demo.name, text);
        const std::string wav = kDir + "/" + demo.name + ".wav";
        const std::string trace = kDir + "/" + demo.name + ".trace";
        const Outcome run = Play(With({song, "-o", wav, "--trace", trace, "--loops", "1"}, PcmDir()));
        ASSERT_EQ(run.exitCode, 0u) << run.err;
        EXPECT_NE(run.out.find(demo.driver), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("loop count 1"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find(", 0 frames clipped"), std::string::npos) << run.out;
        const WavAudio full = Wav(wav);
        EXPECT_EQ(full.rate, 44100);
        EXPECT_GE(static_cast<double>(full.Frames()), demo.loopSeconds * 44100.0);
        const std::string lines = ReadText(trace);
        EXPECT_GT(std::count(lines.begin(), lines.end(), '\n'), 200) << "a trace line per changing tick";

        // The same song without its extension driver: what is left is the
        // host's own sound, and the PCM parts carry most of the energy.
        const std::string hostOnly = kDir + "/" + demo.name + "-host.wav";
        ASSERT_EQ(Play(With({song, "-o", hostOnly, "--loops", "1", "--driver-mask", "0"}, PcmDir())).exitCode, 0u);
        const WavAudio host = Wav(hostOnly);
        ASSERT_EQ(host.samples.size(), full.samples.size());
        EXPECT_GT(Energy(full.samples, &host.samples), 4.0 * Energy(host.samples)) << "PCM against host energy";
        EXPECT_GT(Energy(host.samples), 0.0) << "the host's own parts sound";
    }
}

// The frame of host tick k: the first frame f with f x tempo >= k x rate
// (tempo in hundredths of a tick per second).
int64_t TickFrame(int64_t k, int64_t rate, int64_t tempo) { return (k * rate * 100 + tempo - 1) / tempo; }

TEST_F(SongPlayTest, FirstPcmKeyOnLandsInTheFrameOfItsTick) {
    struct Case {
        const char* what;
        const char* song;
        int32_t tick;  // the part's first note
    };
    // The pluck (sample 0) starts at full strength: its key-on shows in
    // the very first frame it plays.
    const Case cases[] = {
        {"TARQ, part O", "#ppz DEMO.PZI\n#driver tarq\n#tempo 100\nA v12 o3 l8 c d e f\nO @0 v12 r%7 c4 d4\n", 7},
        {"TARQ, part D", "#ppz DEMO.PZI\n#driver tarq\n#tempo 61.25\nA v12 o3 l8 c d\nD %route 255 @0 v12 r%11 c4\n", 11},
        {"line markers, part E",
         "#ppz DEMO.PZI\n#driver lines\n#tempo 100\nA v12 o3 l8 c d e f\nE %route 15 @0 v12 r%5 c4\n", 5},
    };
    for (const Case& c : cases) {
        for (const int32_t rate : {44100, 22050, 48000}) {
            SCOPED_TRACE(c.what);
            SCOPED_TRACE(rate);
            const std::string song = SongFile("keyon", c.song);
            const std::vector<std::string> common = With({"--seconds", "0.5", "--rate", std::to_string(rate)}, PcmDir());
            ASSERT_EQ(Play(With({song, "-o", kDir + "/on.wav"}, common)).exitCode, 0u);
            ASSERT_EQ(Play(With({song, "-o", kDir + "/off.wav", "--driver-mask", "0"}, common)).exitCode, 0u);
            const WavAudio on = Wav(kDir + "/on.wav");
            const WavAudio off = Wav(kDir + "/off.wav");
            ASSERT_EQ(on.samples.size(), off.samples.size());
            size_t first = on.samples.size();
            for (size_t i = 0; i < on.samples.size(); ++i) {
                if (on.samples[i] != off.samples[i]) {
                    first = i / 2;
                    break;
                }
            }
            tools::SongImage image;
            tools::CompileError error;
            ASSERT_TRUE(tools::CompileSong(c.song, "keyon", image, error));
            EXPECT_EQ(static_cast<int64_t>(first), TickFrame(c.tick, rate, image.tempo));
        }
    }
}

TEST_F(SongPlayTest, LineMarkerAcknowledgementsReachTheHost) {
    const std::string log = kDir + "/acks.txt";
    // Part D: 6 events (5 notes and a rest), one set of loop points.
    const std::string lines = SongFile("acks-lines", "#ppz DEMO.PZI\n#driver lines\nD %route 15 @2 %loop 4026,15616 c8 d8 r8 e8 f8 g8\n");
    const std::string tarq = SongFile("acks-tarq", "#ppz DEMO.PZI\n#driver tarq\nD %route 255 @2 %loop 4026,15616 c8 d8 r8 e8 f8 g8\n");
    struct Case {
        const char* what;
        std::string song;
        std::vector<std::string> mask;
        const char* expected;
    };
    const Case cases[] = {
        {"line markers", lines, {}, "acknowledged record3 newNote 6/6 loopPoints 1/1 record4 newNote 0/0"},
        {"line markers masked off", lines, {"--driver-mask", "0"}, "acknowledged record3 newNote 0/6 loopPoints 0/1 "},
        {"TARQ, which acknowledges nothing", tarq, {}, "acknowledged record3 newNote 0/6 loopPoints 0/1 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeleteFileA(log.c_str());
        const Outcome run = Play(With(With({c.song, "-o", kDir + "/acks.wav", "--seconds", "2"}, c.mask), PcmDir()),
                                 {{"WINFMP_ORG_SONG_LOG", log}});
        ASSERT_EQ(run.exitCode, 0u) << run.err;
        // fmpplay's silent scan for the length plays the song first, on an
        // object of its own that selects no driver; the object that renders
        // writes the last line.
        std::string written = ReadText(log);
        while (!written.empty() && (written.back() == '\n' || written.back() == '\r')) written.pop_back();
        const size_t last = written.find_last_of('\n');
        const std::string rendered = last == std::string::npos ? written : written.substr(last + 1);
        EXPECT_EQ(rendered.rfind(c.expected, 0), 0u) << written;
    }
}

TEST_F(SongPlayTest, MissingBankPlaysTheHostPartsAndSaysSo) {
    const std::string song = SongFile("nobank", "#ppz DEMO.PZI\n#driver tarq\nA v12 o3 c4 e4\nO @0 v12 c4 e4\nR bh8 s8\n");
    const Outcome missing = Play({song, "-o", kDir + "/missing.wav", "--seconds", "1"});
    ASSERT_EQ(missing.exitCode, 0u) << missing.err;
    EXPECT_NE(missing.err.find("DEMO.PZI"), std::string::npos) << missing.err;
    EXPECT_NE(missing.err.find("none of the host's PCM directories"), std::string::npos) << missing.err;
    // Exactly the host's parts: as with the bank there and the driver masked off.
    ASSERT_EQ(Play(With({song, "-o", kDir + "/hostonly.wav", "--seconds", "1", "--driver-mask", "0"}, PcmDir())).exitCode,
              0u);
    const WavAudio a = Wav(kDir + "/missing.wav");
    const WavAudio b = Wav(kDir + "/hostonly.wav");
    EXPECT_EQ(a.samples, b.samples);
    EXPECT_GT(Energy(a.samples), 0.0);
}

}  // namespace
}  // namespace winfmp::test
