// RIFF WAVE files of integer PCM: the one reader and writer of the user
// programs. The reader takes 8- and 16-bit PCM with any number of channels
// (the plain and the extensible format tag); the writer writes 16-bit PCM.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/files.h"

namespace winfmp::tools {

struct WavAudio {
    int32_t rate = 0;           // frames per second
    int32_t channels = 0;
    int32_t bitsPerSample = 0;  // as stored in the file: 8 or 16
    // Interleaved samples, signed 16-bit: 8-bit bytes b become (b - 128) * 256,
    // so that 8-bit sources keep their exact values in the top byte.
    std::vector<int16_t> samples;

    size_t Frames() const { return channels > 0 ? samples.size() / static_cast<size_t>(channels) : 0; }
};

// Parses a WAV image; false with a one-line reason ("not a WAV file", "not
// integer PCM", "no samples", ...) in error. A data chunk that claims more
// bytes than the file holds is damage, unless it claims 0xFFFFFFFF: the mark
// of a writer that streamed the file and could not go back to its header
// (as WavWriter does on a pipe); those data run to the end of the file.
bool ParseWav(const uint8_t* data, size_t size, WavAudio& audio, std::string& error);
bool ReadWav(const std::string& path, WavAudio& audio, std::string& error);

// The 44-byte header of a 16-bit PCM file of the given frames.
std::vector<uint8_t> WavHeader16(int32_t rate, int32_t channels, uint32_t frames);
// A whole 16-bit PCM file; samples interleaved.
std::vector<uint8_t> BuildWav16(int32_t rate, int32_t channels, const std::vector<int16_t>& samples);

// Streams a 16-bit PCM file of any length into an OutputFile; the header's
// sizes are written by Commit. Dropped without Commit, nothing is left. To
// standard output ("-") the header says 0xFFFFFFFF for the sizes, and they
// are put right at the end only when the output can seek (a file, not a
// pipe).
class WavWriter {
public:
    bool Open(const std::string& path, int32_t rate, int32_t channels, std::string& error);
    bool Append(const int16_t* samples, size_t count);  // count samples, interleaved
    bool Commit(std::string& error);
    // The header's sizes written, for a commit together with other files
    // (CommitAll over Output()); false with error set and nothing left.
    bool Complete(std::string& error);
    OutputFile& Output() { return file_; }
    void Discard() { file_.Discard(); }
    uint64_t FramesWritten() const { return channels_ > 0 ? samplesWritten_ / static_cast<uint64_t>(channels_) : 0; }

private:
    OutputFile file_;
    std::string path_;
    int32_t rate_ = 0;
    int32_t channels_ = 0;
    uint64_t samplesWritten_ = 0;
    std::vector<uint8_t> scratch_;
};

}  // namespace winfmp::tools
