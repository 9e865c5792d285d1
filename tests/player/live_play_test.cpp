// fmpplay --play under Wine through a real audio path: waveOut, Wine's
// ALSA driver, and an ALSA device of type file over null that writes what it
// is given to a file. The test sets the path up itself: Wine's audio driver
// set to ALSA in the prefix's registry, and the ALSA configuration written
// where ALSA_CONFIG_PATH points (ctest sets the variable: a Wine child gets
// the Unix environment of its parent, not the Windows one, so the test
// cannot hand it over itself). What the device was given is then compared
// with what -o renders for the same song and options.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "boundary_harness.h"
#include "common/files.h"
#include "common/wav.h"
#include "song_scene.h"

namespace winfmp::test {
namespace {

#ifdef WINFMP_IID_MIXING_CONTROL_INIT
constexpr bool kMixingControl = true;
#else
constexpr bool kMixingControl = false;
#endif

// Wine's own conversion of a Windows path to the Unix path that ALSA opens.
std::string UnixPath(const std::string& windowsPath) {
    using Convert = char*(__cdecl*)(const wchar_t*);
    const auto convert = reinterpret_cast<Convert>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
    if (convert == nullptr) return "";
    std::wstring wide(windowsPath.begin(), windowsPath.end());
    char* unix = convert(wide.c_str());
    if (unix == nullptr) return "";
    std::string path(unix);
    HeapFree(GetProcessHeap(), 0, unix);
    return path;
}

// The Windows path of the file that ALSA_CONFIG_PATH names ("" when unset).
std::string AlsaConfigFile() {
    char unix[1024] = {};
    const DWORD n = GetEnvironmentVariableA("ALSA_CONFIG_PATH", unix, sizeof unix);
    if (n == 0 || n >= sizeof unix) return "";
    using Convert = wchar_t*(__cdecl*)(const char*);
    const auto convert = reinterpret_cast<Convert>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_dos_file_name")));
    if (convert == nullptr) return "";
    wchar_t* dos = convert(unix);
    if (dos == nullptr) return "";
    std::string path;
    for (const wchar_t* c = dos; *c != 0; ++c) path += static_cast<char>(*c);
    HeapFree(GetProcessHeap(), 0, dos);
    return path;
}

// Writes the ALSA configuration that the player will read.
bool WriteAlsaConfig(const std::string& text) {
    const std::string path = AlsaConfigFile();
    if (path.empty()) return false;
    CreateDirectoryA(path.substr(0, path.find_last_of('\\')).c_str(), nullptr);
    HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool ok = WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) != 0 &&
                    written == text.size();
    CloseHandle(f);
    return ok;
}

// Wine's audio driver: ALSA, in this prefix.
bool UseAlsa() {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Wine\\Drivers", 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS) {
        return false;
    }
    const char value[] = "alsa";
    const bool set = RegSetValueExA(key, "Audio", 0, REG_SZ, reinterpret_cast<const BYTE*>(value), sizeof value) ==
                     ERROR_SUCCESS;
    RegCloseKey(key);
    return set;
}

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// The song scene, and the ALSA device that captures what is played.
struct LiveScene : SongScene {
    std::string capture = Output("capture.raw");

    LiveScene() {
        EXPECT_TRUE(WriteAlsaConfig("pcm.!default {\n  type file\n  slave.pcm { type null }\n  file \"" +
                                    UnixPath(capture) + "\"\n  format \"raw\"\n}\n"))
            << "ALSA_CONFIG_PATH names a file that can be written";
    }
    // The substitute host keeps no call log here: nothing on the audio
    // path may allocate.
    Env env() const {
        Env e = SongScene::env();
        e.push_back({"WINFMP_ORG_LOG_CALLS", "0"});
        return e;
    }
};

std::vector<StereoFrame16> FramesOf(const std::vector<uint8_t>& bytes, size_t skip) {
    std::vector<StereoFrame16> frames(bytes.size() > skip ? (bytes.size() - skip) / sizeof(StereoFrame16) : 0);
    if (!frames.empty()) std::memcpy(frames.data(), bytes.data() + skip, frames.size() * sizeof(StereoFrame16));
    return frames;
}

