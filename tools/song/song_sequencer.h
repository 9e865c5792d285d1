// The substitute host's sequencer: plays a compiled song image into the host
// work area as a host would, tick by tick at the song's tempo, and makes the
// host's own simple sound (a sine per FM part, a square per SSG part, noise
// for the rhythm part) so that the mix is heard.
//
// What it writes, per part record k (track k of the image):
//   at a note:  note, lengthCount (the note's ticks, counted down to 1 on the
//               following ticks), gateCount (the event's gate byte + 1, or 0), noteFlags (tie 0x80, retrigger
//               0x02, portamento 0x20, 0x04 on the event that a tie runs
//               into), newNote bit 15 (not on an event that a tie runs into),
//               keyOnDelay (counted down to 0 on the following ticks),
//               portaTargetNote;
//   at a rest:  note 255, noteFlags 0x40, gateCount 0, newNote bit 15;
//   settings:   as each command arrives (see song/song_image.h), the LFO,
//               portamento and envelope timers in the terms of the driver
//               that the song asks for (see Apply);
//   part end:   noteFlags bit 3 (part off), lengthCount 0, gateCount 1, so
//               that both drivers release what still sounds.
// partVolume is an attenuation (15 - level) in records 0-5, level + 1 in
// records 14-16 and the level itself elsewhere. Records 14-16 carry lfoStep,
// portaStep and panOffset with the opposite sign, as that kind of record
// does: the TARQ driver negates them back.
//
// The audio path (AdvanceFrame, Render) allocates nothing.
#pragma once

#include <array>
#include <cstdint>

#include "song/song_image.h"
#include <winfmp/winfmp.h>

namespace winfmp::tools {

// How the extension drivers' acknowledgements came back, records 3-5: the
// host set newNote bit 15 (and modSwitches bit 4 for loop points) so often,
// and found the bit cleared again at its next tick so often.
struct SongAcknowledgements {
    std::array<int32_t, 3> newNoteSet{};
    std::array<int32_t, 3> newNoteCleared{};
    std::array<int32_t, 3> loopPointsSet{};
    std::array<int32_t, 3> loopPointsCleared{};
};

class SongSequencer {
public:
    explicit SongSequencer(tools::SongImage song);

    const tools::SongImage& Song() const { return song_; }

    // Frames per second of the host's output. 55555 renders at 44100 (the
    // host's high-quality FM mode keeps its output rate); rates outside
    // 8000-192000 are not taken.
    void SetOutputRate(int32_t rate);
    int32_t OutputRate() const { return rate_; }

    // From the beginning: the part records and the rhythm work set to their
    // start state, statusWord bit 15 clear, the first tick due in the next
    // frame. tickCounter keeps counting from where it is.
    void Start(uint8_t* work);
    // Silent, no more ticks, statusWord bit 15 set.
    void Stop(uint8_t* work);
    bool Playing() const { return playing_; }

    // One output frame: true when the host ticked during it (the tick is
    // processed before the frame is rendered).
    bool AdvanceFrame(uint8_t* work);
    // The host's own sound for the frame just advanced.
    StereoFrame16 RenderFrame();

    // getloopcount: how many times every looping part has gone back to its
    // loop point (the smallest count among them); 0 for a song without one.
    int32_t LoopCount() const;
    // getpos / setpos, in milliseconds since the start.
    int32_t PositionMs() const;
    void Seek(uint8_t* work, int32_t ms);
    // fadeout: the volume reduction grows by one in 16 even steps over about
    // `ms` milliseconds (at least one tick a step); at 16 the song stops.
    void Fadeout(int32_t ms);

    const SongAcknowledgements& Acknowledgements() const { return acks_; }

    // Length of one pass (to the first loop, or to the end of a song without
    // a loop) and of one loop, in milliseconds, measured by playing the ticks
    // without sound (at most an hour of song).
    static void MeasureLength(const tools::SongImage& song, int32_t& lengthMs, int32_t& loopMs);

private:
    struct Voice {
        uint32_t phase = 0;
        uint32_t step = 0;     // 32-bit phase per frame
        int32_t level = 0;     // 0..4096, moves toward target
        int32_t target = 0;
        bool gate = false;
        uint8_t pan = 5;
    };
    struct Track {
        size_t pc = 0;
        bool ended = false;
        int32_t remaining = 0;  // ticks of the current event, counted down
        int32_t gate = 0;
        int32_t loops = 0;
        bool prevTie = false;
        bool prevRetrigger = false;
        bool partOff = false;
        bool suppress = false;  // %suppress, apart from what %off adds
        uint8_t level = 0;  // 0-15, set at Start
        uint8_t note = tools::kRestNote;
        int32_t keyOnDelay = 0;  // the setting
        int32_t keyOnWait = 0;   // ticks left before the host's own key-on
        bool newNotePending = false;
        bool loopBitPending = false;
        Voice voice;
    };
    struct Drum {
        int32_t level = 0;  // 16.16 envelope
        int32_t decay = 0;  // 16.16 factor per frame
        uint32_t phase = 0;
        uint32_t step = 0;
        uint8_t pan = 5;
    };

    void Tick(uint8_t* work);
    void StepTrack(uint8_t* work, int32_t t);
    void StepRhythm(uint8_t* work);
    // The next command of track t, going round its loop point once at most
    // per tick; null at the track's end.
    const uint8_t* NextCommand(int32_t t, bool& wrapped);
    void Apply(uint8_t* work, int32_t t, const uint8_t* command);
    void EndTrack(uint8_t* work, int32_t t);
    void SetLevel(uint8_t* work, int32_t t, uint8_t level);
    void CheckAcknowledgements(uint8_t* work);
    void UpdateVoice(uint8_t* work, int32_t t);
    void UpdateRates();
    bool Audible(const uint8_t* work, int32_t t) const;

    tools::SongImage song_;
    std::array<Track, tools::kSongTrackCount> tracks_{};
    std::array<Drum, 6> drums_{};
    uint32_t tempo_ = 9600;  // hundredths of a tick per second
    int32_t rate_ = 44100;
    int64_t credit_ = 0;     // frames x tempo - ticks x rate x 100: a tick is due at 0 or above
    int64_t frames_ = 0;     // since Start
    bool playing_ = false;
    int32_t fadeStep_ = 0;   // 0: no fade
    int32_t fadeCount_ = 0;
    uint8_t volumeDown_ = 0;
    uint32_t noise_ = 0x1234;
    int32_t attackStep_ = 1;
    int32_t releaseStep_ = 1;
    SongAcknowledgements acks_;
};

}  // namespace winfmp::tools
