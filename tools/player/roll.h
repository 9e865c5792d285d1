// The piano roll: an SVG picture of what the PCM channels play, drawn from
// the tick records of the trace. Time runs across, the note number up; each
// channel has its colour and a note's volume is its opacity; the song's loop
// is marked with lines at its start and at the end of each pass.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "player/trace.h"

namespace winfmp::player {

// One bar of the roll: a channel sounding one note of one sample.
struct NoteBar {
    int32_t channel = 0;
    int32_t note = 0;
    int32_t sample = 0;
    int32_t volume = 0;  // at the bar's start
    int64_t begin = 0;   // output frames
    int64_t end = 0;
};

// A bar begins where a channel keys on or changes its note or sample; it
// ends at the record where it stops or changes, or at `frames`.
std::vector<NoteBar> NoteBars(const std::vector<TickRecord>& changes, int32_t channels, int64_t frames);

struct RollInput {
    std::string title;  // UTF-8
    int32_t channels = 0;
    int32_t rate = 44100;
    int64_t frames = 0;
    int64_t loopStart = -1;
    std::vector<int64_t> loopEnds;
};

// The whole SVG document: one <rect class="note"> per bar.
std::string RollSvg(const std::vector<TickRecord>& changes, const RollInput& input);

}  // namespace winfmp::player