std::vector<StereoFrame16> WavFrames(const std::string& path) {
    tools::WavAudio audio;
    std::string error;
    EXPECT_TRUE(tools::ReadWav(path, audio, error)) << error;
    std::vector<StereoFrame16> frames(audio.Frames());
    if (!frames.empty()) std::memcpy(frames.data(), audio.samples.data(), frames.size() * sizeof(StereoFrame16));
    return frames;
}

std::vector<StereoFrame16> Captured(const std::string& path) {
    std::vector<uint8_t> bytes;
    std::string error;
    if (!tools::ReadFileBytes(path, bytes, error)) return {};
    return FramesOf(bytes, 0);
}

size_t FirstDifference(const std::vector<StereoFrame16>& a, const std::vector<StereoFrame16>& b) {
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    return i;
}

// The device got exactly these frames, in order, none lost, altered or
// repeated, with nothing but silence between them: Wine's ALSA driver puts a
// lead-in of silence before what it writes whenever the device holds less
// than a period, as it does at the start, after a pause, when the stream
// runs low and at the end, and this capturing device takes every frame at
// once and never holds any. The song's frames are never silent (the host
// writes (1000, -1000) under the PCM part), so the silence is told apart.
void ExpectPlayed(const std::vector<StereoFrame16>& captured, const std::vector<StereoFrame16>& frames) {
    auto silent = [](const StereoFrame16& f) { return f.left == 0 && f.right == 0; };
    ASSERT_TRUE(std::none_of(frames.begin(), frames.end(), silent)) << "the song itself has no silent frame";
    std::vector<StereoFrame16> sounding;
    std::copy_if(captured.begin(), captured.end(), std::back_inserter(sounding),
                 [&](const StereoFrame16& f) { return !silent(f); });
    EXPECT_EQ(sounding.size(), frames.size()) << "frames the device got besides silence";
    EXPECT_EQ(FirstDifference(sounding, frames), frames.size()) << "first difference";
}

// "underruns N" of the summary line; -1 when there is none.
int64_t Underruns(const std::string& out) {
    const size_t at = out.find("underruns ");
    return at == std::string::npos ? -1 : std::stoll(out.substr(at + 10));
}

Outcome Play(LiveScene& scene, const std::vector<std::string>& args, const Env& env) {
    DeleteFileA(scene.capture.c_str());
    return RunProgram(Player(), args, env, scene.dir);
}

class LivePlayTest : public testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(UseAlsa()); }
};

