// The --trace file: what the selected extension driver plays on each PCM
// channel, one line for each host tick at which that changed. A TickListener
// registered through ExtensionInfo says where each tick falls; at each tick it
// copies the driver's channel records into a buffer reserved beforehand, so
// that nothing is allocated or written while the DLL renders. The lines are
// written between two getpcmdata calls.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "common/files.h"
#include <winfmp/winfmp.h>

namespace winfmp::player {

inline constexpr int32_t kPcmChannels = 8;

// "TARQ", "line markers" or "none".
std::string DriverName(int32_t kind);

// What one PCM channel plays. A channel that is not sounding reads as idle,
// whatever its record holds otherwise.
struct ChannelView {
    bool sounding = false;
    int32_t note = 0;       // note number: octave * 12 + semitone
    int32_t sample = 0;     // sample number in the bank
    int32_t volume = 0;     // 0-15
    int32_t pan = 0;        // as sent, 5 is the centre
    int32_t frequency = 0;  // 0x8000 plays the sample at its own rate

    bool operator==(const ChannelView&) const = default;
};
using ChannelViews = std::array<ChannelView, kPcmChannels>;

// Reads the channel records of the selected driver (and, for what those
// records leave to the host's part, the host's work area).
class ChannelReader {
public:
    ChannelReader() = default;
    ChannelReader(int32_t kind, const void* tarqWork, const void* lineMarkerWork, const uint8_t* hostWork)
        : kind_(kind), tarq_(tarqWork), line_(lineMarkerWork), host_(hostWork) {}

    // How many channels the driver plays: 7, 3, or 0 without a driver.
    int32_t Channels() const;
    void Read(ChannelViews& out) const;

private:
    int32_t kind_ = 0;
    const void* tarq_ = nullptr;
    const void* line_ = nullptr;
    const uint8_t* host_ = nullptr;
};

struct TickRecord {
    int64_t tick;   // 1 for the first tick after start, 0 for what start set
    int64_t frame;  // output frame in which the host ticked
    ChannelViews channels;
};

// Counted like a COM object. The player holds one reference and the object
// that it is registered with another, which it gives back when it goes;
// the listener is created on the heap and deletes itself at 0.
class TraceListener final : public TickListener {
public:
    TraceListener(const ChannelReader& reader, int32_t maxTicksPerBlock);

    int32_t WINFMP_STDCALL QueryInterface(const Guid* iid, void** out) override;
    uint32_t WINFMP_STDCALL AddRef() override;
    uint32_t WINFMP_STDCALL Release() override;
    int32_t WINFMP_STDCALL onrendered(int32_t flag, StereoFrame16* frames, int32_t count) override;

    // Before each getpcmdata call: where its buffer lies and which output
    // frame its first frame is.
    void BeginBlock(const StereoFrame16* buffer, int64_t firstFrame);
    // The state that start left, as tick 0.
    void RecordStart();
    // The ticks since the last Take; the buffer keeps its capacity.
    std::vector<TickRecord>& Records() { return records_; }
    int64_t Ticks() const { return ticks_; }

private:
    ~TraceListener() = default;
    void Record(int64_t frame);

    std::atomic<int32_t> refCount_{1};
    ChannelReader reader_;
    size_t capacity_;
    std::vector<TickRecord> records_;
    const StereoFrame16* buffer_ = nullptr;
    int64_t firstFrame_ = 0;
    int64_t ticks_ = 0;
};

// The trace file, written whole or not at all.
class TraceWriter {
public:
    bool Open(const std::string& path, const std::string& header, int32_t channels, std::string& error);
    // Writes a line for each record that differs from the one before it.
    bool Write(const std::vector<TickRecord>& records);
    bool Commit(std::string& error) { return file_.Commit(error); }
    tools::OutputFile& Output() { return file_; }
    int64_t Lines() const { return lines_; }

private:
    tools::OutputFile file_;
    int32_t channels_ = 0;
    ChannelViews last_{};
    int64_t lines_ = 0;
};

// Whether the first `channels` channels read alike: a record that changes
// none of them makes no trace line.
bool SameChannels(const ChannelViews& a, const ChannelViews& b, int32_t channels);

// One trace line (without its newline).
std::string FormatTraceLine(const TickRecord& record, int32_t channels);

}  // namespace winfmp::player
