// The example player of the player guide (examples/winfmp_example.c) under the
// Windows loader: the built program beside the DLLs, and the same code run in
// this process against a substitute host that ticks and starts notes, its
// output checked line by line. So the guide's example cannot go stale.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "boundary_harness.h"
#include "fixtures/host_work_image.h"

// The example's main, compiled from the same file under this name.
extern "C" int winfmp_example_main(int argc, char** argv);

namespace winfmp::test {
namespace {

constexpr int32_t kTickPeriod = 2205;  // 20 ticks a second at 44100 Hz

// A song image whose text region (at its first word + 4) holds text.
std::vector<uint8_t> Song(std::string_view text) {
    std::vector<uint8_t> song(0x14 + text.size() + 1, 0);
    song[0] = 0x10;
    std::memcpy(song.data() + 0x14, text.data(), text.size());
    return song;
}

// Every host part the drivers read is off until the hook starts notes.
HostWorkImage QuietParts() {
    HostWorkImage image;
    for (int32_t r = 14; r <= 16; ++r) image.high(r).noteFlags(0x08);
    image.low(3).noteFlags(0x08).pcmRoute(255).partVolume(0);
    return image;
}

// At every eighth tick, parts 14 and 3 start a new note of eight ticks;
// in between their length counts run down.
struct Melody {
    int32_t ticks = 0;
};

void PlayMelody(uint8_t* work, int32_t size, int64_t /*frame*/, void* context) {
    auto* melody = static_cast<Melody*>(context);
    const int32_t t = melody->ticks++;
    for (const int32_t record : {14, 3}) {
        uint8_t* part = work + layout::PartRecordOffset(record);
        if (layout::PartRecordOffset(record) + layout::partRecordSize > size) return;
        if (t % 8 == 0) {
            Store(part, layout::part::noteFlags, 0);
            Store(part, layout::part::note, static_cast<uint8_t>(48 + 2 * (t / 8 % 6) + (record == 3 ? 12 : 0)));
            Store(part, layout::part::newNote, 0x8000u);
            Store(part, layout::part::partVolume, record == 14 ? 16 : 0);
        }
        Store(part, layout::part::lengthCount, 8 - t % 8);
    }
}

// Runs the example's code in this process with stdout caught in a file.
struct ExampleRun {
    int exitCode = -1;
    std::string output;
};

ExampleRun RunExample(const std::string& songPath, const char* seconds) {
    const std::string capture = songPath + ".out";
    std::fflush(stdout);
    const int saved = _dup(1);
    const int file = _open(capture.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC, _S_IREAD | _S_IWRITE);
    ExampleRun run;
    if (saved < 0 || file < 0) return run;
    _dup2(file, 1);
    _close(file);
    std::string song = songPath;
    std::string secondsArg = seconds;
    char program[] = "winfmp_example";
    char* argv[] = {program, song.data(), secondsArg.data(), nullptr};
    run.exitCode = winfmp_example_main(3, argv);
    std::fflush(stdout);
    _dup2(saved, 1);
    _close(saved);
    std::ifstream in(capture, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // The console's line ends (CR LF) read as plain ones.
    for (const char ch : text.str()) {
        if (ch != '\r') run.output += ch;
    }
    in.close();
    std::remove(capture.c_str());
    return run;
}

int32_t Count(const std::string& text, const std::regex& pattern) {
    return static_cast<int32_t>(std::distance(std::sregex_iterator(text.begin(), text.end(), pattern),
                                              std::sregex_iterator()));
}

TEST(ExampleTest, ReportsTheSelectedDriverAndItsKeyOnsAtEachTick) {
    struct Case {
        const char* name;
        std::string_view text;
        const char* driverLine;
        int32_t keyOnsPerNote;  // the channels that follow parts 14 and 3
        const char* channel;    // a sounding channel at the first tick
    };
    const Case cases[] = {
        {"TARQ", "#title x; using TARQ;", "driver: TARQ (9)\n", 2, "tick 1 at frame 0: ch0 note 48 vol 15 pan "},
        {"line markers", "a\r\nb\r\nc\r\nd\r\n", "driver: line-marker (3)\n", 1,
         "tick 1 at frame 0: ch0 note 60 vol 15 pan 5;\n"},
        {"neither", "plain song text", "driver: none (0)\n", 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoadedPair pair;
        ASSERT_TRUE(pair.hostLoaded());
        ASSERT_TRUE(pair.Load());
        SubHostApi& api = pair.api();
        const HostWorkImage image = QuietParts();
        api.subhost_set_work_image(image.data(), layout::size);
        api.subhost_set_tick_period(kTickPeriod);
        Melody melody;
        api.subhost_set_tick_hook(&PlayMelody, &melody);
        const std::string song = pair.dir().Write("song.opi", Song(c.text));

        const int32_t liveBefore = api.subhost_live_objects();
        const int32_t createdBefore = api.subhost_objects_created();
        const ExampleRun run = RunExample(song, "1");
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_EQ(run.output.rfind(c.driverLine, 0), 0u) << "the first line names the driver:\n" << run.output;

        // One line per host tick, numbered in order, at the frame where the tick fell.
        const int32_t tickLines = Count(run.output, std::regex("\ntick [0-9]+ at frame [0-9]+:"));
        EXPECT_EQ(tickLines, melody.ticks) << run.output;
        EXPECT_NE(run.output.find("\ntick 2 at frame 2205:"), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("\n44100 frames, " + std::to_string(melody.ticks) + " ticks, "),
                  std::string::npos)
            << run.output;

        std::smatch summary;
        ASSERT_TRUE(std::regex_search(run.output, summary, std::regex("ticks, ([0-9]+) key-ons\n$")))
            << run.output;
        const int32_t keyOns = std::stoi(summary[1]);
        if (c.keyOnsPerNote > 0) {
            // A note every eight ticks, the first at the first tick.
            EXPECT_EQ(keyOns, c.keyOnsPerNote * ((melody.ticks + 7) / 8)) << run.output;
            EXPECT_NE(run.output.find(c.channel), std::string::npos) << run.output;
        } else {
            EXPECT_EQ(keyOns, 0) << run.output;
            EXPECT_EQ(Count(run.output, std::regex(" silent\n")), tickLines) << run.output;
        }
        EXPECT_EQ(api.subhost_objects_created(), createdBefore + 1) << "one driver object of its own";
        EXPECT_EQ(api.subhost_live_objects(), liveBefore) << "and released";
    }
}

// The built program itself, started beside the DLLs in bin/: a song that
// the host cannot read is refused with one line on stderr and exit code 1,
// a song with the marker selects the TARQ driver.
TEST(ExampleTest, TheBuiltProgramRunsBesideTheDlls) {
    ScenarioDir dir;
    const std::string song = dir.Write("song.opi", Song("using TARQ"));
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        int exitCode;
        const char* firstLine;
    };
    const Case cases[] = {
        {"a song with the marker", {song, "0.25"}, 0, "driver: TARQ (9)"},
        {"a song that cannot be read", {dir.File("missing.opi")}, 1, ""},
        {"no song", {}, 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each part quoted, and the whole line once more: cmd strips the outer pair.
        std::string command = "\"";
        for (const std::string& part : [&] {
                 std::vector<std::string> parts{BuiltFile("winfmp_example.exe")};
                 parts.insert(parts.end(), c.arguments.begin(), c.arguments.end());
                 return parts;
             }()) {
            command.append(1, '"').append(part).append("\" ");
        }
        command.append("2>nul\"");
        FILE* pipe = _popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string output;
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
            for (const char* p = buffer; *p != '\0'; ++p) {
                if (*p != '\r') output += *p;
            }
        }
        EXPECT_EQ(_pclose(pipe), c.exitCode) << output;
        EXPECT_EQ(output.substr(0, output.find('\n')), c.firstLine) << output;
    }
}

}  // namespace
}  // namespace winfmp::test
