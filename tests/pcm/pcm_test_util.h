// Shared helpers of the PCM engine tests: an engine with bank files loaded from
// temporary files, rendering, an exact volume-table oracle, and a frame-by-frame
// model of one channel's mixing used as the reference for the mixer.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "fixtures/pcm_bank_files.h"
#include "fixtures/temp_file.h"
#include "pcm/pcm_engine.h"

namespace winfmp {
// Frames compare and print by value (found by argument-dependent lookup).
inline bool operator==(const MixFrame32& a, const MixFrame32& b) { return a.left == b.left && a.right == b.right; }
inline std::ostream& operator<<(std::ostream& os, const MixFrame32& f) {
    return os << "{" << f.left << ", " << f.right << "}";
}
}  // namespace winfmp

namespace winfmp::test {

// The volume table's value for (volume, byte): (b - 128) * 2^((v + 12) / 2) / 24,
// truncated toward zero, computed in integers only (odd exponents through an
// integer square root) so that it does not share the engine's arithmetic.
inline int32_t ExpectedVolume(int32_t volume, int32_t byte) {
    const int64_t d = byte - 128;
    const int64_t mag = d < 0 ? -d : d;
    const int32_t e = volume + 12;
    int64_t value;
    if (e % 2 == 0) {
        value = (mag << (e / 2)) / 24;
    } else {
        // floor(mag * 2^(e/2) * sqrt(2) / 24) = floor(isqrt(2 * mag^2 * 4^(e/2)) / 24)
        const uint64_t n = 2ull * static_cast<uint64_t>(mag * mag) << (2 * (e / 2));
        uint64_t r = static_cast<uint64_t>(std::sqrt(static_cast<long double>(n)));
        while (r * r > n) --r;
        while ((r + 1) * (r + 1) <= n) ++r;
        value = static_cast<int64_t>(r / 24);
    }
    return static_cast<int32_t>(d < 0 ? -value : value);
}

// An engine whose banks are filled through LoadBank from temporary files.
struct Rig {
    PcmEngine engine;
    std::vector<std::unique_ptr<TempFile>> files;

    BankLoadResult Load(const std::vector<uint8_t>& bytes, int32_t bank = 0, const std::string& name = "bank.pzi") {
        files.push_back(std::make_unique<TempFile>(name, bytes));
        return engine.LoadBank(files.back()->path(), bank);
    }
    // Loads samples as a PZI file into bank 0 and sets mix rate = source rate, so
    // a frequency of 0x8000 gives a step of exactly 1.0.
    void LoadSamples(const std::vector<std::vector<uint8_t>>& samples, bool interpolate = false, int32_t bank = 0) {
        ASSERT_EQ(Load(BuildPzi(samples), bank), BankLoaded);
        engine.SetMixRate(16000, interpolate);
    }
    std::vector<MixFrame32> Render(int32_t count) {
        std::vector<MixFrame32> frames(static_cast<size_t>(count), MixFrame32{0, 0});
        engine.Mix(frames.data(), count);
        return frames;
    }
};


// The channel record's own fields (not the engine's extras), for "unchanged" and equality checks.
struct ChannelSnapshot {
    int32_t stepFraction, stepInteger, sourceRate, playing, volume, pan, loopEnabled;
    uint32_t position;
    int32_t fraction;
    uint32_t endPosition, sampleEndPosition, loopPosition, loopStartOffset, loopEndOffset;

