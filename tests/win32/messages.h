// The two attach messages as the user sees them: caption, flags and the
// Shift-JIS (code page 932) bytes of each text, written as escapes so that
// no source encoding can change them. check_messages.sh compares these bytes
// with iconv's CP932 encoding of the readable texts.
#pragma once

#include <cstdint>

namespace winfmp::test {

inline constexpr char kCaption[] = "TARQ / K9V for Windows";
inline constexpr uint32_t kMessageFlags = 0x00040010;  // MB_ICONERROR | MB_TOPMOST, OK only

// 1: the host library's interface version is not a supported version.
inline constexpr char kMessage1[] =
    "\x57\x69\x6E\x46\x4D\x50\x2E\x64\x6C\x6C\x82\xCC\x83\x43\x83\x93\x83\x5E"
    "\x81\x5B\x83\x74\x83\x46\x81\x5B\x83\x58\x83\x6F\x81\x5B\x83\x57\x83\x87"
    "\x83\x93\x82\xAA\x91\xCE\x89\x9E\x82\xB5\x82\xC4\x82\xA2\x82\xE9\x83\x6F"
    "\x81\x5B\x83\x57\x83\x87\x83\x93\x82\xC5\x82\xCD\x82\xA0\x82\xE8\x82\xDC"
    "\x82\xB9\x82\xF1\x81\x42";

// 2: initialising the shared host component failed.
inline constexpr char kMessage2[] =
    "\x8B\xA4\x97\x70\x57\x69\x6E\x46\x4D\x50\x83\x52\x83\x93\x83\x7C\x81\x5B"
    "\x83\x6C\x83\x93\x83\x67\x82\xCC\x8F\x89\x8A\xFA\x89\xBB\x82\xC9\x8E\xB8"
    "\x94\x73\x82\xB5\x82\xDC\x82\xB5\x82\xBD\x81\x42";

}  // namespace winfmp::test