TEST_F(LivePlayTest, WhatIsPlayedEqualsWhatTheFileRenderWrites) {
    LiveScene scene;
    const std::string played = scene.Output("played.wav");
    const std::string rendered = scene.Output("rendered.wav");
    struct Row {
        const char* name;
        std::vector<std::string> options;
        std::vector<std::string> latency;
        Env extra;
    };
    const Row rows[] = {
        {"a limit, default latency", {"--seconds", "1.5"}, {}, {}},
        {"a limit, 30 ms", {"--seconds", "1"}, {"--latency", "30"}, {}},
        {"a limit, 200 ms", {"--seconds", "1"}, {"--latency", "200"}, {}},
        // The host's loop count rising every 0.3 s: two loops, then the
        // fade, begun at the same frame as in the file.
        {"loops and a fade", {"--fade", "0.5"}, {"--latency", "250"}, {{"WINFMP_ORG_LOOP_FRAMES", "13230"}}},
        {"flat exports", {"--seconds", "0.7", "--flat"}, {}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Env env = scene.env();
        env.insert(env.end(), row.extra.begin(), row.extra.end());
        std::vector<std::string> args = {scene.song, "-o", rendered};
        args.insert(args.end(), row.options.begin(), row.options.end());
        const Outcome file = RunProgram(Player(), args, env, scene.dir);
        ASSERT_EQ(file.exitCode, 0u) << file.err;
        const std::vector<StereoFrame16> expected = WavFrames(rendered);
        ASSERT_GT(expected.size(), 20000u);
        EXPECT_NE(expected[expected.size() / 3].left, 1000) << "the PCM part sounds";

        args = {scene.song, "--play", "-o", played};
        args.insert(args.end(), row.options.begin(), row.options.end());
        args.insert(args.end(), row.latency.begin(), row.latency.end());
        const Outcome live = Play(scene, args, env);
        ASSERT_EQ(live.exitCode, 0u) << live.err;
        EXPECT_GE(Underruns(live.out), 0) << "the summary counts underruns: " << live.out;
        EXPECT_EQ(live.err, "") << "no view without a terminal";
        EXPECT_EQ(WavFrames(played), expected) << "-o beside --play keeps what was played";
        ExpectPlayed(Captured(scene.capture), expected);
    }
}

// A scripted session: the view on stderr, the keys from the file at their
// times. The pause holds the stream without a gap or a lost frame in it; q
// ends it early, after what was queued has played.
TEST_F(LivePlayTest, ScriptedKeysPauseMuteAndQuitWithTheViewDrawn) {
    LiveScene scene;
    const std::string played = scene.Output("played.wav");
    const std::string rendered = scene.Output("rendered.wav");
    // Channel 1 plays nothing in this song: masking it changes no frame.
    const std::string keys =
        scene.dir.Write("keys.txt", Bytes("# seconds key\n0.3 1\n0.5 space\n1.3 space\n1.8 q\n"));
    const Outcome live = Play(scene, {scene.song, "--play", "-o", played, "--seconds", "10", "--keys", keys}, scene.env());
    ASSERT_EQ(live.exitCode, 0u) << live.err;
    EXPECT_NE(live.out.find(", 1 pauses, "), std::string::npos) << live.out;
    // The view: the position line, the channel that plays, the host line, the keys.
    for (const char* text : {"driver TARQ", "[paused]", "resumed", "ch0  C4   s0   v9  #########......  p0",
                             "ch1  --", "ch7  --", "host heard", "keys: space pause/resume", "[stopping]"}) {
        EXPECT_NE(live.err.find(text), std::string::npos) << text << " in\n" << live.err;
    }
    if (kMixingControl) {
        EXPECT_NE(live.err.find("PCM channel 1 muted"), std::string::npos) << live.err;
        EXPECT_NE(live.err.find("ch1  --  muted"), std::string::npos) << live.err;
    } else {
        EXPECT_NE(live.err.find("mute needs a newer WinFMP.dll"), std::string::npos) << live.err;
    }
    // Quit before the end of the 10 s. (The capturing device takes what it
    // is given faster than it would play it, so the frames say nothing of
    // the time.)
    const std::vector<StereoFrame16> frames = WavFrames(played);
    EXPECT_GT(frames.size(), 0u);
    EXPECT_LT(frames.size(), 441000u);

    const Outcome file = RunProgram(Player(), {scene.song, "-o", rendered, "--seconds", "10"}, scene.env(), scene.dir);
    ASSERT_EQ(file.exitCode, 0u) << file.err;
    std::vector<StereoFrame16> expected = WavFrames(rendered);
    ASSERT_GE(expected.size(), frames.size());
    expected.resize(frames.size());
    EXPECT_EQ(frames, expected) << "paused and resumed, the stream is the file's beginning";
    ExpectPlayed(Captured(scene.capture), expected);
}

// Muting through the keys: channel 0 (the song's PCM part) masked leaves the
// host's (1000, -1000) alone, unmasked it sounds again, and the host muted
// leaves the PCM part alone: each frame then 1000 below the file's on the
// left and 1000 above it on the right (no frame saturates).
TEST_F(LivePlayTest, MuteKeysSilenceAPcmChannelAndTheHost) {
    if (!kMixingControl) GTEST_SKIP() << "this WinFMP.dll has no mixing control";
    LiveScene scene;
    const std::string played = scene.Output("played.wav");
    const std::string rendered = scene.Output("rendered.wav");
    const std::string keys = scene.dir.Write("keys.txt", Bytes("0.3 0\n0.6 0\n0.9 h\n1.2 q\n"));
    const Outcome live = Play(scene, {scene.song, "--play", "-o", played, "--seconds", "10", "--keys", keys}, scene.env());
    ASSERT_EQ(live.exitCode, 0u) << live.err;
    for (const char* text : {"PCM channel 0 muted", "PCM channel 0 heard", "host muted",
                             "ch0  C4   s0   v9  #########......  p0  muted"}) {
        EXPECT_NE(live.err.find(text), std::string::npos) << text << " in\n" << live.err;
    }
    const Outcome file = RunProgram(Player(), {scene.song, "-o", rendered, "--seconds", "10"}, scene.env(), scene.dir);
    ASSERT_EQ(file.exitCode, 0u) << file.err;
    const std::vector<StereoFrame16> frames = WavFrames(played);
    std::vector<StereoFrame16> expected = WavFrames(rendered);
    ASSERT_GE(expected.size(), frames.size());
    ASSERT_GT(frames.size(), 4410u);
    const StereoFrame16 host{1000, -1000};
    auto pcmOnly = [&](size_t i) {
        return frames[i].left == expected[i].left - 1000 && frames[i].right == expected[i].right + 1000;
    };
    // The stages in order: as rendered (A), the host alone (H), as rendered
    // again, the PCM part alone (P) to the end. Frames where the PCM part
    // adds nothing (the file's frame is the host's) belong to any stage and
    // are passed over.
    std::string stages;
    std::vector<size_t> lengths;
    for (size_t i = 0; i < frames.size(); ++i) {
        if (expected[i] == host) continue;
        const char stage = frames[i] == expected[i] ? 'A' : frames[i] == host ? 'H' : pcmOnly(i) ? 'P' : 'X';
        if (stages.empty() || stages.back() != stage) {
            stages += stage;
            lengths.push_back(0);
        }
        ++lengths.back();
    }
    ASSERT_EQ(stages, "AHAP");
    for (size_t k = 1; k < lengths.size(); ++k) EXPECT_GT(lengths[k], 2205u) << "stage " << k << " lasts";
}

TEST_F(LivePlayTest, ADeviceThatCannotBeOpenedIsOneLineAndExitCode6) {
    LiveScene scene;
    const std::string played = scene.Output("played.wav");
    // A sound card that is not there.
    ASSERT_TRUE(WriteAlsaConfig("pcm.!default {\n  type hw\n  card 42\n}\n"));
    const Outcome o = RunProgram(Player(), {scene.song, "--play", "-o", played, "--seconds", "1"}, scene.env(),
                                 scene.dir);
    EXPECT_EQ(o.exitCode, 6u);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    EXPECT_EQ(o.err.rfind("fmpplay: ", 0), 0u) << o.err;
    EXPECT_NE(o.err.find("audio"), std::string::npos) << o.err;
    EXPECT_EQ(GetFileAttributesA(played.c_str()), INVALID_FILE_ATTRIBUTES) << "no output file";
    EXPECT_EQ(GetFileAttributesA((played + ".partial").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(LivePlayTest, OptionsThatDoNotGoTogetherAreRefused) {
    LiveScene scene;
    struct Row {
        std::vector<std::string> args;
        const char* message;
    };
    const Row rows[] = {
        {{"--play", "--info"}, "--play does not go with --info, --json, --trace, --stems or --roll"},
        {{"--play", "--trace", scene.dir.File("t.txt")}, "--play does not go with --info, --json, --trace, --stems or --roll"},
        {{"--play", "--stems", scene.dir.File("stems")}, "--play does not go with --info, --json, --trace, --stems or --roll"},
        {{"--play", "--roll", scene.dir.File("r.svg")}, "--play does not go with --info, --json, --trace, --stems or --roll"},
        {{"-o", scene.dir.File("x.wav"), "--latency", "50"}, "--latency and --keys need --play"},
        {{"--play", "--latency", "1"}, "--latency"},
        {{"--play", "--keys", scene.dir.Write("bad.txt", Bytes("0.5 space\nsoon q\n"))}, "line 2 is not"},
    };
    for (const Row& row : rows) {
        std::vector<std::string> args = {scene.song};
        args.insert(args.end(), row.args.begin(), row.args.end());
        const Outcome o = RunProgram(Player(), args, scene.env(), scene.dir);
        EXPECT_EQ(o.exitCode, 2u) << row.message;
        EXPECT_NE(o.err.find(row.message), std::string::npos) << o.err;
    }
}

}  // namespace
}  // namespace winfmp::test
