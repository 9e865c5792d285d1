// pcmbank's commands, in process: info on sound and damaged banks, the round
// trips through the engine, and the bad inputs, none of which leaves a file.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>

#include "common/bank_writer.h"
#include "common/files.h"
#include "common/sample_convert.h"
#include "common/wav.h"
#include "extension/tarq_driver.h"
#include "fixtures/temp_file.h"
#include "pcm/pcm_engine.h"
#include "pcmbank/pcmbank.h"
#include "pcmbank_test_util.h"

namespace winfmp::test {
namespace {

using pcmbank::kExitDamaged;
using pcmbank::kExitError;
using pcmbank::kExitOk;

// Takes the bytes by value, so the caller's vector is untouched. It is meant for n no larger than
// the input: a larger n would lengthen the copy with zero bytes instead of cutting it.
std::vector<uint8_t> Prefix(std::vector<uint8_t> bytes, size_t n) {
    bytes.resize(n);
    return bytes;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Makes repeatable noise: a 32-bit linear congruential generator, whose multiplication wraps,
// gives the top byte of each state. Equal arguments give equal bytes, which lets a test rebuild
// its expected data instead of keeping a copy. n must be at least 1, and at least 3 for the three
// fixed values to land on different bytes; with n = 2, the 128 overwrites the 255.
std::vector<uint8_t> Bytes(size_t n, uint32_t seed) {
    std::vector<uint8_t> out(n);
    for (uint8_t& b : out) b = static_cast<uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
    out[0] = 0;
    out[n - 1] = 255;  // the extremes, and silence, are among them
    out[n / 2] = 128;
    return out;
}

// A WAV file that lives as long as the test.
struct WavFile {
    // Writes the bytes as they are, with no check that they form a WAV file. BadInputTest relies
    // on that to plant a text file and a header with a changed format.
    WavFile(const std::string& name, const std::vector<uint8_t>& bytes) : file(name, bytes) {}
    TempFile file;
    std::string path() const { return file.path(); }
};

// Reads a rendered WAV back as stereo frames so that tests can compare or count them. The checks
// are EXPECT and not ASSERT because a fatal gtest assertion returns void and cannot be used in a
// function that returns a value; the caller therefore goes on after a failed read and has to check
// the size itself.
std::vector<MixFrame32> Frames(const std::string& wavPath) {
    tools::WavAudio audio;
    std::string error;
    EXPECT_TRUE(tools::ReadWav(wavPath, audio, error)) << error;
    EXPECT_EQ(audio.channels, 2);
    std::vector<MixFrame32> frames;
    // Samples are interleaved left, right. Testing i + 1 keeps the second read in range and drops
    // an unpaired last sample.
    for (size_t i = 0; i + 1 < audio.samples.size(); i += 2) frames.push_back({audio.samples[i], audio.samples[i + 1]});
    return frames;
}

// Takes the options by value and replaces the output path, so callers set only what they test and
// can use the same options again. A failed render is recorded here, but the path is still
// returned.
std::string Render(pcmbank::RenderOptions o) {
    std::string error;
    o.output = OutputPath("render.wav");
    EXPECT_TRUE(pcmbank::Render(o, error)) << error;
    return o.output;
}

TEST(InfoTest, TablesTheUsedEntriesOfASoundBank) {
    // The fields are start, length, loop start, loop end and rate. The two used entries fill the
    // 24000 bytes exactly (8000 + 16000), and each lasts one second at its own rate, hence the
    // total of 2.000 s. The empty entry between them shows that rows keep their entry numbers, 0
    // and 2, when one is skipped.
    std::vector<uint8_t> file = tools::BuildPziFile(
        {{0, 8000, 100, 4000, 8000}, {}, {8000, 16000, tools::kNoLoop, tools::kNoLoop, 16000}}, std::vector<uint8_t>(24000, 128),
        'K');
    TempFile pzi("drums.pzi", file);
    std::string report;
    std::string error;
    EXPECT_EQ(pcmbank::Info(pzi.path(), false, report, error), kExitOk) << error;
    EXPECT_TRUE(Contains(report, "PZI bank, magic \"PZI1\", tag \"K\", 24000 bytes of samples")) << report;
    EXPECT_TRUE(Contains(report, "    0         0      8000    1.000        100      4000   8000\n")) << report;
    EXPECT_TRUE(Contains(report, "    2      8000     16000    1.000          -         -  16000\n")) << report;
    // The leading newline and the column padding tie the search to the start of a row, so a 1
    // elsewhere in the report does not match.
    EXPECT_FALSE(Contains(report, "\n    1 ")) << report;  // empty entries are not listed
    EXPECT_TRUE(Contains(report, "total: 2 entries, 24000 bytes, 2.000 s\n")) << report;
    EXPECT_FALSE(Contains(report, "damaged")) << report;

    EXPECT_EQ(pcmbank::Info(pzi.path(), true, report, error), kExitOk) << error;
    EXPECT_TRUE(Contains(report, "{\"number\": 0, \"start\": 0, \"length\": 8000, \"seconds\": 1.000, \"loopStart\": 100, "
                                 "\"loopEnd\": 4000, \"rate\": 8000}")) << report;
    // A missing loop is a dash in the table but null in the JSON form.
    EXPECT_TRUE(Contains(report, "\"loopStart\": null")) << report;
    EXPECT_TRUE(Contains(report, "\"problems\": []")) << report;
}

TEST(InfoTest, ShowsAPviBankAsTheEngineDecodesIt) {
    std::vector<uint8_t> file;
    std::string error;
    // Entries take whole units of 64 samples, stored as 32 ADPCM bytes. 100 samples take two units
    // and 64 take one, so 3 × 64 = 192 decoded bytes come from 3 × 32 = 96. Entry 1 thus starts at
    // byte 128 and lasts 64 / 16000 = 0.004 s.
    ASSERT_TRUE(tools::EncodePvi({std::vector<int16_t>(100), std::vector<int16_t>(64)}, file, error)) << error;
    TempFile pvi("voice.pvi", file);
    std::string report;
    EXPECT_EQ(pcmbank::Info(pvi.path(), false, report, error), kExitOk) << error;
    EXPECT_TRUE(Contains(report, "PVI bank, magic \"PVI2\", tag none, count 2, 192 bytes of samples decoded from 96 "
                                 "ADPCM bytes")) << report;
    EXPECT_TRUE(Contains(report, "    1       128        64    0.004          -         -  16000          2-2\n")) << report;
    EXPECT_EQ(pcmbank::Info(pvi.path(), true, report, error), kExitOk) << error;
    EXPECT_TRUE(Contains(report, "\"count\": 2")) << report;
    // End addresses are inclusive: entry 0 fills units 0 and 1, and entry 1 has unit 2 as both its
    // start and its end.
    EXPECT_TRUE(Contains(report, "\"startAddress\": 0, \"endAddress\": 1}")) << report;
}

TEST(InfoTest, NamesDamageInABankThatStillLoads) {
    struct Case { const char* name; std::vector<uint8_t> bytes; const char* problem; };
    // Two entries of 32 ADPCM bytes make 64. Dropping the last byte leaves 63, so entry 1, which
    // needs bytes 32 to 64, is one short while entry 0 stays whole.
    std::vector<uint8_t> cut = tools::BuildPvi({std::vector<uint8_t>(32), std::vector<uint8_t>(32)});
    cut.resize(cut.size() - 1);
    // In the first row, entry 1 starts at 5 and is 10 long, so it ends at 15 in a bank of 12
    // bytes. In the last row, the only entry claims address 1, but decoding goes through the
    // entries in order from address 0, so the stated start and the real one differ.
    const Case cases[] = {
        {"past.pzi", tools::BuildPziFile({{0, 10}, {5, 10}}, std::vector<uint8_t>(12)),
         "damaged: entry 1 reaches past the data: bytes 5 to 15, the file holds 12\n"},
        {"cut.pvi", cut, "damaged: entry 1 reaches past the data: ADPCM bytes 32 to 64, the file holds 63"},
        {"order.pvi", tools::BuildPviFile({{1, 1}}, std::vector<uint8_t>(64)),
         "damaged: entry 0 starts at address 1 but is decoded at address 0"},
    };
    // Both report forms must give the damaged exit code and still produce a report, unlike a bank
    // that does not load, which gives an error and an empty report.
    for (const Case& c : cases) {
        TempFile bank(c.name, c.bytes);
        std::string report;
        std::string error;
        EXPECT_EQ(pcmbank::Info(bank.path(), false, report, error), kExitDamaged) << c.name << error;
        EXPECT_TRUE(Contains(report, c.problem)) << report;
        EXPECT_EQ(pcmbank::Info(bank.path(), true, report, error), kExitDamaged);
        // The text up to the opening quote matches only a list with at least one problem in it; a
        // sound bank prints an empty pair of brackets.
        EXPECT_TRUE(Contains(report, "\"problems\": [\n    \"")) << report;
    }
}

TEST(InfoTest, RefusesWhatDoesNotLoadInOneLine) {
    // Cut to 1000 bytes, the file ends inside the 2336-byte header, before any sample data.
    std::vector<uint8_t> truncated = tools::BuildPzi({{1, 2, 3}});
    truncated.resize(1000);
    struct Case { const char* name; std::vector<uint8_t> bytes; const char* message; };
    // The file name matters as much as the content: the extension decides which format is
    // expected, and a name without one counts as PZI. Several rows therefore hold a well-formed
    // bank under the wrong name, and the message has to name that mismatch.
    const Case cases[] = {
        {"short.pzi", truncated, "truncated: 1000 bytes, the header alone takes 2336"},
        {"short.pvi", Prefix(tools::BuildPvi({{}}), 20),
         "truncated: 20 bytes"},
        {"voice.pzi", tools::BuildPvi({{}}), "a PVI bank whose name ends in .pzi or has no extension"},
        {"voice", tools::BuildPvi({{}}), "a PVI bank whose name ends in .pzi or has no extension"},
        {"drums.pvi", tools::BuildPzi({{1}}), "a PZI bank whose name does not end in .pzi"},
        {"song.pzi", {'M', 'T', 'h', 'd'}, "not a bank: the file starts with \"MThd\""},
        {"empty.pzi", {}, "empty file"},
    };
    for (const Case& c : cases) {
        TempFile bank(c.name, c.bytes);
        std::string report;
        std::string error;
        EXPECT_EQ(pcmbank::Info(bank.path(), false, report, error), kExitError) << c.name;
        EXPECT_TRUE(Contains(error, c.message)) << c.name << ": " << error;
        // The message must be a single line without a trailing newline, and nothing may be put in
        // the report.
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        EXPECT_TRUE(report.empty());
    }
    std::string report;
    std::string error;
    // This case stands outside the table because each row there creates its file, and here the
    // file must not exist.
    EXPECT_EQ(pcmbank::Info(TempDirectory() + "/none.pzi", false, report, error), kExitError);
    EXPECT_TRUE(Contains(error, "cannot open")) << error;
}

// Pack, then the engine's bank holds the source bytes; rendering them at the
// entry's own rate, volume 8, centre, one frame per byte gives the volume
// table's value of each source byte.
TEST(PackTest, PackThenInfoAndRenderGiveBackTheSourceBytes) {
    // The two inputs differ in length, seed and rate, so swapped entries or a wrong start offset
    // would show up in the comparisons below.
    const std::vector<uint8_t> a = Bytes(3000, 1);
    const std::vector<uint8_t> b = Bytes(777, 2);
    WavFile wa("a.wav", Wav8(11025, 1, a));
    WavFile wb("b.wav", Wav8(16000, 1, b));
    pcmbank::PackOptions o;
    o.inputs = {wa.path(), wb.path()};
    o.output = OutputPath("packed.pzi");
    // One loop for two inputs: loops are matched to inputs by position, and inputs beyond the end
    // of the list get none, which the check of entry 1 confirms.
    o.loops = {pcmbank::Loop{10, 2000}};
    std::string error;
    ASSERT_TRUE(pcmbank::Pack(o, error)) << error;

    // The result is read back through the playback engine's own loader, so the test covers what a
    // player would see and not just what the packer believes it wrote.
    PcmEngine engine;
    ASSERT_EQ(engine.LoadBank(o.output.c_str(), 0), BankLoaded);
    const PcmBank& bank = engine.Bank(0);
    const PcmSample& ea = bank.entries[0];
    const PcmSample& eb = bank.entries[1];
    EXPECT_EQ(std::vector<uint8_t>(bank.sampleData.get() + ea.start, bank.sampleData.get() + ea.start + ea.length), a);
    EXPECT_EQ(std::vector<uint8_t>(bank.sampleData.get() + eb.start, bank.sampleData.get() + eb.start + eb.length), b);
    // The unary plus makes a temporary copy of the value. gtest takes its arguments by reference,
    // and a reference cannot be bound to a field of a packed struct.
    EXPECT_EQ(+ea.rate, 11025);
    EXPECT_EQ(+ea.loopStart, 10u);
    EXPECT_EQ(+ea.loopEnd, 2000u);
    EXPECT_EQ(+eb.loopStart, tools::kNoLoop);

    std::string report;
    EXPECT_EQ(pcmbank::Info(o.output, false, report, error), kExitOk);
    // 3000 bytes at 11025 Hz last 0.272 s. The second sample follows directly at byte 3000, and
    // its 777 bytes at 16000 Hz last 0.0486 s, shown as 0.049.
    EXPECT_TRUE(Contains(report, "    0         0      3000    0.272         10      2000  11025\n")) << report;
    EXPECT_TRUE(Contains(report, "    1      3000       777    0.049          -         -  16000\n")) << report;

    // Inverts one row of the volume table so that a rendered value leads back to its source byte.
    // This needs the 256 values to be distinct: if two bytes shared a value, the later one would
    // replace the earlier in the map and the comparison would fail for the earlier.
    std::map<int32_t, int> byteOf;
    for (int v = 0; v < 256; ++v) byteOf[engine.VolumeTable(8, v)] = v;
    pcmbank::RenderOptions r;
    r.bank = o.output;
    r.sample = 1;
    // Equal to the rate of entry 1, so the render steps one byte per frame and the frame count
    // must equal the byte count.
    r.rate = 16000;
    const std::vector<MixFrame32> frames = Frames(Render(r));
    ASSERT_EQ(frames.size(), b.size());
    for (size_t i = 0; i < b.size(); ++i) {
        ASSERT_EQ(frames[i].left, frames[i].right);
        // at() throws for a value that is not in the table, so an altered or mixed value fails the
        // test instead of being taken for byte 0.
        ASSERT_EQ(byteOf.at(frames[i].left), b[i]) << i;
    }
}

TEST(PackTest, SixteenBitStereoIsMixedDownAndResampledOnlyWhenAsked) {
    // Left and right cancel in the first frames and agree in the last.
    const std::vector<int16_t> stereo = {1000, -1000, 200, -200, 5 * 256, 5 * 256, -300 * 100, -300 * 100};
    WavFile w("s.wav", tools::BuildWav16(22050, 2, stereo));
    pcmbank::PackOptions o;
    o.inputs = {w.path()};
    o.output = OutputPath("s.pzi");
    std::string error;
    ASSERT_TRUE(pcmbank::Pack(o, error)) << error;
    PcmEngine engine;
    ASSERT_EQ(engine.LoadBank(o.output.c_str(), 0), BankLoaded);
    // Four stereo frames become four mono bytes. The first two average to 0, which is 128 in
    // unsigned 8-bit form; 5 × 256 gives 128 + 5 = 133; -30000 / 256 is about -117.2, which gives
    // 128 - 117 = 11.
    EXPECT_EQ(engine.Bank(0).dataSize, 4);
    EXPECT_EQ(std::vector<uint8_t>(engine.Bank(0).sampleData.get(), engine.Bank(0).sampleData.get() + 4),
              (std::vector<uint8_t>{128, 128, 133, 128 - 117}));
    EXPECT_EQ(+engine.Bank(0).entries[0].rate, 22050);

    // Without a rate, the entry keeps the source's 22050 Hz. Asking for 44100 doubles that, so the
    // four frames become eight. The second pack also replaces the file left by the first, as an
    // existing output is no error.
    o.rate = 44100;
    ASSERT_TRUE(pcmbank::Pack(o, error)) << error;
    ASSERT_EQ(engine.LoadBank(o.output.c_str(), 0), BankLoaded);
    EXPECT_EQ(+engine.Bank(0).entries[0].length, 8u);
    EXPECT_EQ(+engine.Bank(0).entries[0].rate, 44100);
}

// An entry wholly past the bank's samples plays nothing: an error, not an
// empty WAV; a render that saturates says how much, one that does not, nothing.
TEST(RenderTest, RefusesAnEntryPastTheDataAndWarnsOfClipping) {
    // A square wave between the two extremes, switching every four bytes: indices 0 to 3 are 255,
    // 4 to 7 are 0, and so on. It is as loud as 8-bit samples can be, so the volume alone decides
    // whether the render clips.
    std::vector<uint8_t> loud(400);
    for (size_t i = 0; i < loud.size(); ++i) loud[i] = (i / 4) % 2 == 0 ? 255 : 0;
    // Entry 0 covers all 400 bytes, entry 1 has no length, and entry 2 has a length but starts 100
    // bytes past the end of the data. Entry 2 is therefore not empty by its header, and needs the
    // check against the bank's size.
    TempFile bank("edges.pzi", tools::BuildPziFile({{0, 400}, {400, 0}, {500, 20}}, loud));
    struct Case { const char* name; int32_t sample; int32_t volume; bool ok; const char* message; };
    const Case cases[] = {
        {"past the data", 2, 8, false, "entry 2 lies past the bank's samples (it starts at byte 500, the bank holds 400)"},
        {"loud at full volume", 0, 15, true, "samples clipped"},
        {"loud at a low volume", 0, 4, true, nullptr},
    };
    for (const Case& c : cases) {
        pcmbank::RenderOptions r;
        r.bank = bank.path();
        r.sample = c.sample;
        r.volume = c.volume;
        r.pan = 1;
        r.output = OutputPath("edge.wav");
        std::string error;
        std::vector<std::string> warnings;
        EXPECT_EQ(pcmbank::Render(r, error, &warnings), c.ok) << c.name << ": " << error;
        // A refused render must leave no file at all, while clipping is only a warning and the WAV
        // is still written.
        EXPECT_EQ(std::filesystem::exists(r.output), c.ok) << c.name;
        if (!c.ok) {
            EXPECT_TRUE(Contains(error, c.message)) << c.name << ": " << error;
        } else if (c.message != nullptr) {
            // Fatal, because the next line reads the first warning. A clipped render reports once
            // for the whole output, not once per sample.
            ASSERT_EQ(warnings.size(), 1u) << c.name;
            EXPECT_TRUE(Contains(warnings[0], c.message)) << warnings[0];
        } else {
            // Reading warnings[0] is sound here because gtest evaluates the streamed message only
            // when the check fails, which means the list has an element.
            EXPECT_TRUE(warnings.empty()) << c.name << ": " << warnings[0];
        }
    }
}

// --loop -: the input it stands for has no loop, the others keep theirs.
TEST(PackTest, ALoopOfNothingLeavesThatInputWithoutALoop) {
    WavFile w("tone.wav", Wav8(16000, 1, Bytes(100, 3)));
    pcmbank::PackOptions o;
    o.inputs = {w.path(), w.path(), w.path()};
    o.output = OutputPath("three.pzi");
    // The leading empty value holds the first input's place so that the loop falls on the second;
    // leaving it out would move the loop to the first. All three inputs are the same file, so only
    // the list can cause a difference between the entries.
    o.loops = {std::nullopt, pcmbank::Loop{10, 90}, std::nullopt};
    std::string error;
    ASSERT_TRUE(pcmbank::Pack(o, error)) << error;
    PcmEngine engine;
    ASSERT_EQ(engine.LoadBank(o.output.c_str(), 0), BankLoaded);
    const PcmBank& bank = engine.Bank(0);
    const uint32_t loops[3][2] = {{tools::kNoLoop, tools::kNoLoop}, {10, 90}, {tools::kNoLoop, tools::kNoLoop}};
    for (size_t i = 0; i < 3; ++i) {
        const uint32_t loopStart = bank.entries[i].loopStart;  // packed fields, read by value
        const uint32_t loopEnd = bank.entries[i].loopEnd;
        EXPECT_EQ(loopStart, loops[i][0]) << i;
        EXPECT_EQ(loopEnd, loops[i][1]) << i;
    }
}

// An output that is one of the inputs, or named for the other format, is
// refused by every command before anything is written.
TEST(BadInputTest, OutputsThatWouldDestroyAnInputOrReadBackWrong) {
    WavFile w("in.wav", Wav8(16000, 1, Bytes(100, 5)));
    // Built again from the same seed, so it equals what was written to the file and does not
    // depend on reading that file.
    const std::vector<uint8_t> original = Wav8(16000, 1, Bytes(100, 5));
    const std::string dir = std::filesystem::path(w.path()).parent_path().string();
    // Names the same file through a redundant "./", so comparing the two paths as plain text would
    // not find the clash.
    const std::string sameSpelledOtherwise = dir + "/./in.wav";
    struct Case { const char* name; std::function<bool(std::string&)> command; const char* message; };
    // The input is a WAV file even where the command expects a bank. The expected message concerns
    // the output, so the output has to be checked before the input's content is judged. The
    // upper-case .PVI row requires the extension to be matched without regard to case, and the row
    // with no extension counts as PZI.
    const Case cases[] = {
        {"pack over its input",
         [&](std::string& e) { return pcmbank::Pack({{w.path()}, sameSpelledOtherwise, {}, {}}, e); },
         "would be written over"},
        {"encode over its input", [&](std::string& e) { return pcmbank::Encode({w.path()}, sameSpelledOtherwise, e); },
         "would be written over"},
        {"render over its bank",
         [&](std::string& e) {
             pcmbank::RenderOptions r;
             r.bank = w.path();
             r.output = sameSpelledOtherwise;
             return pcmbank::Render(r, e);
         },
         "would be written over"},
        {"pack to a PVI name", [&](std::string& e) { return pcmbank::Pack({{w.path()}, dir + "/x.pvi", {}, {}}, e); },
         "would be read as PVI"},
        {"topzi to a PVI name", [&](std::string& e) { return pcmbank::ToPzi(w.path(), dir + "/x.PVI", e); },
         "would be read as PVI"},
        {"encode to a PZI name", [&](std::string& e) { return pcmbank::Encode({w.path()}, dir + "/x", e); },
         "would be read as PZI"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(c.command(error)) << c.name;
        EXPECT_TRUE(Contains(error, c.message)) << c.name << ": " << error;
        std::vector<uint8_t> after;
        ASSERT_TRUE(tools::ReadFileBytes(w.path(), after, error));
        EXPECT_EQ(after, original) << c.name;
        // With the input as the only file in its directory, neither a partial output nor a
        // temporary file can have been left beside it.
        EXPECT_EQ(DirectoryListing(w.path()), std::vector<std::string>{"in.wav"}) << c.name;
    }
}

TEST(RenderTest, FollowsTheEntrysLoopPitchAndLength) {
    WavFile w("tone.wav", Wav8(16000, 1, Bytes(1000, 9)));
    pcmbank::PackOptions o;
    o.inputs = {w.path(), w.path()};
    o.output = OutputPath("tone.pzi");
    // Only the first input gets this loop, so entry 0 loops and entry 1 plays the same bytes once.
    // The rows below choose between the two behaviours by sample number.
    o.loops = {pcmbank::Loop{100, 300}};
    std::string error;
    ASSERT_TRUE(pcmbank::Pack(o, error)) << error;

    struct Case { const char* name; int32_t sample; std::optional<int32_t> note; std::optional<uint32_t> frequency;
                  bool interpolation; std::optional<double> seconds; size_t frames; };
    // The 1000 bytes play one per frame at 16000 Hz, and pitch scales that: an octave up halves
    // the frames to 500, and frequency 0x4000, half of 0x8000, doubles them to 2000. A looping
    // entry has no end of its own, so time sets its length: 10 s × 16000 = 160000 frames, or 0.5 s
    // for 8000. For an entry without a loop, the time is only an upper limit: 3 s would be 48000
    // frames, but the sound ends at 1000.
    const Case cases[] = {
        {"plain, one frame per byte", 1, std::nullopt, std::nullopt, false, std::nullopt, 1000},
        {"interpolated, one frame fewer", 1, std::nullopt, std::nullopt, true, std::nullopt, 999},
        {"an octave up (note 60)", 1, 60, std::nullopt, false, std::nullopt, 500},
        {"an octave down (frequency 4000)", 1, std::nullopt, 0x4000, false, std::nullopt, 2000},
        {"looping, ten seconds unless told", 0, std::nullopt, std::nullopt, false, std::nullopt, 160000},
        {"looping, for a given time", 0, std::nullopt, std::nullopt, false, 0.5, 8000},
        {"a time longer than the entry", 1, std::nullopt, std::nullopt, false, 3.0, 1000},
    };
    for (const Case& c : cases) {
        pcmbank::RenderOptions r;
        r.bank = o.output;
        r.sample = c.sample;
        r.note = c.note;
        r.frequency = c.frequency;
        r.interpolation = c.interpolation;
        r.seconds = c.seconds;
        r.rate = 16000;
        EXPECT_EQ(Frames(Render(r)).size(), c.frames) << c.name;
    }

    // The loop plays bytes 0..299, then 100..299 over and over, as the engine
    // does when the drivers key the same entry on with its loop points.
    PcmEngine engine;
    ASSERT_EQ(engine.LoadBank(o.output.c_str(), 0), BankLoaded);
    engine.SetMixRate(16000, false);
    engine.SetLoop(0, 100, 300);
    // 0x8000 gives one byte per frame at this mix rate, the pitch the render uses when neither a
    // note nor a frequency is given.
    engine.SetFrequency(0, 0x8000);
    engine.KeyOn(0, 0, 0);
    // 900 frames cover the first 300 bytes and then three full passes of the 200-byte loop (300 +
    // 3 × 200), so a wrong jump back at the loop's end would show more than once.
    std::vector<MixFrame32> expected(900, MixFrame32{0, 0});
    engine.Mix(expected.data(), 900);
    pcmbank::RenderOptions r;
    r.bank = o.output;
    r.rate = 16000;
    // The length can only be given in seconds, so it is derived from the frame count; the size
    // check that follows confirms it comes back as exactly 900 frames.
    r.seconds = 900.0 / 16000;
    const std::vector<MixFrame32> got = Frames(Render(r));
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i].left, expected[i].left) << i;
}

// encode from WAV files: what the engine loads stays within the encoder's
// stated error of the source, also when the source is stereo at another rate
// (mixed down and resampled to 16000 Hz first).
TEST(EncodeTest, TheLoadedBankStaysNearTheSource) {
    const std::vector<int16_t> sweep = SineSweep(16000, 16000, 20, 7000, 29000);
    std::vector<int16_t> stereo;
    // Pushing each value twice makes both channels equal, so mixing down gives the sweep back
    // unchanged and leaves only the resampling to account for.
    for (const int16_t s : SineSweep(8000, 8000, 50, 3000, 20000)) {
        stereo.push_back(s);
        stereo.push_back(s);
    }
    WavFile mono("mono.wav", tools::BuildWav16(16000, 1, sweep));
    WavFile two("stereo.wav", tools::BuildWav16(8000, 2, stereo));
    const std::string pvi = OutputPath("near.pvi");
    std::string error;
    ASSERT_TRUE(pcmbank::Encode({mono.path(), two.path()}, pvi, error)) << error;
    PcmEngine engine;
    ASSERT_EQ(engine.LoadBank(pvi.c_str(), 0), BankLoaded);
    const PcmBank& bank = engine.Bank(0);
    const uint8_t* data = bank.sampleData.get();
    // Entry 0 starts at the first decoded byte. Its 16000 samples are exactly 250 units of 64, so
    // no padding takes part in the comparison.
    EXPECT_GE(SnrDb(sweep, std::vector<uint8_t>(data, data + sweep.size())), 23.5);
    // The 8000 Hz sweep comes back at twice the samples.
    const std::vector<int16_t> upsampled = tools::Resample(tools::MixDownToMono([&] {
        tools::WavAudio a;
        a.channels = 2;
        a.rate = 8000;
        a.samples = stereo;
        return a;
    }()), 8000, 16000);
    const uint32_t start = bank.entries[1].start;
    const uint32_t length = bank.entries[1].length;
    ASSERT_EQ(upsampled.size(), 16000u);
    // Guards the range read below. An entry may be longer than its source because it is padded to
    // whole units, but a shorter one would make the comparison run into bytes that do not belong
    // to it.
    ASSERT_GE(length, upsampled.size());
    EXPECT_GE(SnrDb(upsampled, std::vector<uint8_t>(data + start, data + start + upsampled.size())), 23.5);
}

// topzi of an encoded bank: the same entries and samples, so the engine plays
// the same frames from either file.
TEST(ToPziTest, RendersTheSameFramesAsThePvi) {
    WavFile sweep("sweep.wav", tools::BuildWav16(16000, 1, SineSweep(5000, 16000, 100, 5000, 25000)));
    // 3000 interleaved values are 1500 stereo frames. Being stereo at 32000 Hz, this input goes
    // through mix-down and resampling as well as encoding, while the sweep is already mono at
    // 16000 Hz.
    WavFile noise("noise.wav", tools::BuildWav16(32000, 2, WhiteNoise(3000, 9000)));
    const std::string pvi = OutputPath("enc.pvi");
    const std::string pzi = OutputPath("enc.pzi");
    std::string error;
    ASSERT_TRUE(pcmbank::Encode({sweep.path(), noise.path()}, pvi, error)) << error;
    ASSERT_TRUE(pcmbank::ToPzi(pvi, pzi, error)) << error;

    // Two engines, so that both banks can be loaded in the same slot number and compared side by
    // side.
    PcmEngine a;
    PcmEngine b;
    ASSERT_EQ(a.LoadBank(pvi.c_str(), 0), BankLoaded);
    ASSERT_EQ(b.LoadBank(pzi.c_str(), 0), BankLoaded);
    // Compares the entry tables whole, unused entries included, so a stray value in an entry that
    // was never filled would also count as a difference.
    EXPECT_EQ(std::memcmp(a.Bank(0).entries, b.Bank(0).entries, sizeof a.Bank(0).entries), 0);
    EXPECT_EQ(+a.Bank(0).entries[1].length, 768u);  // 1500 frames at 32000 Hz: 750 at 16000, in whole units
    // Fatal, because the memcmp below reads this many bytes from both banks and would run past the
    // end of the smaller one.
    ASSERT_EQ(a.Bank(0).dataSize, b.Bank(0).dataSize);
    EXPECT_EQ(std::memcmp(a.Bank(0).sampleData.get(), b.Bank(0).sampleData.get(), a.Bank(0).dataSize), 0);

    for (int32_t sample : {0, 1}) {
        pcmbank::RenderOptions r;
        r.sample = sample;
        r.note = 55;
        r.interpolation = true;
        r.volume = 12;
        r.bank = pvi;
        const std::vector<MixFrame32> fromPvi = Frames(Render(r));
        r.bank = pzi;
        const std::vector<MixFrame32> fromPzi = Frames(Render(r));
        // Two empty renders would compare equal, so the test first makes sure there is something
        // to compare.
        ASSERT_FALSE(fromPvi.empty());
        // The sizes are compared first because std::equal with three iterators assumes the second
        // range is at least as long as the first; the && stops before it when they differ.
        EXPECT_TRUE(fromPvi.size() == fromPzi.size() &&
                    std::equal(fromPvi.begin(), fromPvi.end(), fromPzi.begin(),
                               [](const MixFrame32& x, const MixFrame32& y) { return x.left == y.left && x.right == y.right; }))
            << sample;
    }
}

// Every failing command: one line, nothing written, and an output file that
// was there before is left as it was.
TEST(BadInputTest, OneLineAndNoOutput) {
    WavFile good("good.wav", Wav8(16000, 1, Bytes(100, 4)));
    WavFile notWav("notwav.wav", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'a', 'v', 'e', 's', '!'});
    std::vector<uint8_t> floatBytes = tools::BuildWav16(8000, 1, {1, 2});
    // Byte 20 is the low byte of the format tag in a standard WAV header, and 3 means floating
    // point. The rest of the file stays as valid as before, so only the format can be refused.
    floatBytes[20] = 3;
    WavFile floats("float.wav", floatBytes);
    WavFile empty("empty.wav", Wav8(8000, 1, {}));
    // 96000 is more than 65535, the largest rate a 16-bit field can hold.
    WavFile fast("fast.wav", Wav8(96000, 1, {1, 2, 3}));
    // One sample more than 65536 address units hold.
    WavFile huge("huge.wav", Wav8(16000, 1, std::vector<uint8_t>(65536 * 64 + 1, 128)));
    // Only entry 0 has data. Entry 1 is in range but empty, and 128 is the first number beyond the
    // 128 entries, so the render rows get different errors from this one bank.
    std::vector<uint8_t> pzi = tools::BuildPzi({{1, 2, 3}});
    TempFile bank("bank.pzi", pzi);
    const std::string missing = TempDirectory() + "/missing.wav";

