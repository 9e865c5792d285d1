// What a library file is, told by its contents alone: this project's library
// (it carries the ownership mark, with its release), a host (any other PE
// library exporting all of the host's 57 names), or unknown. A file's name
// never decides: a host renamed to WinFMP.dll is still a host.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace winfmp::setup {

enum class FileKind { absent, ours, host, unknown };

struct Identity {
    FileKind kind = FileKind::absent;
    std::string release;               // ours: the release in its mark
    std::vector<std::string> missing;  // unknown PE libraries: the host names they lack
    std::string reason;                // unknown: why, in a few words
};

Identity Identify(const std::vector<uint8_t>& bytes);

// The host's names that a PE image lacks, in binding order; empty when it
// exports all 57. False with a reason when bytes are no readable PE library.
bool MissingHostNames(const std::vector<uint8_t>& bytes, std::vector<std::string>& missing, std::string& reason);

// "fmp_a, fmp_b and 3 more": a list short enough for one line.
std::string ShortList(const std::vector<std::string>& names, size_t shown = 3);

}  // namespace winfmp::setup
