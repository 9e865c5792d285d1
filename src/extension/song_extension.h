// The interface through which the wrapping object drives a song-extension
// driver. Slot order is fixed: Detect, Reset, Tick, then the destructor.
// A driver keeps no pointer to the song, the work area or the engine between
// calls; each call is handed what it needs.
#pragma once

#include <cstdint>

#include "extension/host_work.h"
#include "pcm/pcm_control.h"

namespace winfmp {

class SongExtension {
public:
    // data, size: the whole song image given to the host. Returns 0 when the
    // song is not for this driver, else the driver's identification bits.
    // Reads only data[0, size) and changes no state.
    virtual int32_t Detect(const uint8_t* data, int32_t size) const = 0;
    // Clears the driver's state and puts its PCM channels into a known state.
    virtual void Reset(PcmControl& engine) = 0;
    // One host tick: reads the work area and sends channel commands.
    virtual void Tick(HostWork& work, PcmControl& engine) = 0;
    virtual ~SongExtension() = default;
};

// The offset of a song's text region: its first 16-bit little-endian word
// plus 4. Returns -1 when the song is too short to hold that word (or is no
// song at all: null data or a negative size).
int32_t SongTextOffset(const uint8_t* data, int32_t size);

// What both drivers' Reset does to the channels they play, 0 to count - 1, in
// this order per channel: loop off, source rate 16000 Hz, pan centre.
void PrepareChannels(PcmControl& engine, int32_t count);

}  // namespace winfmp
