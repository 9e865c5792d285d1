// Stems, --mute and --solo, and the piano roll: renders of one song that are
// kept back so that all of a song's files are committed together.
//
// A stems run renders the song once per file through the same render as any
// other run, each time with another mix setting of the driver object's
// MixingControl: first the mix (which also says, from its tick records,
// which PCM channels key on), then the host alone, then each PCM channel that
// sounded alone. The DLL renders deterministically, so every render is as
// long as the mix and the masked channels go on playing unheard: the stems
// add up to the mix, frame by frame, wherever the mix does not saturate.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/wav.h"
#include "player/player.h"
#include "player/trace.h"

namespace winfmp::player {

// LIST: PCM channels 0 to 7 and "host", comma-separated (a name may repeat).
// False with a one-line reason for an empty list or an unknown name.
bool ParseChannelList(const std::string& list, MixSettings& named, std::string& error);

// --mute LIST masks what it names; --solo LIST masks every PCM channel it
// does not name and mutes the host unless it names "host". Not both at once.
bool MixFromLists(const std::string& mute, const std::string& solo, MixSettings& mix, std::string& error);

// One render held back from its commit, with what the stems and the roll
// need of it.
struct Rendered {
    std::unique_ptr<tools::WavWriter> wav;  // completed, not committed
    std::unique_ptr<TraceWriter> trace;     // null without --trace
    // The tick records that changed a PCM channel: the lines of the trace.
    std::vector<TickRecord> changes;
    int32_t channels = 0;  // PCM channels the driver plays
    int32_t rate = 0;
    int64_t frames = 0;
    // Where the song's loop begins (-1: not known) and where each pass of
    // it ends, in output frames within the render.
    int64_t loopStart = -1;
    std::vector<int64_t> loopEnds;
    nlohmann::ordered_json summary;  // the --json object
    std::string line;                // the summary line
    std::FILE* stream = stdout;      // where the summary goes
};

// The tick records kept: those whose first `channels` channels differ from
// the last one kept (the trace's rule for writing a line).
void KeepChanges(const std::vector<TickRecord>& records, int32_t channels, std::vector<TickRecord>& kept);

// The PCM channels that keyed on at least once in the records: bit n for
// channel n.
uint32_t SoundingChannels(const std::vector<TickRecord>& changes, int32_t channels);

// Renders the job into `into` without committing; the exit code.
using RenderFunction = std::function<int(const Job& job, Rendered& into)>;

// A job with --stems or --roll: its renders, then every file of the song
// (WAVs, trace, roll) committed together, then the summaries.
int PlayKept(const Options& options, const Job& job, const RenderFunction& render);

// What --stems does not go with: -o (the mix is mix.wav in the folder),
// --mute and --solo (each stem sets its own mix). False with the reason.
bool CheckStemsOptions(const Options& options, std::string& error);

// The files a stems folder may receive, for the checks against the songs.
std::vector<std::string> StemFileNames();

}  // namespace winfmp::player
