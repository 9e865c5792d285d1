#include "pcm/pcm_engine.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace winfmp {

PcmEngine::PcmEngine() {
    mixRate_ = 44100;
    masterLevel_ = 12;
    BuildVolumeTables(0);
    interpolate_ = false;
    ResetChannels();
}

namespace {

// floor(sqrt(x)) exactly, for x below 2^63.
uint64_t IntegerSqrt(uint64_t x) {
    uint64_t r = static_cast<uint64_t>(std::sqrt(static_cast<double>(x)));
    while (r * r > x) --r;
    while ((r + 1) * (r + 1) <= x) ++r;
    return r;
}

// (b - 128) * 2^(j / 2) * levelScale / 98304, truncated toward zero, in
// integers: the exact value that the double-precision formula rounds to.
// Computing it exactly keeps the table the same wherever the engine runs
// (the x87 unit of 32-bit x86 keeps extra precision and would land a few
// whole-number products just below the integer).
int32_t VolumeEntry(int32_t n, int32_t j, int32_t levelScale, double gain) {
    if (n == 0) return 0;
    constexpr uint64_t kDivisor = 98304;  // 3 * 2^15
    const uint64_t magnitude = static_cast<uint64_t>(n < 0 ? -n : n) * static_cast<uint64_t>(levelScale)
                               << (j / 2);
    uint64_t q;
    if (j % 2 == 0) {
        q = magnitude / kDivisor;
    } else {
        // floor(m * sqrt 2 / d) = floor(isqrt(2 m^2) / d), after taking the
        // powers of two that m and d share out of both.
        int shift = 0;
        while (shift < 15 && ((magnitude >> shift) & 1) == 0) ++shift;
        const uint64_t m = magnitude >> shift;
        if (m > (uint64_t{1} << 31)) {
            // Beyond 64-bit squares; only level offsets far from 0 get here.
            return static_cast<int32_t>(n * gain);
        }
        q = IntegerSqrt(2 * m * m) / (kDivisor >> shift);
    }
    return static_cast<int32_t>(n < 0 ? -static_cast<int64_t>(q) : static_cast<int64_t>(q));
}

}  // namespace

// Volume table: row v maps a sample byte b to (b - 128) * 2^((v + masterLevel) / 2)
// * levelScale / 98304, truncated; each row is 3 dB above the one below it.
// levelOffset is in steps of 0.5 dB.
void PcmEngine::BuildVolumeTables(int32_t levelOffset) {
    levelScale_ = static_cast<int32_t>(std::pow(10.0, levelOffset * 0.025) * 4096.0);
    vectorTable_ = true;
    for (int32_t v = 0; v < kVolumeLevels; ++v) {
        const double gain =
            std::pow(2.0, (v + masterLevel_) * 0.5) * levelScale_ * (1.0 / 98304.0);
        for (int32_t b = 0; b < 256; ++b) {
            volumeTable_[v][b] = VolumeEntry(b - 128, v + masterLevel_, levelScale_, gain);
            if (volumeTable_[v][b] <= -kVectorTableLimit || volumeTable_[v][b] >= kVectorTableLimit) vectorTable_ = false;
        }
    }
}

void PcmEngine::ResetChannels() {
    for (PcmChannel& ch : channels_) ch = PcmChannel{};
}

bool PcmEngine::ResetEngine(int32_t rate, bool interpolate) {
    ReleaseBank(0);
    ReleaseBank(1);
    ResetChannels();
    return SetMixRate(rate, interpolate);
}

bool PcmEngine::SetMixRate(int32_t rate, bool interpolate) {
    mixRate_ = rate;
    interpolate_ = interpolate;
    return true;
}

// Bank numbers other than 0 and 1 are ignored.
void PcmEngine::ReleaseBank(int32_t bank) {
    if (!ValidBank(bank)) return;
    PcmBank& b = banks_[bank];
    // A channel must never read a bank whose data is gone: channels keyed on it
    // stop. Every caller in the system has already reset the channels.
    if (b.sampleData != nullptr) {
        for (PcmChannel& ch : channels_) {
            if (ch.bank == bank) ch.playing = 0;
        }
    }
    b.sampleData.reset();
    b.sampleCapacity = 0;
    b.dataSize = 0;
    std::memset(b.headerImage, 0, sizeof b.headerImage);
    std::memset(b.entries, 0, sizeof b.entries);
}

