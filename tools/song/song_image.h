// The compiled song image: what songc writes and what the substitute host's
// load2 takes. One definition of the format, shared by the writer (songc)
// and the reader (the substitute host's sequencer).
//
//      0  u16   W: the text region starts at W + 4
//      2  "WSNG"
//      6  u16   format version (1)
//      8  u32   initial tempo, hundredths of a tick per second
//     12  u8    initial volume reduction
//     13  u8    driver asked for (0 none, 1 TARQ, 2 line markers)
//     14  u8 x4 string lengths: title, comment 1, comment 2, PPZ bank name
//     18  the four strings, without terminators
//         18 track entries (records 0-16, then the rhythm part):
//           u32 offset of the track's events from the image start
//           u32 their length in bytes
//           u32 loop point, an offset inside the track; 0xFFFFFFFF: none
//         the event bytes of every track
//  W + 4  the text region, to the end: what the extension drivers' Detect
//         looks at. "using TARQ\r\n" for TARQ, four CR-LF pairs for line
//         markers, nothing when no driver is asked for.
//
// Every event byte lies before W + 4: the drivers' marker scans never see
// them, so no song selects a driver by chance.
//
// Track events: one opcode byte, then its operands (little-endian). A note or
// rest or rhythm event takes time; every other command takes effect at once,
// before the next event of the same track.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace winfmp::tools {

namespace song_op {
// Timed events.
// A note's gate byte is the ticks between its release and its end (0: it
// sounds to its end); the sequencer writes gateCount as that + 1, since the
// drivers release once lengthCount falls below gateCount.
inline constexpr uint8_t kNote = 0x01;    // note u8, length u8, gate u8, flags u8 [, target u8]
inline constexpr uint8_t kRest = 0x02;    // length u8
inline constexpr uint8_t kRhythm = 0x03;  // instrument mask u8, length u8 (rhythm track only)
// Part settings.
inline constexpr uint8_t kVolume = 0x10;       // level 0-15
inline constexpr uint8_t kVoice = 0x11;        // sample 0-127
inline constexpr uint8_t kPan = 0x12;          // position 1-9
inline constexpr uint8_t kPanOffset = 0x13;    // i8, 0 = centre
inline constexpr uint8_t kDetune = 0x14;       // i16
inline constexpr uint8_t kLfo = 0x15;          // delay, speed, depth, step: i16 each; type u8 (switches on)
inline constexpr uint8_t kLfoSwitch = 0x16;    // 0 / 1
inline constexpr uint8_t kLfo2 = 0x17;         // delay, speed, depth, step: i16 each (record 3; switches on)
inline constexpr uint8_t kLfo2Switch = 0x18;   // 0 / 1
inline constexpr uint8_t kPortamento = 0x19;   // step i8, delay u8, speed u8, first stage u8
inline constexpr uint8_t kEnvelope = 0x1A;     // attack u8, level i8, decay u8, release u8 (switches on)
inline constexpr uint8_t kEnvelopeSwitch = 0x1B;  // 0 / 1
inline constexpr uint8_t kKeyOnDelay = 0x1C;   // ticks u8
inline constexpr uint8_t kLoop16 = 0x1D;       // start u16, end u16
inline constexpr uint8_t kLoopStart32 = 0x1E;  // u32
inline constexpr uint8_t kLoopEnd32 = 0x1F;    // u32
inline constexpr uint8_t kSourceRate = 0x20;   // u16 Hz
inline constexpr uint8_t kPartOff = 0x21;      // 1 off, 0 on
inline constexpr uint8_t kSuppressKeyOn = 0x22;  // 1 / 0
inline constexpr uint8_t kRoute = 0x23;        // pcmRoute u8
inline constexpr uint8_t kHold = 0x24;         // 1 / 0 (record 3)
inline constexpr uint8_t kRhythmPcm = 0x25;    // sample A u8, sample B u8, note u8, pan i8 (records 4, 5)
inline constexpr uint8_t kRhythmOn = 0x26;     // u8 (records 4, 5)
// Song-wide settings, from any track.
inline constexpr uint8_t kTempo = 0x30;       // u32 hundredths of a tick per second
inline constexpr uint8_t kVolumeDown = 0x31;  // u8
// Rhythm track settings (instrument 0-5).
inline constexpr uint8_t kRhythmLevel = 0x40;   // instrument u8, level u8 (bits 0-3, bit 4: sample B)
inline constexpr uint8_t kRhythmMute = 0x41;    // instrument u8, 1 / 0
inline constexpr uint8_t kRhythmEnable = 0x42;  // mask u8
inline constexpr uint8_t kRhythmPan = 0x43;     // instrument u8, position 1-9 (the host's own sound)
}  // namespace song_op

// Flags of a note event.
inline constexpr uint8_t kNoteTie = 0x80;         // runs into the next event
inline constexpr uint8_t kNoteRetrigger = 0x02;   // the event after this one starts afresh, tie or not
inline constexpr uint8_t kNotePortamento = 0x20;  // a target note byte follows

inline constexpr int32_t kSongTrackCount = 18;  // records 0-16 and the rhythm part
inline constexpr int32_t kRhythmTrack = 17;
inline constexpr uint32_t kNoLoopPoint = 0xFFFFFFFF;
inline constexpr int32_t kSongStringMax = 255;
inline constexpr int32_t kPpzNameMax = 15;  // the host's name buffer holds 16 bytes
inline constexpr uint32_t kTempoMin = 100;      // 1 tick per second
inline constexpr uint32_t kTempoMax = 100000;   // 1000 ticks per second
inline constexpr uint8_t kSongNoteMax = 95;      // octave 7, semitone 11
inline constexpr uint8_t kRestNote = 255;        // the note field during a rest

enum class SongDriver : uint8_t { None = 0, Tarq = 1, LineMarker = 2 };

struct SongTrack {
    std::vector<uint8_t> events;
    uint32_t loopPoint = kNoLoopPoint;
};

struct SongImage {
    uint32_t tempo = 9600;  // hundredths of a tick per second
    uint8_t volumeDown = 0;
    SongDriver driver = SongDriver::None;
    std::string title;
    std::array<std::string, 2> comments;
    std::string ppzName;
    std::array<SongTrack, kSongTrackCount> tracks;
};

// Operand bytes after the opcode, or -1 for an opcode that does not exist.
// A note's target byte is not counted: see CommandSize.
int32_t OperandSize(uint8_t opcode);
// The whole command at events[at] (opcode and operands), or 0 when it is
// unknown or does not fit.
size_t CommandSize(const std::vector<uint8_t>& events, size_t at);

// Whether a PPZ bank name is one the host hands out: 1 to 15 printable
// characters, no path separator, drive colon or parent reference, so that
// joined to a PCM directory it names a file in that directory.
bool IsSafePpzName(const std::string& name);

// The image bytes; false with the reason when the song does not fit the format
// (strings too long, events past the 16-bit text offset).
bool WriteSongImage(const SongImage& song, std::vector<uint8_t>& bytes, std::string& error);

// True when the bytes begin like a song image (the magic after the word).
bool LooksLikeSongImage(const uint8_t* data, size_t size);
// Parses and checks an image: every track's commands complete and known, the
// loop points on command boundaries, the strings and tempo in range.
std::optional<SongImage> ReadSongImage(const uint8_t* data, size_t size, std::string& error);

}  // namespace winfmp::tools