    static ChannelSnapshot Of(const PcmChannel& c) {
        return {c.stepFraction, c.stepInteger, c.sourceRate, c.playing, c.volume, c.pan, c.loopEnabled,
                c.position, c.fraction, c.endPosition, c.sampleEndPosition, c.loopPosition,
                c.loopStartOffset, c.loopEndOffset};
    }
    bool operator==(const ChannelSnapshot&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const ChannelSnapshot& c) {
    return os << "{step " << c.stepInteger << ":" << c.stepFraction << " rate " << c.sourceRate << " playing "
              << c.playing << " vol " << c.volume << " pan " << c.pan << " loop " << c.loopEnabled << " pos "
              << c.position << ":" << c.fraction << " end " << c.endPosition << " sampleEnd "
              << c.sampleEndPosition << " loopPos " << c.loopPosition << " offsets " << c.loopStartOffset << "/"
              << c.loopEndOffset << "}";
}

// The mixing rules for one channel, frame by frame, from a channel's state and
// its bank's bytes. Positions in 64 bits so that long silent runs are exact.
// Where the rules leave a choice, the engine's documented one is taken: volumes
// limited to 0..15, a neighbour beyond the sample's end read as the current
// byte, a zero-length loop parking the silent advance on the loop position.
struct ModelChannel {
    bool playing = false;
    int32_t volume = 0, pan = 0, stepInteger = 0, stepFraction = 0;
    bool loopEnabled = false;
    int64_t position = 0, fraction = 0, endPosition = 0, loopPosition = 0, sampleEndPosition = 0;
    const uint8_t* data = nullptr;

    static ModelChannel Of(const PcmEngine& engine, int32_t index) {
        const PcmChannel& c = engine.Channel(index);
        ModelChannel m;
        m.playing = c.playing != 0;
        m.volume = c.volume;
        m.pan = c.pan;
        m.stepInteger = c.stepInteger;
        m.stepFraction = c.stepFraction;
        m.loopEnabled = c.loopEnabled != 0;
        m.position = c.position;
        m.fraction = c.fraction;
        m.endPosition = c.endPosition;
        m.loopPosition = c.loopPosition;
        m.sampleEndPosition = c.sampleEndPosition;
        m.data = engine.Bank(c.bank).sampleData.get();
        return m;
    }

    void Mix(MixFrame32* frames, int32_t count, bool interpolate) {
        if (!playing) return;
        const int32_t v = std::clamp(volume, 0, 15);
        if (v == 0) {
            const int64_t f = fraction + static_cast<int64_t>(stepFraction) * count;
            position += static_cast<int64_t>(stepInteger) * count + (f >> 16);
            fraction = f & 0xFFFF;
            if (position < endPosition - 1) return;
            if (!loopEnabled) {
                playing = false;
            } else if (loopPosition >= endPosition - 1) {
                position = loopPosition;
            } else {
                const int64_t len = endPosition - 1 - loopPosition;
                position = loopPosition + (position - loopPosition) % len;
            }
            return;
        }
        if (pan == 0) {
            playing = false;
            return;
        }
        if (pan < 1 || pan > 9) return;
        for (int32_t i = 0; i < count; ++i) {
            const int64_t a = ExpectedVolume(v, data[position]);
            int64_t s = a;
            if (interpolate) {
                const int64_t next = position + 1 < sampleEndPosition ? position + 1 : position;
                const int64_t c = ExpectedVolume(v, data[next]);
                const int64_t sum = (65536 - fraction) * a + fraction * c;
                s = sum >= 0 ? sum / 65536 : -((-sum + 65535) / 65536);  // toward minus infinity
            }
            AddPanned(frames[i], static_cast<int32_t>(s));
            position += stepInteger;
            fraction += stepFraction;
            if (fraction > 65535) {
                fraction -= 65536;
                position += 1;
            }
            if (position >= (interpolate ? endPosition - 1 : endPosition)) {
                if (loopEnabled) {
                    position = loopPosition;
                } else {
                    playing = false;
                    return;
                }
            }
        }
    }

    void AddPanned(MixFrame32& f, int32_t s) const {
        switch (pan) {
            case 1: f.left += s; break;
            case 2: f.left += s; f.right += s / 4; break;
            case 3: f.left += s; f.right += s / 2; break;
            case 4: f.left += s; f.right += 3 * s / 4; break;
            case 5: f.left += s; f.right += s; break;
            case 6: f.left += 3 * s / 4; f.right += s; break;
            case 7: f.left += s / 2; f.right += s; break;
            case 8: f.left += s / 4; f.right += s; break;
            case 9: f.right += s; break;
            default: break;
        }
    }
};

// Deterministic bytes for sample data.
inline std::vector<uint8_t> Ramp(size_t n, uint32_t seed = 0) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((i * 37 + seed * 101 + 11) & 0xFF);
    return v;
}

}  // namespace winfmp::test
