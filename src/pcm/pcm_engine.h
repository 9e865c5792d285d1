// The eight-channel PCM engine: two sample banks, eight channels, the volume
// table and the mixer. It has no lock and no timing of its own; its owner calls
// it under its own lock (channel commands, Mix, LoadBank).
#pragma once

#include <cstdint>

#include "pcm/pcm_bank.h"
#include "pcm/pcm_channel.h"
#include "pcm/pcm_control.h"

namespace winfmp::platform {
class BinaryFile;
}

namespace winfmp {

// Whether LoadBank reads the file at path as PZI (else as PVI): the text
// after the last '.' of the whole path chooses, no dot at all means PZI. Only
// the name decides, never the contents.
bool PathSelectsPzi(const char* path);

struct MixFrame32 {
    int32_t left;
    int32_t right;
};
static_assert(sizeof(MixFrame32) == 8);

enum BankLoadResult : int32_t {
    BankLoaded = 0,
    BankFileMissing = 1,
    BankBadFormat = 2,
    BankAlreadyLoaded = 3,
    BankOutOfMemory = 99,
};

inline constexpr int32_t kVolumeLevels = 16;

// While every volume-table value lies strictly within this bound (as with the
// level offset 0 the engine uses), the four-frame interpolating loop is
// exact; beyond it Mix keeps to the one-frame loops.
inline constexpr int32_t kVectorTableLimit = 1 << 23;

// A channel's volume-table row with its pan gains applied, for the pans that
// scale both sides; Mix rebuilds it when the channel's volume or pan changed.
struct PannedRow {
    int32_t volume = -1;
    int32_t pan = -1;
    MixFrame32 values[256] = {};
};

class PcmEngine final : public PcmControl {
public:
    PcmEngine();
    ~PcmEngine() = default;
    PcmEngine(const PcmEngine&) = delete;
    PcmEngine& operator=(const PcmEngine&) = delete;

    // Channel commands. A channel outside 0..7 returns false and changes nothing.
    bool KeyOn(int32_t channel, int32_t bank, int32_t sample) override;
    bool KeyOff(int32_t channel) override;
    bool SetVolume(int32_t channel, int32_t volume) override;
    bool SetPan(int32_t channel, int32_t pan) override;
    bool SetFrequency(int32_t channel, int32_t frequency) override;
    bool SetLoop(int32_t channel, uint32_t loopStart, uint32_t loopEnd) override;
    bool SetSourceRate(int32_t channel, int32_t rate) override;

    bool SetMixRate(int32_t rate, bool interpolate);
    void ResetChannels();
    bool ResetEngine(int32_t rate, bool interpolate);

    void ReleaseBank(int32_t bank);
    // path: NUL-terminated, in the system's code page, passed to the file API unchanged.
    BankLoadResult LoadBank(const char* path, int32_t bank);

    // Adds every playing channel into frames[0..count); the caller zeroes them.
    void Mix(MixFrame32* frames, int32_t count);

    // Bit n set: Mix moves channel n on exactly as if it were heard (position,
    // loops, stopping at its end) but adds nothing. A rendering setting of the
    // owner's, like interpolation: no reset touches it.
    void SetChannelMask(uint8_t mask) { channelMask_ = mask; }
    uint8_t ChannelMask() const { return channelMask_; }

    void BuildVolumeTables(int32_t levelOffset);

    // Whether the processor runs the four-frame interpolating loop (it needs
    // SSE2 on x86), which Mix uses to interpolate four frames per trip; asked
    // once, at construction. UseFourFrameLoop(false) takes the one-frame loops instead,
    // for tests and benchmarks: both give the same frames.
    static bool ProcessorRunsFourFrameLoop();
    void UseFourFrameLoop(bool use) { fourFrameLoop_ = use && ProcessorRunsFourFrameLoop(); }

    // Read access.
    const PcmBank& Bank(int32_t bank) const { return banks_[bank]; }
    const PcmChannel& Channel(int32_t channel) const { return channels_[channel]; }
    int32_t MixRate() const { return mixRate_; }
    bool Interpolate() const { return interpolate_; }
    int32_t LevelScale() const { return levelScale_; }
    int32_t MasterLevel() const { return masterLevel_; }
    int32_t VolumeTable(int32_t volume, int32_t byte) const { return volumeTable_[volume][byte]; }

private:
    static bool ValidChannel(int32_t channel) { return channel >= 0 && channel < kChannelCount; }
    static bool ValidBank(int32_t bank) { return bank >= 0 && bank < kBankCount; }
    void AdvanceSilently(PcmChannel& ch, int32_t count);
    BankLoadResult LoadPzi(const char* path, platform::BinaryFile& file, PcmBank& target, int32_t bank);
    BankLoadResult LoadPvi(const char* path, platform::BinaryFile& file, PcmBank& target, int32_t bank);

    bool interpolate_ = false;
    int32_t levelScale_ = 4096;
    PcmChannel channels_[kChannelCount];
    int32_t masterLevel_ = 12;
    int32_t mixRate_ = 44100;
    int32_t volumeTable_[kVolumeLevels][256] = {};
    bool fourFrameLoop_ = ProcessorRunsFourFrameLoop();
    bool vectorTable_ = false;  // see kVectorTableLimit
    uint8_t channelMask_ = 0;   // see SetChannelMask
    PannedRow pannedRows_[kChannelCount];
    PcmBank banks_[kBankCount];
};

}  // namespace winfmp