    using Command = std::function<bool(const std::string& out, std::string& error)>;
    // Builds a command to be run later by the loop. The inputs and loops are captured by value
    // because the arguments are gone by the time it runs.
    const auto pack = [](std::vector<std::string> in, std::vector<std::optional<pcmbank::Loop>> loops = {}) -> Command {
        return [in, loops](const std::string& out, std::string& error) {
            pcmbank::PackOptions o;
            o.inputs = in;
            o.output = out;
            o.loops = loops;
            return pcmbank::Pack(o, error);
        };
    };
    const auto encode = [](std::vector<std::string> in) -> Command {
        return [in](const std::string& out, std::string& error) { return pcmbank::Encode(in, out, error); };
    };
    // The bank is captured by reference, which is sound because it is declared before the table
    // and outlives it. Its path is read when the command runs.
    const auto render = [&bank](int32_t sample, std::optional<int32_t> note = std::nullopt) -> Command {
        return [&bank, sample, note](const std::string& out, std::string& error) {
            pcmbank::RenderOptions r;
            r.bank = bank.path();
            r.sample = sample;
            r.note = note;
            r.output = out;
            return pcmbank::Render(r, error);
        };
    };
    struct Case { const char* name; Command command; const char* message; };
    const Case cases[] = {
        {"pack: missing WAV", pack({good.path(), missing}), "cannot open"},
        {"pack: not a WAV", pack({notWav.path()}), "not a WAV file"},
        {"pack: not PCM", pack({floats.path()}), "not 8- or 16-bit integer PCM"},
        {"pack: empty WAV", pack({empty.path()}), "no samples"},
        {"pack: too many entries", pack(std::vector<std::string>(129, good.path())), "too many samples: 129"},
        {"pack: rate beyond 16 bits", pack({fast.path()}), "rate 96000 Hz does not fit a PZI entry"},
        {"pack: more loops than inputs", pack({good.path()}, {pcmbank::Loop{0, 1}, pcmbank::Loop{0, 1}}), "2 loops for 1 inputs"},
        {"pack: loop past the sample", pack({good.path()}, {pcmbank::Loop{0, 101}}), "loop 0:101 does not lie within its 100"},
        {"pack: empty loop", pack({good.path()}, {pcmbank::Loop{50, 50}}), "loop 50:50"},
        {"encode: missing WAV", encode({missing}), "cannot open"},
        {"encode: not PCM", encode({floats.path()}), "not 8- or 16-bit integer PCM"},
        {"encode: too many entries", encode(std::vector<std::string>(129, good.path())), "too many samples: 129"},
        {"encode: sample too long", encode({huge.path()}), "too long for a PVI bank"},
        {"render: sample out of range", render(128), "sample 128 is out of range"},
        {"render: empty entry", render(1), "entry 1 is empty"},
        {"render: note out of range", render(0, 96), "note 96 is out of range"},
        {"topzi: not a PVI bank",
         [&bank](const std::string& out, std::string& error) { return pcmbank::ToPzi(bank.path(), out, error); },
         "not a PVI bank"},
    };
    for (const Case& c : cases) {
        // Named as each command's output must be, so that only the fault of
        // the row stops it.
        const std::string command = std::string(c.name).substr(0, std::string(c.name).find(':'));
        // The part of the row's name before the colon picks the extension, so it is more than a
        // label: a new encode or render row must begin with that word, or its output gets a .pzi
        // name and the command may be refused for that instead of its own fault.
        const std::string out =
            OutputPath(command == "encode" ? "out.pvi" : command == "render" ? "out.wav" : "out.pzi");
        std::string error;
        // Plants a known file first, so the checks below can tell a command that left the output
        // alone from one that truncated, replaced or deleted it.
        ASSERT_TRUE(tools::WriteFileAtomically(out, {'o', 'l', 'd'}, error));
        // The same string is used for the setup and the command, so it is cleared to make sure
        // that the message checked comes from the command.
        error.clear();
        EXPECT_FALSE(c.command(out, error)) << c.name;
        EXPECT_TRUE(Contains(error, c.message)) << c.name << ": " << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        std::vector<uint8_t> after;
        ASSERT_TRUE(tools::ReadFileBytes(out, after, error));
        EXPECT_EQ(after, (std::vector<uint8_t>{'o', 'l', 'd'})) << c.name;
        // Only the planted file may be in the directory, so a temporary file left behind by a
        // failed write would be caught too.
        EXPECT_EQ(DirectoryListing(out), std::vector<std::string>{std::filesystem::path(out).filename().string()})
            << c.name;
    }
}

TEST(BadInputTest, UnwritableOutputCreatesNothing) {
    WavFile good("good.wav", Wav8(16000, 1, Bytes(100, 4)));
    // The input is good and the name has the right extension, so the missing directory is the only
    // thing that can stop the command.
    const std::string out = TempDirectory() + "/no such directory/out.pzi";
    pcmbank::PackOptions o;
    o.inputs = {good.path()};
    o.output = out;
    std::string error;
    EXPECT_FALSE(pcmbank::Pack(o, error));
    EXPECT_TRUE(Contains(error, "cannot write")) << error;
    // The missing parent directory must not be created as a side effect of trying to write.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(out).parent_path()));
}

TEST(LoopTest, ParsesStartColonEnd) {
    struct Case { const char* text; bool ok; bool loops; uint32_t start; uint32_t end; };
    // Parsing checks the form only: 4294967295:1 is accepted although it ends before it starts,
    // since whether a loop fits its sample is for Pack to decide. Each number must be plain
    // decimal within 32 bits, so 4294967296, one more than the largest, is refused, as are a sign
    // and a hex prefix. A lone dash succeeds but yields no loop, which is why success and having a
    // loop are separate columns.
    const Case cases[] = {
        {"0:100", true, true, 0, 100},   {"4294967295:1", true, true, 4294967295u, 1}, {"10", false, false, 0, 0},
        {":5", false, false, 0, 0},      {"5:", false, false, 0, 0},   {"-1:5", false, false, 0, 0},
        {"1:4294967296", false, false, 0, 0}, {"1:2:3", false, false, 0, 0}, {"0x10:20", false, false, 0, 0},
        {"-", true, false, 0, 0},        {"--", false, false, 0, 0},
    };
    for (const Case& c : cases) {
        // Starts empty for each row, so the check below also shows that a refused text leaves no
        // half-parsed loop behind.
        std::optional<pcmbank::Loop> loop;
        std::string error;
        EXPECT_EQ(pcmbank::ParseLoop(c.text, loop, error), c.ok) << c.text;
        EXPECT_EQ(loop.has_value(), c.loops) << c.text;
        if (loop) {
            EXPECT_EQ(loop->start, c.start);
            EXPECT_EQ(loop->end, c.end);
        }
    }
}

}  // namespace
}  // namespace winfmp::test
