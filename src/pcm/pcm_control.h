// The channel commands that the song-extension drivers send to the PCM engine.
// PcmEngine implements it; tests put a recorder in its place to see the exact
// command stream a driver produces.
#pragma once

#include <cstdint>

namespace winfmp {

class PcmControl {
public:
    virtual bool KeyOn(int32_t channel, int32_t bank, int32_t sample) = 0;
    virtual bool KeyOff(int32_t channel) = 0;
    virtual bool SetVolume(int32_t channel, int32_t volume) = 0;
    virtual bool SetPan(int32_t channel, int32_t pan) = 0;
    // frequency: 1/32768 of the sample's own rate; 0x8000 plays at sourceRate.
    virtual bool SetFrequency(int32_t channel, int32_t frequency) = 0;
    // Offsets in bytes from the sample's first byte; 0xffff or start >= end clears the loop.
    virtual bool SetLoop(int32_t channel, uint32_t loopStart, uint32_t loopEnd) = 0;
    virtual bool SetSourceRate(int32_t channel, int32_t rate) = 0;

protected:
    ~PcmControl() = default;
};

}  // namespace winfmp
