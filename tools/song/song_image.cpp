/*
 * Turns a SongImage into one block of bytes and back. The block holds a fixed header, four
 * strings, a table with one entry per track, the tracks' command bytes and an optional driver
 * text. WriteSongImage appends these in order and patches in offsets once they are known.
 * ReadSongImage checks each length against the text offset before using it, then walks every track
 * command by command. That walk relies on OperandSize and CommandSize, so a wrong size there puts
 * all later commands of a track out of step.
 */
#include "song/song_image.h"

#include <cstring>

#include "platform/byte_order.h"

namespace winfmp::tools {

namespace {

constexpr char kMagic[4] = {'W', 'S', 'N', 'G'};
constexpr uint16_t kVersion = 1;
// The bytes are 2 for the text offset, 4 magic, 2 version, 4 tempo, 1 volume down, 1 driver and 4
// string lengths.
constexpr size_t kFixedHeader = 18;
// Event offset, event length and loop point, 4 bytes each. The offset counts from the start of the
// image, the loop point from the start of the track's events.
constexpr size_t kTrackEntrySize = 12;
// Both driver texts go after the events. ReadSongImage takes the driver from header byte 13 and
// does not look at them.
constexpr char kTarqText[] = "using TARQ\r\n";
constexpr char kLineMarkerText[] = "\r\n\r\n\r\n\r\n";

// Overwrites four bytes in place, low byte first: 0x00012345 becomes 45 23 01 00. It takes an
// index because a pointer into out would not survive the inserts that grow it.
void Set32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

bool IsTimed(uint8_t opcode) {
    return opcode == song_op::kNote || opcode == song_op::kRest || opcode == song_op::kRhythm;
}

// The operand values that the sequencer relies on; null when they are fine.
const char* CheckCommand(const std::vector<uint8_t>& e, size_t at) {
    // Operands are read without a bounds check, so the caller must first get a nonzero CommandSize
    // for this position.
    const uint8_t* p = e.data() + at;
    switch (p[0]) {
    case song_op::kNote:
        if (p[1] > kSongNoteMax || p[2] == 0) return "a note out of range or of no length";
        // p[5] belongs to this command only when the portamento flag is set; otherwise it is the
        // next opcode or past the end.
        if ((p[4] & kNotePortamento) != 0 && p[5] > kSongNoteMax) return "a portamento target out of range";
        return nullptr;
    case song_op::kRest: return p[1] == 0 ? "a rest of no length" : nullptr;
    case song_op::kRhythm: return p[2] == 0 ? "a rhythm event of no length" : nullptr;
    case song_op::kTempo: {
        const uint32_t tempo = platform::ReadLe32(p + 1);
        return tempo < kTempoMin || tempo > kTempoMax ? "a tempo out of range" : nullptr;
    }
    case song_op::kRhythmLevel: case song_op::kRhythmMute: case song_op::kRhythmPan:
        return p[1] > 5 ? "a rhythm instrument out of range" : nullptr;
    default: return nullptr;
    }
}

}  // namespace

// Counts the bytes after the opcode, or gives -1 for an unknown one. For a note it leaves out the
// optional portamento target, which CommandSize adds. An opcode missing here makes ReadSongImage
// reject the song.
int32_t OperandSize(uint8_t opcode) {
    using namespace song_op;
    switch (opcode) {
    case kNote: return 4;
    case kRest: return 1;
    case kRhythm: return 2;
    case kVolume: case kVoice: case kPan: case kPanOffset: case kLfoSwitch: case kLfo2Switch:
    case kEnvelopeSwitch: case kKeyOnDelay: case kPartOff: case kSuppressKeyOn: case kRoute:
    case kHold: case kRhythmOn: case kVolumeDown: case kRhythmEnable:
        return 1;
    case kDetune: case kSourceRate: return 2;
    case kLfo: return 9;
    case kLfo2: return 8;
    case kPortamento: case kEnvelope: case kLoop16: case kLoopStart32: case kLoopEnd32:
    case kRhythmPcm: case kTempo:
        return 4;
    case kRhythmLevel: case kRhythmMute: case kRhythmPan: return 2;
    default: return -1;
    }
}

// Gives the whole length including the opcode, or 0 when the command is unknown or cut off. A
// plain note takes 5 bytes, one with portamento 6.
size_t CommandSize(const std::vector<uint8_t>& events, size_t at) {
    if (at >= events.size()) return 0;
    const int32_t operands = OperandSize(events[at]);
    if (operands < 0) return 0;
    size_t size = 1 + static_cast<size_t>(operands);
    // The bounds test must come before the read of the flags at at + 4, the last byte of a plain
    // note. The longer size is tested again below.
    if (events[at] == song_op::kNote && at + size <= events.size() && (events[at + 4] & kNotePortamento) != 0) {
        ++size;
    }
    return at + size <= events.size() ? size : 0;
}

// An empty name fails here, though a song may have no bank, so both callers test for empty first.
// Two dots in a row are refused anywhere, so "a..b" fails while "a.b" passes.
bool IsSafePpzName(const std::string& name) {
    if (name.empty() || name.size() > static_cast<size_t>(kPpzNameMax)) return false;
    if (name == "." || name == ".." || name.find("..") != std::string::npos) return false;
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x21 || u > 0x7E || c == '\\' || c == '/' || c == ':') return false;
    }
    return true;
}

