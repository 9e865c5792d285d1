// One of the engine's eight PCM channels.
#pragma once

#include <cstdint>

namespace winfmp {

inline constexpr int32_t kChannelCount = 8;

// Positions are byte offsets into the keyed bank's sampleData rather than raw
// pointers; KeyOn keeps every one of them inside that data (see KeyOn).
struct PcmChannel {
    int32_t stepFraction = 0;  // step, 16.16: fraction 0..65535
    int32_t stepInteger = 1;   // step, 16.16: integer part, a signed 16-bit value
    int32_t sourceRate = 16000;
    int32_t playing = 0;       // 32-bit boolean
    int32_t volume = 8;        // 0..15, row of the volume table
    int32_t pan = 5;           // 0 stops, 1 left .. 5 centre .. 9 right, 10+ holds
    int32_t loopEnabled = 0;   // 32-bit boolean
    uint32_t position = 0;     // byte the next frame starts from
    int32_t fraction = 0;      // 1/65536 of a byte, 0..65535
    uint32_t endPosition = 0;  // stop or loop here
    uint32_t sampleEndPosition = 0;  // one past the keyed sample (clamped to the data)
    uint32_t loopPosition = 0;       // where a loop continues
    uint32_t loopStartOffset = 0;    // as last given to SetLoop
    uint32_t loopEndOffset = 0;      // as last given to SetLoop

    // Beyond the channel record proper: which bank the note reads, where its
    // sample begins, and whether loopPosition was computed for this note.
    int32_t bank = 0;
    uint32_t sampleStartPosition = 0;
    bool loopPositionValid = false;
};

}  // namespace winfmp
