// fmpplay --play: the song played through the audio device, with the audio
// thread calling getpcmdata as a player's does, under the same end rules as
// a file render (RenderSchedule); with -o the very frames played are also
// written to the WAV file. On a terminal a live view is drawn about 15 times
// a second from ExtensionInfo's channel records (read without the object's
// lock, as the interface allows) and keys steer the playback.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <winfmp/winfmp.h>

#include "player/player.h"
#include "player/render_schedule.h"

namespace winfmp::player {

// The loaded song as Run has prepared it.
struct LiveSong {
    HostDriver& driver;
    ExtensionInfo* extension;  // none with --flat
    const uint8_t* work;       // the host's work area, for the channel records
    int32_t kind;              // getdetectedkind (-1 without ExtensionInfo)
    std::string driverName;
    int32_t rate;              // of the frames delivered
    std::string song;          // its file, for the summary
    std::string output;        // the WAV file to keep what is played in ("": none)
};

// A key at a time after the start of playback, from --keys.
struct ScriptedKey {
    double seconds;
    int key;
};

// "SECONDS KEY" per line (KEY one character, or "space"); blank lines and
// lines from '#' on are skipped. False and a reason for a line that is not so.
bool ParseKeyScript(const std::string& text, std::vector<ScriptedKey>& keys, std::string& error);

// Plays, prints the summary; gives the exit code.
int PlayLive(const Options& options, const LiveSong& song, RenderSchedule& schedule);

}  // namespace winfmp::player