// Assigns bytes only on success; on failure it stays as it was and error says why. Tempo and
// events are stored as given, and their values are checked on reading.
bool WriteSongImage(const SongImage& song, std::vector<uint8_t>& bytes, std::string& error) {
    const std::string* strings[4] = {&song.title, &song.comments[0], &song.comments[1], &song.ppzName};
    for (const std::string* s : strings) {
        if (s->size() > static_cast<size_t>(kSongStringMax)) {
            error = "a title or comment line is longer than 255 bytes";
            return false;
        }
    }
    if (!song.ppzName.empty() && !IsSafePpzName(song.ppzName)) {
        error = "the PPZ bank name must be 1 to 15 characters without path separators";
        return false;
    }
    // The first word is written last, once the text offset is known.
    const uint8_t header[kFixedHeader] = {
        0, 0, static_cast<uint8_t>(kMagic[0]), static_cast<uint8_t>(kMagic[1]), static_cast<uint8_t>(kMagic[2]),
        static_cast<uint8_t>(kMagic[3]), static_cast<uint8_t>(kVersion), static_cast<uint8_t>(kVersion >> 8),
        static_cast<uint8_t>(song.tempo), static_cast<uint8_t>(song.tempo >> 8), static_cast<uint8_t>(song.tempo >> 16),
        static_cast<uint8_t>(song.tempo >> 24), song.volumeDown, static_cast<uint8_t>(song.driver),
        static_cast<uint8_t>(song.title.size()), static_cast<uint8_t>(song.comments[0].size()),
        static_cast<uint8_t>(song.comments[1].size()), static_cast<uint8_t>(song.ppzName.size())};
    std::vector<uint8_t> out(header, header + kFixedHeader);
    for (const std::string* s : strings) out.insert(out.end(), s->begin(), s->end());
    const size_t table = out.size();
    // The whole table is reserved before any events are appended, so out.size() in the loop is the
    // offset of the next track's events.
    out.resize(table + kTrackEntrySize * kSongTrackCount, 0);
    for (int32_t t = 0; t < kSongTrackCount; ++t) {
        const SongTrack& track = song.tracks[static_cast<size_t>(t)];
        const size_t entry = table + kTrackEntrySize * static_cast<size_t>(t);
        Set32(out, entry, static_cast<uint32_t>(out.size()));
        Set32(out, entry + 4, static_cast<uint32_t>(track.events.size()));
        Set32(out, entry + 8, track.loopPoint);
        out.insert(out.end(), track.events.begin(), track.events.end());
    }
    // The text region starts here; its offset minus 4 is the first word.
    if (out.size() < 4 || out.size() - 4 > 0xFFFF) {
        error = "the song's events do not fit in 64 KiB";
        return false;
    }
    const auto word = static_cast<uint16_t>(out.size() - 4);
    out[0] = static_cast<uint8_t>(word);
    out[1] = static_cast<uint8_t>(word >> 8);
    if (song.driver == SongDriver::Tarq) {
        out.insert(out.end(), kTarqText, kTarqText + std::strlen(kTarqText));
    } else if (song.driver == SongDriver::LineMarker) {
        out.insert(out.end(), kLineMarkerText, kLineMarkerText + std::strlen(kLineMarkerText));
    }
    bytes = std::move(out);
    return true;
}

