#include "reference_mixer.h"

namespace winfmp::bench {

void ReferenceMixer::CopyFrom(const PcmEngine& engine) {
    for (int32_t v = 0; v < kVolumeLevels; ++v) {
        for (int32_t b = 0; b < 256; ++b) volumeTable[v][b] = engine.VolumeTable(v, b);
    }
    data = engine.Bank(0).sampleData.get();
    interpolate = engine.Interpolate();
    for (int32_t i = 0; i < kChannelCount; ++i) {
        const PcmChannel& from = engine.Channel(i);
        ReferenceChannel& to = channels[i];
        to.playing = from.playing != 0;
        to.volume = from.volume;
        to.pan = from.pan;
        to.loopEnabled = from.loopEnabled != 0;
        to.stepInteger = from.stepInteger;
        to.stepFraction = from.stepFraction;
        to.position = from.position;
        to.fraction = from.fraction;
        to.endPosition = from.endPosition;
        to.loopPosition = from.loopPosition;
    }
}

void ReferenceMixer::Mix(MixFrame32* frames, int32_t count) {
    for (ReferenceChannel& ch : channels) {
        if (!ch.playing) continue;
        if (ch.volume == 0) {
            // Silent: the whole run at once, then back into the loop by whole
            // loop lengths (a loop of length 0 stays on its loop position).
            const int64_t f = ch.fraction + static_cast<int64_t>(ch.stepFraction) * count;
            uint64_t position = ch.position + static_cast<uint64_t>(static_cast<int64_t>(ch.stepInteger) * count + (f >> 16));
            ch.fraction = static_cast<int32_t>(f & 0xFFFF);
            const uint64_t last = ch.endPosition - 1u;
            if (position >= last) {
                if (!ch.loopEnabled) {
                    ch.playing = false;
                } else if (last == ch.loopPosition) {
                    position = ch.loopPosition;
                } else {
                    while (position >= last) position -= last - ch.loopPosition;
                }
            }
            ch.position = static_cast<uint32_t>(position);
            continue;
        }
        if (ch.pan == 0) {
            ch.playing = false;
            continue;
        }
        if (ch.pan < 1 || ch.pan > 9) continue;

        // The channel's state in locals, as any plain mixer would keep it: the
        // frames are int32_t too, so working on the record itself would make
        // the compiler reload it after every store into a frame.
        const int32_t* row = volumeTable[ch.volume];
        const int32_t pan = ch.pan;
        const uint32_t stepInteger = static_cast<uint32_t>(ch.stepInteger);
        const int32_t stepFraction = ch.stepFraction;
        uint32_t position = ch.position;
        int32_t fraction = ch.fraction;
        const bool interp = interpolate;
        const bool loop = ch.loopEnabled;
        const uint32_t endPosition = ch.endPosition;
        const uint32_t loopPosition = ch.loopPosition;
        for (int32_t i = 0; i < count; ++i) {
            int32_t s;
            if (interp) {
                const int64_t a = row[data[position]];
                const int64_t c = row[data[position + 1]];
                s = static_cast<int32_t>(((65536 - fraction) * a + fraction * c) >> 16);
            } else {
                s = row[data[position]];
            }
            MixFrame32& out = frames[i];
            switch (pan) {
                case 1: out.left += s; break;
                case 2: out.left += s; out.right += s / 4; break;
                case 3: out.left += s; out.right += s / 2; break;
                case 4: out.left += s; out.right += 3 * s / 4; break;
                case 5: out.left += s; out.right += s; break;
                case 6: out.left += 3 * s / 4; out.right += s; break;
                case 7: out.left += s / 2; out.right += s; break;
                case 8: out.left += s / 4; out.right += s; break;
                default: out.right += s; break;
            }
            position += stepInteger;
            fraction += stepFraction;
            if (fraction > 65535) {
                fraction -= 65536;
                position += 1;
            }
            const uint32_t end = interp ? endPosition - 1 : endPosition;
            if (position >= end) {
                if (!loop) {
                    ch.playing = false;
                    break;
                }
                position = loopPosition;
            }
        }
        ch.position = position;
        ch.fraction = fraction;
    }
}

}  // namespace winfmp::bench
