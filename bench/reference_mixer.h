// The plain mixer the engine's Mix is measured against: the mixing rules
// written out as a careful first version would be, one frame loop per channel
// with the pan's gains taken once, the table read, the step and the end test
// on every frame.
// It exists only to show, in the same run and on the same input, what the
// engine's specialised loops buy; the benchmark checks that both produce the
// same frames before it times either.
#pragma once

#include <cstdint>

#include "pcm/pcm_engine.h"

namespace winfmp::bench {

struct ReferenceChannel {
    bool playing = false;
    int32_t volume = 0;
    int32_t pan = 5;
    bool loopEnabled = false;
    int32_t stepInteger = 1;   // 16.16 step, integer part
    int32_t stepFraction = 0;  // 16.16 step, fraction 0..65535
    uint32_t position = 0;
    int32_t fraction = 0;      // 0..65535
    uint32_t endPosition = 0;
    uint32_t loopPosition = 0;
};

struct ReferenceMixer {
    ReferenceChannel channels[kChannelCount];
    int32_t volumeTable[kVolumeLevels][256] = {};
    const uint8_t* data = nullptr;  // the bank's sample data (every channel reads bank 0)
    bool interpolate = false;

    // Takes the engine's table, bank-0 data and channel states as they stand.
    void CopyFrom(const PcmEngine& engine);
    void Mix(MixFrame32* frames, int32_t count);
};

}  // namespace winfmp::bench