// The size test also covers the reader's later accesses to header bytes 0 to 17.
bool LooksLikeSongImage(const uint8_t* data, size_t size) {
    return data != nullptr && size >= kFixedHeader && std::memcmp(data + 2, kMagic, 4) == 0;
}

std::optional<SongImage> ReadSongImage(const uint8_t* data, size_t size, std::string& error) {
    if (!LooksLikeSongImage(data, size)) {
        error = "not a song image";
        return std::nullopt;
    }
    if (platform::ReadLe16(data + 6) != kVersion) {
        error = "unknown song image version";
        return std::nullopt;
    }
    SongImage song;
    // Undoes the writer's minus 4: a stored 96 means the text starts at 100. This is also the
    // upper limit for strings, table and events.
    const size_t textStart = static_cast<size_t>(platform::ReadLe16(data)) + 4;
    if (textStart > size) {
        error = "the text offset lies past the end";
        return std::nullopt;
    }
    song.tempo = platform::ReadLe32(data + 8);
    if (song.tempo < kTempoMin || song.tempo > kTempoMax) {
        error = "tempo out of range";
        return std::nullopt;
    }
    song.volumeDown = data[12];
    if (data[13] > 2) {
        error = "unknown driver";
        return std::nullopt;
    }
    song.driver = static_cast<SongDriver>(data[13]);
    std::string* strings[4] = {&song.title, &song.comments[0], &song.comments[1], &song.ppzName};
    size_t at = kFixedHeader;
    for (int i = 0; i < 4; ++i) {
        const size_t length = data[14 + i];
        // As at starts at 18, this also refuses a text offset inside the fixed header, even when
        // all strings are empty.
        if (at + length > textStart) {
            error = "a string runs past the header";
            return std::nullopt;
        }
        strings[i]->assign(reinterpret_cast<const char*>(data + at), length);
        at += length;
    }
    if (!song.ppzName.empty() && !IsSafePpzName(song.ppzName)) {
        error = "unsafe PPZ bank name";
        return std::nullopt;
    }
    if (at + kTrackEntrySize * kSongTrackCount > textStart) {
        error = "the track table runs past the header";
        return std::nullopt;
    }
    for (int32_t t = 0; t < kSongTrackCount; ++t) {
        const uint8_t* entry = data + at + kTrackEntrySize * static_cast<size_t>(t);
        const uint32_t offset = platform::ReadLe32(entry);
        const uint32_t length = platform::ReadLe32(entry + 4);
        const uint32_t loop = platform::ReadLe32(entry + 8);
        // Subtracting after the first test avoids the overflow that offset + length could have in
        // 32 bits.
        if (offset > textStart || length > textStart - offset) {
            error = "track " + std::to_string(t) + " lies outside the event area";
            return std::nullopt;
        }
        SongTrack& track = song.tracks[static_cast<size_t>(t)];
        track.events.assign(data + offset, data + offset + length);
        track.loopPoint = loop;
        bool loopOnBoundary = loop == kNoLoopPoint;
        bool timedAfterLoop = false;
        for (size_t p = 0; p < track.events.size();) {
            const size_t n = CommandSize(track.events, p);
            // CheckCommand runs only on a complete command, and a size of 0 always sets a fault,
            // so the walk cannot stall at p += n.
            const char* fault = n == 0 ? "an unknown or cut command" : CheckCommand(track.events, p);
            if (fault != nullptr) {
                error = "track " + std::to_string(t) + " holds " + fault;
                return std::nullopt;
            }
            // The loop point must be the start of a command. With a plain note at 0, a tempo at 5
            // and a rest at 10, a loop point of 5 passes, since the rest follows it. A loop point
            // of 3 or one at the end of the events is never met and is refused.
            if (p == loop) loopOnBoundary = true;
            if (loopOnBoundary && loop != kNoLoopPoint && IsTimed(track.events[p])) timedAfterLoop = true;
            p += n;
        }
        // A loop without a timed event in it would never let a tick end.
        if (!loopOnBoundary || (loop != kNoLoopPoint && !timedAfterLoop)) {
            error = "track " + std::to_string(t) + " has a loop point that plays nothing";
            return std::nullopt;
        }
    }
    return song;
}

}  // namespace winfmp::tools
