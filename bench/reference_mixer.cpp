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

        // The loop a careful engineer writes first: the channel's state in
        // locals (the frames are int32_t too, so working on the record itself
        // would make the compiler reload it after every store into a frame),
        // the pan's two gains taken once as quarters, and per frame the table
        // read, the gains, the step and the end test.
        const int32_t* row = volumeTable[ch.volume];
        static constexpr int32_t kQuarters[10][2] = {{0, 0}, {4, 0}, {4, 1}, {4, 2}, {4, 3}, {4, 4},
                                                     {3, 4}, {2, 4}, {1, 4}, {0, 4}};
        const int32_t leftQuarters = kQuarters[ch.pan][0];
        const int32_t rightQuarters = kQuarters[ch.pan][1];
        const uint32_t stepInteger = static_cast<uint32_t>(ch.stepInteger);
        const int32_t stepFraction = ch.stepFraction;
        uint32_t position = ch.position;
        int32_t fraction = ch.fraction;
        const bool interp = interpolate;
        const bool loop = ch.loopEnabled;
        const uint32_t end = interp ? ch.endPosition - 1 : ch.endPosition;
        const uint32_t loopPosition = ch.loopPosition;
        for (int32_t i = 0; i < count; ++i) {
            int32_t s = row[data[position]];
            if (interp) {
                const int64_t c = row[data[position + 1]];
                s = static_cast<int32_t>(((65536 - fraction) * int64_t{s} + fraction * c) >> 16);
            }
            // q * s / 4 truncates as the gains do: 2 * s / 4 is s / 2.
            frames[i].left += leftQuarters * s / 4;
            frames[i].right += rightQuarters * s / 4;
            position += stepInteger;
            fraction += stepFraction;
            if (fraction > 65535) {
                fraction -= 65536;
                position += 1;
            }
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
