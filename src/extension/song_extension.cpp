/*
 * Shared helpers that locate a song's text region and prepare PCM channels for play.
 */
#include "extension/song_extension.h"

namespace winfmp {

int32_t SongTextOffset(const uint8_t* data, int32_t size) {
    if (data == nullptr || size < 2) return -1;
    const int32_t word = static_cast<int32_t>(data[0]) | (static_cast<int32_t>(data[1]) << 8);
    // The result, 4 to 65539, can lie past size, so callers must check it.
    return word + 4;
}

void PrepareChannels(PcmControl& engine, int32_t count) {
    for (int32_t c = 0; c < count; ++c) {
        engine.SetLoop(c, 0xFFFFFFFFu, 0xFFFFFFFFu);
        engine.SetSourceRate(c, 16000);
        engine.SetPan(c, 5);
    }
}

}  // namespace winfmp
