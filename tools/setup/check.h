// winfmp-setup check: whether the host in a folder behaves as WinFMP
// assumes. It loads WinFMP.dll from the folder (and so the host beside it)
// and reports one line per assumption; with a song of the user's it also
// loads and renders it silently for a few seconds.
#pragma once

#include <string>
#include <vector>

namespace winfmp::setup {

struct CheckLine {
    bool holds = false;
    std::string text;
};

struct CheckReport {
    std::vector<CheckLine> lines;
    bool AllHold() const {
        for (const CheckLine& line : lines) {
            if (!line.holds) return false;
        }
        return !lines.empty();
    }
};

struct CheckOptions {
    std::string song;                   // empty: no song
    std::vector<std::string> pcmDirs;   // given to the host's setpcmdir, as a player would
    double seconds = 3.0;               // how long to render the song
};

CheckReport Check(const std::string& dir, const CheckOptions& options);

}  // namespace winfmp::setup
