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

#include "common/files.h"
#include "common/song_image.h"
#include "common/wav.h"
#include "demo/demo_banks.h"
#include "songc/song_compiler.h"

namespace {

using winfmp::tools::WavAudio;

const std::string kBin = WINFMP_BIN_DIR;
const std::string kSongs = WINFMP_SONGS_DIR;
const std::string kDir = WINFMP_PLAY_DIR;

struct PlayResult {
    DWORD code = 1;
    std::string out;
    std::string err;
};

std::string ReadText(const std::string& path) {
    std::vector<uint8_t> bytes;
    std::string error;
    if (!winfmp::tools::ReadFileBytes(path, bytes, error)) return "";
    return std::string(bytes.begin(), bytes.end());
}

// fmpplay.exe with these arguments, its output streams caught in files.
PlayResult Play(const std::string& args) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const std::string outPath = kDir + "/stdout.txt";
    const std::string errPath = kDir + "/stderr.txt";
    HANDLE out = CreateFileA(outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    HANDLE err = CreateFileA(errPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    HANDLE in = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ, &inherit, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    std::string command = "\"" + kBin + "/fmpplay.exe\" " + args;
    PlayResult run;
    if (CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        WaitForSingleObject(process.hProcess, INFINITE);
        GetExitCodeProcess(process.hProcess, &run.code);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    CloseHandle(out);
    CloseHandle(err);
    CloseHandle(in);
    run.out = ReadText(outPath);
    run.err = ReadText(errPath);
    return run;
}

// The song compiled into kDir/name.bin; its path.
std::string SongFile(const std::string& name, const std::string& text) {
    winfmp::tools::SongImage song;
    winfmp::tools::CompileError error;
    EXPECT_TRUE(winfmp::tools::CompileSong(text, name, song, error)) << error.Format();
    std::vector<uint8_t> bytes;
    std::string reason;
    EXPECT_TRUE(winfmp::tools::WriteSongImage(song, bytes, reason)) << reason;
    const std::string path = kDir + "/" + name + ".bin";
    EXPECT_TRUE(winfmp::tools::WriteFileAtomically(path, bytes, reason)) << reason;
    return path;
}

WavAudio Wav(const std::string& path) {
    WavAudio audio;
    std::string error;
    EXPECT_TRUE(winfmp::tools::ReadWav(path, audio, error)) << path << ": " << error;
    return audio;
}

class SongPlayTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        CreateDirectoryA(kDir.c_str(), nullptr);
        CreateDirectoryA((kDir + "/pcm").c_str(), nullptr);
        std::string error;
        ASSERT_TRUE(winfmp::tools::WriteFileAtomically(kDir + "/pcm/DEMO.PZI", winfmp::tools::DemoPzi(), error));
        ASSERT_TRUE(winfmp::tools::WriteFileAtomically(kDir + "/pcm/DEMO.PVI", winfmp::tools::DemoPvi(), error));
    }
    static std::string PcmDir() { return " --pcm-dir \"" + kDir + "/pcm\""; }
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
        const PlayResult run = Play("\"" + song + "\" -o \"" + wav + "\" --trace \"" + trace + "\" --loops 1" + PcmDir());
        ASSERT_EQ(run.code, 0u) << run.err;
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
        ASSERT_EQ(Play("\"" + song + "\" -o \"" + hostOnly + "\" --loops 1 --driver-mask 0" + PcmDir()).code, 0u);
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
            const std::string common = " --seconds 0.5 --rate " + std::to_string(rate) + PcmDir();
            ASSERT_EQ(Play("\"" + song + "\" -o \"" + kDir + "/on.wav\"" + common).code, 0u);
            ASSERT_EQ(Play("\"" + song + "\" -o \"" + kDir + "/off.wav\" --driver-mask 0" + common).code, 0u);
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
            winfmp::tools::SongImage image;
            winfmp::tools::CompileError error;
            ASSERT_TRUE(winfmp::tools::CompileSong(c.song, "keyon", image, error));
            EXPECT_EQ(static_cast<int64_t>(first), TickFrame(c.tick, rate, image.tempo));
        }
    }
}

TEST_F(SongPlayTest, LineMarkerAcknowledgementsReachTheHost) {
    const std::string log = kDir + "/acks.txt";
    SetEnvironmentVariableA("WINFMP_ORG_SONG_LOG", log.c_str());
    // Part D: 6 events (5 notes and a rest), one set of loop points.
    const std::string lines = SongFile("acks-lines", "#ppz DEMO.PZI\n#driver lines\nD %route 15 @2 %loop 4026,15616 c8 d8 r8 e8 f8 g8\n");
    const std::string tarq = SongFile("acks-tarq", "#ppz DEMO.PZI\n#driver tarq\nD %route 255 @2 %loop 4026,15616 c8 d8 r8 e8 f8 g8\n");
    struct Case {
        const char* what;
        std::string song;
        const char* mask;
        const char* expected;
    };
    const Case cases[] = {
        {"line markers", lines, "", "acknowledged record3 newNote 6/6 loopPoints 1/1 record4 newNote 0/0"},
        {"line markers masked off", lines, " --driver-mask 0", "acknowledged record3 newNote 0/6 loopPoints 0/1 "},
        {"TARQ, which acknowledges nothing", tarq, "", "acknowledged record3 newNote 0/6 loopPoints 0/1 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeleteFileA(log.c_str());
        const PlayResult run = Play("\"" + c.song + "\" -o \"" + kDir + "/acks.wav\" --seconds 2" + c.mask + PcmDir());
        ASSERT_EQ(run.code, 0u) << run.err;
        const std::string written = ReadText(log);
        EXPECT_EQ(written.rfind(c.expected, 0), 0u) << written;
    }
    SetEnvironmentVariableA("WINFMP_ORG_SONG_LOG", nullptr);
}

TEST_F(SongPlayTest, MissingBankPlaysTheHostPartsAndSaysSo) {
    const std::string song = SongFile("nobank", "#ppz DEMO.PZI\n#driver tarq\nA v12 o3 c4 e4\nO @0 v12 c4 e4\nR bh8 s8\n");
    const PlayResult missing = Play("\"" + song + "\" -o \"" + kDir + "/missing.wav\" --seconds 1");
    ASSERT_EQ(missing.code, 0u) << missing.err;
    EXPECT_NE(missing.err.find("DEMO.PZI"), std::string::npos) << missing.err;
    EXPECT_NE(missing.err.find("none of the host's PCM directories"), std::string::npos) << missing.err;
    // Exactly the host's parts: as with the bank there and the driver masked off.
    ASSERT_EQ(Play("\"" + song + "\" -o \"" + kDir + "/hostonly.wav\" --seconds 1 --driver-mask 0" + PcmDir()).code, 0u);
    const WavAudio a = Wav(kDir + "/missing.wav");
    const WavAudio b = Wav(kDir + "/hostonly.wav");
    EXPECT_EQ(a.samples, b.samples);
    EXPECT_GT(Energy(a.samples), 0.0);
}

}  // namespace
