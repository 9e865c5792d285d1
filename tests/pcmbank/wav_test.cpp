// The toolkit's WAV reader and writer, and the conversions that turn WAV audio
// into one entry's mono samples.
#include <gtest/gtest.h>

#include <cstring>

#include "common/sample_convert.h"
#include "common/wav.h"
#include "pcmbank_test_util.h"

namespace winfmp::test {
namespace {

using tools::BuildWav16;
using tools::ParseWav;
using tools::WavAudio;

// Failure is folded into the returned value: channels becomes -1, a count no readable file has, so
// a test can check one field for both outcomes. The reason stays in error for the caller to match
// or print.
WavAudio Parse(const std::vector<uint8_t>& bytes, std::string& error) {
    WavAudio audio;
    if (!ParseWav(bytes.data(), bytes.size(), audio, error)) audio.channels = -1;
    return audio;
}

// The eight samples include both 16-bit extremes, so a sign or byte-order slip shows up. The same
// list is read as 8 mono frames and then as 4 stereo frames. The channel count is asserted first
// because a failed parse returns -1 there, and the later checks would then only add noise.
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
    // Eight-bit WAV samples are unsigned around 128, so each widens to (b - 128) * 256: 0 gives
    // -32768, 128 gives 0, 255 gives 127 * 256 = 32512 and 1 gives -127 * 256 = -32512. Full scale
    // upwards is therefore 32512, not 32767.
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
    // Append counts samples, not frames: 2 and then 4 make up the six values, which are three
    // stereo frames. The uneven split checks that a later call continues where the earlier one
    // ended.
    ASSERT_TRUE(writer.Append(samples.data(), 2));
    ASSERT_TRUE(writer.Append(samples.data() + 2, 4));
    ASSERT_TRUE(writer.Commit(error)) << error;
    WavAudio audio;
    ASSERT_TRUE(tools::ReadWav(path, audio, error)) << error;
    EXPECT_EQ(audio.samples, samples);
    // After the commit the directory holds the finished file alone, so no temporary file stays
    // beside it.
    EXPECT_EQ(DirectoryListing(path), std::vector<std::string>{"stream.wav"});
}

TEST(WavTest, RefusesWhatIsNotIntegerPcmWithSamples) {
    // The bad files are made by patching a good one in its 44-byte header: the format tag is at
    // offset 20, the bits per sample at 34 and the format chunk's name at 12. Both numbers are
    // little-endian and small, so changing the low byte is enough.
    std::vector<uint8_t> floats = BuildWav16(8000, 1, {1, 2});
    floats[20] = 3;  // IEEE float
    std::vector<uint8_t> wide = BuildWav16(8000, 1, {1, 2, 3});
    wide[34] = 24;  // 24 bits
    std::vector<uint8_t> noFormat = BuildWav16(8000, 1, {1});
    noFormat[12] = 'x';  // the format chunk renamed
    struct Case { const char* name; std::vector<uint8_t> bytes; const char* message; };
    // In the last case a two-channel file holds one 16-bit sample: 2 bytes of data where a frame
    // takes 4, which counts as no samples at all.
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

// A data chunk cut short by the end of the file is damage, not a silently
// shorter sample; only the size a streaming writer leaves (all ones) means
// "to the end of the file".
TEST(WavTest, DataChunkLongerThanTheFileIsDamageUnlessItsSizeIsUnknown) {
    std::vector<uint8_t> longer = BuildWav16(8000, 1, {1, 2, 3});
    // Offset 40 is the low byte of the data size. Three samples make it 6 with the upper bytes
    // zero, so 0xFF turns it into 255. With the byte appended next, 7 bytes really follow, the two
    // numbers the message must name.
    longer[40] = 0xFF;  // claims 255 bytes
    longer.push_back(0x55);
    std::vector<uint8_t> streamed = BuildWav16(8000, 1, {1, 2, 3});
    std::memset(&streamed[40], 0xFF, 4);
    std::memset(&streamed[4], 0xFF, 4);
    // The data then runs to 7 bytes, which is three whole samples and an odd byte that the reader
    // must drop.
    streamed.push_back(0x55);  // half a sample more
    std::string error;
    EXPECT_EQ(Parse(longer, error).channels, -1);
    EXPECT_NE(error.find("the data chunk claims 255 bytes and the file ends after 7"), std::string::npos) << error;
    // Cleared so that a failure below prints the second parse's reason, not the first's.
    error.clear();
    EXPECT_EQ(Parse(streamed, error).samples, (std::vector<int16_t>{1, 2, 3})) << error;
}

// Chunk sizes near 4 GiB: the walk over the chunks must neither wrap (which
// loops for ever where size_t has 32 bits) nor read past the buffer.
TEST(WavTest, HugeChunkSizesEndTheWalk) {
    // The good data chunk comes before the oversized one, so the samples must still be returned
    // when the walk meets the bad size after them.
    const std::vector<uint8_t> valid = BuildWav16(8000, 1, {1, 2, 3});
    struct Case { const char* name; uint32_t size; };
    // With 32-bit arithmetic, 0xFFFFFFF8 plus the 8-byte chunk header is 0, so the position would
    // never advance; 0xFFFFFFF7 gets there through its pad byte. 0xFFFFFFFF padded wraps to 0 and
    // would step over the header alone. 0x7FFFFFFF padded is 0x80000000, negative as a signed
    // 32-bit number.
    const Case cases[] = {
        {"0xFFFFFFF8", 0xFFFFFFF8u}, {"0xFFFFFFF7 (odd: padded)", 0xFFFFFFF7u}, {"0xFFFFFFFF", 0xFFFFFFFFu},
        {"0x7FFFFFFF", 0x7FFFFFFFu},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = valid;
        const uint8_t chunk[8] = {'j', 'u', 'n', 'k', static_cast<uint8_t>(c.size), static_cast<uint8_t>(c.size >> 8),
                                  static_cast<uint8_t>(c.size >> 16), static_cast<uint8_t>(c.size >> 24)};
        bytes.insert(bytes.end(), chunk, chunk + 8);
        bytes.insert(bytes.end(), 8, 0);
        std::string error;
        EXPECT_EQ(Parse(bytes, error).samples, (std::vector<int16_t>{1, 2, 3})) << c.name << ": " << error;
    }
}

// The extensible form is PCM only when its whole sub-format identifier is
// PCM's, not when the identifier merely begins with PCM's tag.
TEST(WavTest, ExtensibleFormatNeedsTheWholePcmIdentifier) {
    // A mono 16-bit file of the samples 1, 2, 3 whose format chunk is the
    // extensible form, cut to formatBytes.
    const auto extensible = [](const std::vector<uint8_t>& subFormat, uint32_t formatBytes) {
        std::vector<uint8_t> format;
        const auto put = [](std::vector<uint8_t>& to, uint32_t v, int n) {
            for (int i = 0; i < n; ++i) to.push_back(static_cast<uint8_t>(v >> (8 * i)));
        };
        put(format, 0xFFFE, 2);
        put(format, 1, 2);         // channels
        put(format, 8000, 4);      // rate
        put(format, 16000, 4);     // bytes per second
        put(format, 2, 2);         // bytes per frame
        put(format, 16, 2);        // bits per sample
        // The 22 bytes are 2 of valid bits, 4 of channel mask and 16 of identifier; with the 18
        // before them the full chunk is 40 bytes.
        put(format, 22, 2);        // extra bytes
        put(format, 16, 2);        // valid bits
        put(format, 4, 4);         // channel mask: front centre
        for (const uint8_t b : subFormat) format.push_back(b);
        // At 24 bytes the chunk ends exactly where the identifier would begin, while the
        // extra-bytes field still claims 22.
        format.resize(formatBytes);
        std::vector<uint8_t> out;
        for (const char c : std::string("RIFF")) out.push_back(static_cast<uint8_t>(c));
        // The RIFF size counts what follows it: "WAVE" (4), the format chunk with its header, and
        // the data chunk's header with 6 bytes of samples. For a 40-byte format that is 66.
        put(out, 4 + 8 + formatBytes + 8 + 6, 4);
        for (const char c : std::string("WAVEfmt ")) out.push_back(static_cast<uint8_t>(c));
        put(out, formatBytes, 4);
        for (const uint8_t b : format) out.push_back(b);
        for (const char c : std::string("data")) out.push_back(static_cast<uint8_t>(c));
        put(out, 6, 4);
        for (const uint32_t v : {1u, 2u, 3u}) put(out, v, 2);
        return out;
    };
    // The first two bytes carry the format tag, 1 for PCM, and the other fourteen are the fixed
    // tail shared by tags wrapped this way.
    const std::vector<uint8_t> pcm = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                      0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    std::vector<uint8_t> otherVendor = pcm;
    // Only the last byte differs, so a reader comparing just the leading tag would accept it. The
    // tail no longer matches, so the error names the outer tag, 0xFFFE = 65534.
    otherVendor[15] = 0x72;
    std::vector<uint8_t> floats = pcm;
    // Here the tail is intact, so the error names the tag inside the identifier, 3.
    floats[0] = 0x03;
    struct Case { const char* name; std::vector<uint8_t> bytes; const char* message; };
    const Case cases[] = {
        {"PCM", extensible(pcm, 40), nullptr},
        {"PCM's tag, another identifier", extensible(otherVendor, 40), "not 8- or 16-bit integer PCM (format 65534"},
        {"float", extensible(floats, 40), "not 8- or 16-bit integer PCM (format 3"},
        {"identifier cut off", extensible(pcm, 24), "extensible format chunk too short"},
    };
    for (const Case& c : cases) {
        std::string error;
        const WavAudio audio = Parse(c.bytes, error);
        if (c.message == nullptr) {
            EXPECT_EQ(audio.samples, (std::vector<int16_t>{1, 2, 3})) << c.name << ": " << error;
        } else {
            EXPECT_EQ(audio.channels, -1) << c.name;
            EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
        }
    }
}

// Halves round up, towards positive infinity: 3 and 4 average 3.5 and give 4, while -3 and -4
// average -3.5 and give -3. With three channels 2/3 gives 1 and -2/3 gives -1. Two samples of
// 32767 sum to 65534, so the sum needs more than 16 bits.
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

// Output sample i is read at input position i * from / to, and there are ceil(n * to / from) of
// them. For {0, 300} from 1 to 3 the positions are 0, 1/3, 2/3, 1, 4/3 and 5/3; those past the
// last input sample repeat it. A single sample at 44100 to 16000 still yields one, since
// ceil(0.36) is 1.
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
    // One second in must be one second out: the division is exact here, so rounding up must not
    // add a 16001st sample.
    EXPECT_EQ(tools::Resample(std::vector<int16_t>(44100), 44100, 16000).size(), 16000u);
}

}  // namespace
}  // namespace winfmp::test
