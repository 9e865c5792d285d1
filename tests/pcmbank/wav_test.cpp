// The toolkit's WAV reader and writer, and the conversions that turn WAV audio
// into one entry's mono samples.
#include <gtest/gtest.h>

#include "common/sample_convert.h"
#include "common/wav.h"
#include "pcmbank_test_util.h"

namespace winfmp::test {
namespace {

using tools::BuildWav16;
using tools::ParseWav;
using tools::WavAudio;

WavAudio Parse(const std::vector<uint8_t>& bytes, std::string& error) {
    WavAudio audio;
    if (!ParseWav(bytes.data(), bytes.size(), audio, error)) audio.channels = -1;
    return audio;
}

TEST(WavTest, RoundTripsSixteenBitMonoAndStereo) {
    const std::vector<int16_t> samples = {0, 1, -1, 32767, -32768, 12345, -12345, 256};
    for (const int32_t channels : {1, 2}) {
        std::string error;
        const WavAudio audio = Parse(BuildWav16(22050, channels, samples), error);
        ASSERT_EQ(audio.channels, channels) << error;
        EXPECT_EQ(audio.rate, 22050);
        EXPECT_EQ(audio.bitsPerSample, 16);
        EXPECT_EQ(audio.samples, samples);
        EXPECT_EQ(audio.Frames(), samples.size() / static_cast<size_t>(channels));
    }
}

TEST(WavTest, ReadsEightBitMonoAndStereoWidened) {
    const std::vector<uint8_t> bytes = {0, 128, 255, 127, 129, 1};
    const std::vector<int16_t> widened = {-32768, 0, 32512, -256, 256, -32512};
    for (const uint16_t channels : {1, 2}) {
        std::string error;
        const WavAudio audio = Parse(Wav8(8000, channels, bytes), error);
        ASSERT_EQ(audio.channels, channels) << error;
        EXPECT_EQ(audio.bitsPerSample, 8);
        EXPECT_EQ(audio.rate, 8000);
        EXPECT_EQ(audio.samples, widened);
    }
}

TEST(WavTest, WriterStreamsWhatTheReaderReadsBack) {
    const std::string path = OutputPath("stream.wav");
    const std::vector<int16_t> samples = {5, -5, 7, -7, 9, -9};
    tools::WavWriter writer;
    std::string error;
    ASSERT_TRUE(writer.Open(path, 44100, 2, error)) << error;
    ASSERT_TRUE(writer.Append(samples.data(), 2));
    ASSERT_TRUE(writer.Append(samples.data() + 2, 4));
    ASSERT_TRUE(writer.Commit(error)) << error;
    WavAudio audio;
    ASSERT_TRUE(tools::ReadWav(path, audio, error)) << error;
    EXPECT_EQ(audio.samples, samples);
    EXPECT_EQ(DirectoryListing(path), std::vector<std::string>{"stream.wav"});
}

TEST(WavTest, RefusesWhatIsNotIntegerPcmWithSamples) {
    std::vector<uint8_t> floats = BuildWav16(8000, 1, {1, 2});
    floats[20] = 3;  // IEEE float
    std::vector<uint8_t> wide = BuildWav16(8000, 1, {1, 2, 3});
    wide[34] = 24;  // 24 bits
    std::vector<uint8_t> noFormat = BuildWav16(8000, 1, {1});
    noFormat[12] = 'x';  // the format chunk renamed
    struct Case { const char* name; std::vector<uint8_t> bytes; const char* message; };
    const Case cases[] = {
        {"empty file", {}, "not a WAV file"},
        {"not RIFF", {'R', 'I', 'F', 'X', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, "not a WAV file"},
        {"RIFF but not WAVE", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' '}, "not a WAV file"},
        {"float samples", floats, "not 8- or 16-bit integer PCM"},
        {"24-bit samples", wide, "not 8- or 16-bit integer PCM"},
        {"no format chunk", noFormat, "no format chunk"},
        {"empty data, 16-bit", BuildWav16(8000, 2, {}), "no samples"},
        {"empty data, 8-bit", Wav8(8000, 1, {}), "no samples"},
        {"less than one frame", BuildWav16(8000, 2, {7}), "no samples"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(Parse(c.bytes, error).channels, -1) << c.name;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
    }
}

TEST(WavTest, DataChunkLongerThanTheFileIsCutAtTheEnd) {
    std::vector<uint8_t> bytes = BuildWav16(8000, 1, {1, 2, 3});
    bytes[40] = 0xFF;  // claims far more bytes than follow
    bytes.push_back(0x55);  // half a sample more
    std::string error;
    const WavAudio audio = Parse(bytes, error);
    EXPECT_EQ(audio.samples, (std::vector<int16_t>{1, 2, 3})) << error;
}

TEST(MixDownTest, AveragesChannelsRoundingToNearest) {
    struct Case { int32_t channels; std::vector<int16_t> in; std::vector<int16_t> out; };
    const Case cases[] = {
        {1, {5, -7}, {5, -7}},
        {2, {1000, -1000, 3, 4, -3, -4, 32767, 32767, -32768, -32768}, {0, 4, -3, 32767, -32768}},
        {3, {1, 1, 0, -1, -1, 0, 2, 2, 2}, {1, -1, 2}},
    };
    for (const Case& c : cases) {
        WavAudio audio;
        audio.channels = c.channels;
        audio.rate = 8000;
        audio.samples = c.in;
        EXPECT_EQ(tools::MixDownToMono(audio), c.out) << c.channels;
    }
}

TEST(ResampleTest, LinearInterpolationAtExactPositions) {
    struct Case { std::vector<int16_t> in; int32_t from; int32_t to; std::vector<int16_t> out; };
    const Case cases[] = {
        {{0, 100, -100}, 8000, 8000, {0, 100, -100}},
        {{0, 100, -100}, 8000, 16000, {0, 50, 100, 0, -100, -100}},   // the last holds the end
        {{0, 10, 20, 30, 40}, 16000, 8000, {0, 20, 40}},               // ceil(5 / 2) samples
        {{0, 300}, 1, 3, {0, 100, 200, 300, 300, 300}},
        {{7}, 44100, 16000, {7}},
        {{-32768, 32767}, 2, 4, {-32768, 0, 32767, 32767}},            // halves round up
    };
    for (const Case& c : cases) EXPECT_EQ(tools::Resample(c.in, c.from, c.to), c.out) << c.from << "->" << c.to;
    EXPECT_EQ(tools::Resample(std::vector<int16_t>(44100), 44100, 16000).size(), 16000u);
}

}  // namespace
}  // namespace winfmp::test