bool PcmEngine::KeyOn(int32_t channel, int32_t bank, int32_t sample) {
    if (!ValidChannel(channel)) return false;
    // A bank has 128 entries and there are two banks: other numbers are refused
    // like an empty bank, leaving the channel as it was.
    if (!ValidBank(bank) || sample < 0 || sample >= kSamplesPerBank) return false;
    const PcmBank& b = banks_[bank];
    if (!b.HasData()) return false;

    PcmChannel& ch = channels_[channel];
    const PcmSample& entry = b.entries[sample];
    // The entry is kept as the file gave it; the note plays only the part of it
    // that lies inside the bank's data, so no position can leave the data.
    const uint64_t dataSize = static_cast<uint32_t>(b.dataSize);
    const uint64_t start = entry.start < dataSize ? entry.start : dataSize;
    const uint64_t end = start + entry.length < dataSize ? start + entry.length : dataSize;
    const uint32_t length = static_cast<uint32_t>(end - start);

    ch.bank = bank;
    ch.fraction = 0;
    ch.position = static_cast<uint32_t>(start);
    ch.sampleStartPosition = static_cast<uint32_t>(start);
    ch.sampleEndPosition = static_cast<uint32_t>(end);
    if (ch.loopEnabled && length > 0) {
        // A loop start beyond the sample puts the loop on its last byte.
        ch.loopPosition = ch.position + (ch.loopStartOffset < length ? ch.loopStartOffset : length - 1);
        ch.endPosition = ch.position + (ch.loopEndOffset < length ? ch.loopEndOffset : length);
        ch.loopPositionValid = true;
    } else {
        ch.endPosition = ch.sampleEndPosition;
        ch.loopPositionValid = false;
    }
    if (length == 0) ch.loopPosition = ch.position;
    // An empty sample (length 0, or an entry wholly outside the data) has no
    // byte to play: the note is accepted and ends at once, without output.
    ch.playing = length > 0 ? 1 : 0;
    return true;
}

bool PcmEngine::KeyOff(int32_t channel) {
    if (!ValidChannel(channel)) return false;
    channels_[channel].playing = 0;
    return true;
}

bool PcmEngine::SetVolume(int32_t channel, int32_t volume) {
    if (!ValidChannel(channel)) return false;
    channels_[channel].volume = volume;
    return true;
}

bool PcmEngine::SetPan(int32_t channel, int32_t pan) {
    if (!ValidChannel(channel)) return false;
    channels_[channel].pan = pan;
    return true;
}

bool PcmEngine::SetSourceRate(int32_t channel, int32_t rate) {
    if (!ValidChannel(channel)) return false;
    channels_[channel].sourceRate = rate;
    return true;
}

bool PcmEngine::SetFrequency(int32_t channel, int32_t frequency) {
    if (!ValidChannel(channel)) return false;
    // Without a positive mix rate there is no step to compute: the step stays.
    if (mixRate_ <= 0) return true;
    // frequency x sourceRate always fits 64 bits (at most 2^62 in magnitude);
    // twice it does not when both are -2^31. That exact q lies far above the
    // largest step whatever the mix rate, so it is limited like any other.
    const int64_t product = static_cast<int64_t>(frequency) * channels_[channel].sourceRate;
    int64_t q = product > INT64_MAX / 2 ? INT64_MAX : product * 2 / mixRate_;
    // Steps that do not fit 0 .. 32767.99 (a negative value, or one that would
    // wrap in 32 bits) would carry the position out of the sample: a negative
    // step holds the channel on its byte, a huge one is limited to the largest.
    if (q < 0) q = 0;
    if (q > INT32_MAX) q = INT32_MAX;
    const int32_t step = static_cast<int32_t>(q);  // 16.16
    channels_[channel].stepInteger = step >> 16;
    channels_[channel].stepFraction = step & 0xFFFF;
    return true;
}

bool PcmEngine::SetLoop(int32_t channel, uint32_t loopStart, uint32_t loopEnd) {
    if (!ValidChannel(channel)) return false;
    PcmChannel& ch = channels_[channel];
    if (loopStart == kNoLoop16 || loopStart >= loopEnd) {
        ch.loopEnabled = 0;
        ch.endPosition = ch.sampleEndPosition;
        return true;
    }
    ch.loopEndOffset = loopEnd;
    ch.loopEnabled = 1;
    ch.loopStartOffset = loopStart;
    // A loop switched on during a note keyed without one would otherwise continue
    // from a stale loop position (another sample's, or none): place it in this
    // note's sample as KeyOn would. The end position stays the sample's end.
    if (!ch.loopPositionValid) {
        const uint32_t length = ch.sampleEndPosition - ch.sampleStartPosition;
        if (length > 0) {
            ch.loopPosition = ch.sampleStartPosition + (loopStart < length ? loopStart : length - 1);
        } else {
            ch.loopPosition = ch.sampleStartPosition;
        }
        ch.loopPositionValid = true;
    }
    return true;
}

}  // namespace winfmp
