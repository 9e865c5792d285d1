/*
 * Turns the text of a song into a SongImage: the event bytes of each part, and the title, tempo
 * and other settings from the directives. CompileSong goes through the lines once; a '#' line sets
 * a field of the song, and a part line goes to a new LineParser for each part it names. The parser
 * appends bytes to that part's PartState, which lasts for the whole song, so octave, length and
 * gate carry over from line to line. Errors within a line are thrown as Failure and become a
 * CompileError with line and column. At the end loop points are checked and the song is tried in
 * WriteSongImage.
 */
#include "song/song_compiler.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <optional>
#include <vector>

namespace winfmp::tools {

// CompileSong fills line and column counting from 1, so they are written as they stand.
std::string CompileError::Format() const {
    return file + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " + message;
}

namespace {

// A whole note is 192 ticks; a length n in the text is 192 / n ticks.
constexpr int32_t kWholeNote = 192;
constexpr int32_t kMaxEventTicks = 255;  // lengthCount is followed through its low byte
constexpr int32_t kMaxLengthTicks = 65535;  // every way of writing a length stops here
// Tested in Emit against the events of a single part; whether all parts fit together is left to
// WriteSongImage.
constexpr size_t kMaxEventBytes = 60000;
// The whole song's work: every command read, every repeat pass and every
// byte read counts one. Repeats multiply (8 levels of 255 passes), and a
// body that emits nothing escapes the event limit, so without this bound a
// short line can run for hours. The whole image holds at most some 13,000
// events (its text region starts below 64 KiB), so a million steps is far
// beyond what a real song uses, and a text that spends them all compiles in
// some tens of milliseconds.
constexpr int64_t kMaxWorkSteps = 1000000;
// Each open '[' puts one more Repeat and Sequence on the call stack, so this limit also bounds the
// recursion.
constexpr int32_t kMaxRepeatDepth = 8;
// A track number is the part letter minus 'A', which makes D 3.
constexpr int32_t kPartD = 3;

// Thrown inside the compiler only, caught in CompileSong.
struct Failure {
    // The line is not carried: the handlers in CompileSong know it, and add 1 to the column for
    // the message.
    size_t column;  // 0-based
    std::string message;
};

// What a part remembers between commands, lines and repeat passes. CompileSong keeps one for each
// track. A ':' in a repeat copies the whole struct, so a field added here is put back at the break
// without further code.
struct PartState {
    int32_t track = 0;
    int32_t octave = 4;
    // A quarter note, 192 / 4, until an 'l' command sets another.
    int32_t length = 48;  // ticks
    int32_t transpose = 0;
    int32_t gateTicks = 0;  // q: ticks cut from the end
    int32_t gateEighths = 8;  // Q: eighths of the length that sound
    // 'q' and 'Q' each store their own value and set this flag, so the one written last counts.
    // The defaults cut nothing from a note.
    bool gateByEighths = false;
    bool retrigger = false;
    // One byte for each rhythm instrument: bits 0 to 3 are the level, bit 4 is the %sampleb
    // switch. Either command sends the whole byte, so it is remembered here to keep the other's
    // half.
    std::array<uint8_t, 6> rhythmLevel{15, 15, 15, 15, 15, 15};
    std::vector<uint8_t> events;
    // An offset into events, taken between two commands, so that CompileSong can walk on from it
    // command by command.
    uint32_t loopPoint = kNoLoopPoint;
    int32_t loopLine = 0;     // where the 'L' stands, for errors about the loop
    size_t loopColumn = 0;    // 0-based
};

// Reads one line for one part. pos_ is the single cursor: each method starts where the last one
// stopped and leaves it after what it took. The text is held by reference and must outlive the
// parser. Run sets part_, which whatever reads or changes the part needs; DirectiveTempo works
// without it.
class LineParser {
public:
    LineParser(const std::string& text, size_t start, int64_t& work, int32_t line)
        : text_(text), pos_(start), work_(work), line_(line) {
        // Reading may start past the beginning of the line; what lies before it, such as the part
        // names, is not charged as work.
        lastCounted_ = start;
    }

    // The value of a #tempo line, alone up to the end.
    uint32_t DirectiveTempo() {
        const uint32_t tempo = Tempo();
        SkipSpace();
        if (pos_ < text_.size()) Fail("expected the end of the line after the tempo");
        return tempo;
    }

    // Parses the whole line for one part.
    void Run(PartState& part) {
        part_ = &part;
        // At depth 0 a ']' is an error, so this comes back only at the end of the line.
        Sequence(0);
        SkipSpace();
        if (pos_ < text_.size()) Fail(std::string("unexpected '") + text_[pos_] + "' (no '[' to close)");
    }

private:
    // Reports the column where pos_ stands now. When the fault lies further back, use FailAt with
    // a remembered column.
    [[noreturn]] void Fail(const std::string& message) const { throw Failure{pos_, message}; }
    [[noreturn]] void FailAt(size_t column, const std::string& message) const { throw Failure{column, message}; }

    void SkipSpace() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
    }
    // Blanks are skipped even when the answer is no. Lengths are looked for in this way too, so "c
    // 4" reads the same as "c4".
    bool Peek(char c) {
        SkipSpace();
        return pos_ < text_.size() && text_[pos_] == c;
    }
    bool Accept(char c) {
        if (!Peek(c)) return false;
        ++pos_;
        return true;
    }
    bool AcceptWord(const char* word) {
        SkipSpace();
        size_t n = 0;
        while (word[n] != 0) ++n;
        if (text_.compare(pos_, n, word) != 0) return false;
        // The word must end here, so "loop" does not match the beginning of "loopstart", while
        // "loop0,100" is taken. This keeps the order of the tests in Extended from mattering for
        // words that begin alike.
        if (pos_ + n < text_.size() && std::isalpha(static_cast<unsigned char>(text_[pos_ + n]))) return false;
        pos_ += n;
        return true;
    }
    bool AtDigit() {
        SkipSpace();
        return pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_]));
    }

    // Reads a whole number with an optional sign and checks it against low and high, both
    // included. The sign must touch the digits. what names the value in the error messages.
    int64_t Number(const std::string& what, int64_t low, int64_t high) {
        SkipSpace();
        const size_t start = pos_;
        bool negative = false;
        if (pos_ < text_.size() && (text_[pos_] == '-' || text_[pos_] == '+')) {
            negative = text_[pos_] == '-';
            ++pos_;
        }
        if (pos_ >= text_.size() || !std::isdigit(static_cast<unsigned char>(text_[pos_]))) {
            // Goes back before the sign, so the error points to where the number should begin.
            pos_ = start;
            Fail("expected " + what);
        }
        int64_t value = 0;
        while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) {
            value = value * 10 + (text_[pos_] - '0');
            // Tested after each digit, so value cannot overflow however long the run of digits is.
            // The bound is the largest 32-bit value, which %loopstart and %loopend accept.
            if (value > 0xFFFFFFFFLL) FailAt(start, what + " is too large");
            ++pos_;
        }
        if (negative) value = -value;
        if (value < low || value > high) {
            FailAt(start, what + " must lie in " + std::to_string(low) + " to " + std::to_string(high));
        }
        return value;
    }

    // n numbers separated by commas; the first `required` must be there.
    std::vector<int64_t> List(const std::string& command, const std::vector<std::string>& names,
                              const std::vector<std::pair<int64_t, int64_t>>& ranges, size_t required) {
        std::vector<int64_t> values;
        for (size_t i = 0; i < names.size(); ++i) {
            // names and ranges run in parallel, one entry for each value. A missing comma is an
            // error while required values are still to come; after that it ends the list, and the
            // caller sees from the size what was left out.
            if (i > 0 && !Accept(',')) {
                if (i < required) Fail("expected ',' and the " + names[i] + " of '" + command + "'");
                break;
            }
            // Once a comma is taken a number must follow, even for an optional value: "M1,2,3,4,"
            // is an error.
            values.push_back(Number("the " + names[i] + " of '" + command + "'", ranges[i].first, ranges[i].second));
        }
        return values;
    }

    // Hundredths of a tick per second, from "96" or "60.5".
    uint32_t Tempo() {
        SkipSpace();
        const size_t start = pos_;
        // 0 is let through here because the decimals are still to come; the real limits are tested
        // on the sum below.
        const int64_t whole = Number("a tempo of 1 to 1000 ticks per second", 0, 100000);
        int64_t hundredths = 0;
        if (pos_ < text_.size() && text_[pos_] == '.') {
            ++pos_;
            int digits = 0;
            while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) {
                if (++digits > 2) Fail("a tempo has at most two decimals");
                hundredths = hundredths * 10 + (text_[pos_] - '0');
                ++pos_;
            }
            if (digits == 0) Fail("expected the decimals of the tempo");
            // One decimal means tenths: "60.5" gives 60 * 100 + 5 * 10 = 6050, while "60.05" gives
            // 6005.
            if (digits == 1) hundredths *= 10;
        }
        const int64_t tempo = whole * 100 + hundredths;
        if (tempo < kTempoMin || tempo > kTempoMax) FailAt(start, "a tempo must lie in 1 to 1000 ticks per second");
        return static_cast<uint32_t>(tempo);
    }

    // A length: a note value dividing 192, or %ticks, with dots; the
    // default length when neither is written.
    int32_t Length() {
        // Stays in force when no length is written; dots then lengthen the default, so after "l8"
        // the note "c." lasts 24 + 12 = 36 ticks.
        int32_t ticks = part_->length;
        SkipSpace();
        const size_t start = pos_;
        // '%' and digits is a length in ticks; '%' and a word is the next
        // command (c d %off, r %pan ...).
        if (AtTickLength()) {
            ++pos_;
            ticks = static_cast<int32_t>(Number("a length in ticks after '%'", 1, kMaxLengthTicks));
        } else if (AtDigit()) {
            const auto n = static_cast<int32_t>(Number("a note length", 1, kWholeNote));
            // Only divisors give whole ticks: 8 gives 24, while 5 would give 38.4.
            if (kWholeNote % n != 0) {
                FailAt(start, "a note length must divide 192 (1, 2, 3, 4, 6, 8, 12, 16, 24, 32, 48, 64, 96 or 192)");
            }
            ticks = kWholeNote / n;
        }
        int32_t add = ticks;
        // Each dot adds half of what was added before: a quarter with two dots is 48 + 24 + 12 =
        // 84. The halves must be whole, so a 64th (3 ticks) takes no dot.
        while (Peek('.')) {
            if (add % 2 != 0) Fail("a dot here would give half a tick");
            add /= 2;
            if (ticks + add > kMaxLengthTicks) Fail("a length longer than 65535 ticks");
            ++pos_;
            ticks += add;
        }
        return ticks;
    }

    bool AtTickLength() {
        SkipSpace();
        // A sign after '%' counts as well, so "%-5" gets the message about the range of a length
        // and not the one about an unknown command.
        return pos_ + 1 < text_.size() && text_[pos_] == '%' &&
               (std::isdigit(static_cast<unsigned char>(text_[pos_ + 1])) || text_[pos_ + 1] == '-' ||
                text_[pos_ + 1] == '+');
    }

    // Length with ^ additions.
    int32_t FullLength() {
        int32_t ticks = Length();
        while (Peek('^')) {
            // The position is kept so that a sum that grows too long is reported at the '^' that
            // did it.
            const size_t caret = pos_++;
            // "c4^8" is 48 + 24 = 72 ticks. A '^' with no length after it adds the default length
            // once more.
            ticks += Length();
            if (ticks > kMaxLengthTicks) FailAt(caret, "a length longer than 65535 ticks");
        }
        return ticks;
    }

    // All event bytes are added here, so the limit holds for every command. A command may call it
    // several times and build up its bytes in pieces.
    void Emit(std::initializer_list<uint8_t> bytes) {
        part_->events.insert(part_->events.end(), bytes);
        if (part_->events.size() > kMaxEventBytes) Fail("the part is too long for a song image");
    }
    void Emit16(uint8_t op, int64_t v) {
        // The low byte goes first. A negative value is stored in two's complement: -2 becomes FE
        // FF.
        const auto u = static_cast<uint16_t>(v);
        Emit({op, static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8)});
    }
    // v is 64 bits wide because loop positions go up to 0xFFFFFFFF, which an int32_t could not
    // hold.
    void Emit32(uint8_t op, int64_t v) {
        const auto u = static_cast<uint32_t>(v);
        Emit({op, static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u >> 16),
              static_cast<uint8_t>(u >> 24)});
    }

    bool IsRhythm() const { return part_->track == kRhythmTrack; }
    void RequireTonal(const char* command) {
        // Reported at the start of the command, since pos_ may already be past its name.
        if (IsRhythm()) FailAt(commandStart_, std::string("'") + command + "' belongs to the tonal parts, not to the rhythm part R");
    }
    // first and last are track numbers, both allowed. parts is joined straight onto "part", hence
    // texts such as "s E and F" for several and " D" for one.
    void RequireTracks(const char* command, int32_t first, int32_t last, const char* parts) {
        if (part_->track < first || part_->track > last) {
            FailAt(commandStart_, std::string("'") + command + "' belongs to part" + parts);
        }
    }

    // Semitone of a note letter, or -1.
    static int32_t Semitone(char c) {
        switch (c) {
        case 'c': return 0;
        case 'd': return 2;
        case 'e': return 4;
        case 'f': return 5;
        case 'g': return 7;
        case 'a': return 9;
        case 'b': return 11;
        default: return -1;
        }
    }

    // A note letter with its accidentals, as a note number.
    uint8_t NoteNumber() {
        // The caller has checked that a note letter stands here. Accidentals must follow it
        // directly and may be repeated.
        const size_t start = pos_;
        int32_t semitone = Semitone(text_[pos_++]);
        while (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '#' || text_[pos_] == '-')) {
            semitone += text_[pos_] == '-' ? -1 : 1;
            ++pos_;
        }
        // Octave and transpose are worked in here, so the events hold finished numbers: in octave
        // 4 "c" is 48 and "c+" 49, and after "_3" the "c" is 51. The range is tested on the sum,
        // so "c-" may fall into the octave below.
        const int32_t note = part_->octave * 12 + semitone + part_->transpose;
        if (note < 0 || note > kSongNoteMax) {
            FailAt(start, "note out of range: octave and transpose must keep it within o0c to o7b");
        }
        return static_cast<uint8_t>(note);
    }

    void OctaveCommands() {
        for (;;) {
            if (Accept('>')) {
                ++part_->octave;
            } else if (Accept('<')) {
                --part_->octave;
            } else if (Accept('o')) {
                part_->octave = static_cast<int32_t>(Number("an octave after 'o'", 0, 7));
            } else {
                break;
            }
            // Tested after each step, so "<" in octave 0 fails even when a ">" would follow. The
            // new octave stays in the part for the notes to come.
            if (part_->octave < 0 || part_->octave > 7) Fail("octave out of range 0 to 7");
        }
    }

    // Ticks between the release and the note's end (0: it sounds to its
    // end). Both drivers release at the tick where lengthCount falls below
    // gateCount, so a note releases `early` ticks before its end with a
    // gateCount of early + 1. A note sounds for one tick at least.
    int32_t EarlyRelease(int32_t ticks) const {
        // 'Q' gives the part that sounds, 'q' the part cut off: 48 ticks with Q6 sound for 48 * 6
        // / 8 = 36 and release 12 early.
        const int32_t early = part_->gateByEighths ? ticks - ticks * part_->gateEighths / 8 : part_->gateTicks;
        // Keeps the one tick that must sound: "q20" on a note of 12 ticks gives 11. ticks must be
        // at least 1, which Length sees to.
        return std::min(early, ticks - 1);
    }

    // A note of any length: events of at most 255 ticks, tied together. A
    // tied event is never released at its gate, so the release must fall in
    // the last event: that event is made long enough to hold it (255 ticks
    // at most, so no release comes earlier than 255 ticks before the end).
    void EmitNote(uint8_t note, int32_t ticks, bool tie, std::optional<uint8_t> target) {
        // The retrigger flag speaks of the event after the note: it goes on
        // the note's last event.
        const uint8_t retrigger = part_->retrigger ? kNoteRetrigger : 0;
        // Cleared as soon as it is read, so one %retrigger reaches one note.
        part_->retrigger = false;
        // A tied note runs on into the next one and has no release of its own.
        int32_t early = tie ? 0 : EarlyRelease(ticks);
        // Takes full events of 255 ticks off the front and leaves 1 to 255 for the last. The "- 1"
        // keeps an exact multiple from leaving nothing: 510 leaves 255, and 384 leaves 129.
        int32_t last = ticks - (ticks - 1) / kMaxEventTicks * kMaxEventTicks;
        // Makes room for the release: 384 ticks with q200 would leave a last event of 129, so it
        // grows to 200 and 184 ticks go before it.
        last = std::max(last, std::min({early, kMaxEventTicks, ticks}));
        // Applies to a release earlier than one event can hold: 384 ticks with Q1 ask for 336, the
        // last event becomes 255 and the release is cut to 255.
        early = std::min(early, last);
        int32_t front = ticks - last;
        // The portamento target goes with the first event only.
        bool portamento = target.has_value();
        const uint8_t targetNote = target.value_or(0);
        auto emit = [&](int32_t segment, uint8_t flags, int32_t gate) {
            if (portamento) {
                // With a target the event has six bytes instead of five, and kNotePortamento is
                // set in the flags.
                Emit({song_op::kNote, note, static_cast<uint8_t>(segment), static_cast<uint8_t>(gate),
                      static_cast<uint8_t>(flags | kNotePortamento), targetNote});
                portamento = false;
            } else {
                Emit({song_op::kNote, note, static_cast<uint8_t>(segment), static_cast<uint8_t>(gate), flags});
            }
        };
        while (front > 0) {
            const int32_t segment = std::min(front, kMaxEventTicks);
            front -= segment;
            emit(segment, kNoteTie, 0);
        }
        // gateCount early + 1 is at most 256: the event's gate byte holds
        // early, the sequencer adds the one.
        emit(last, static_cast<uint8_t>(retrigger | (tie ? kNoteTie : 0)), early);
    }

    // Splits a rest or a rhythm stroke into events of at most 255 ticks. Only the first rhythm
    // event carries the mask, so the instruments are not struck again: 300 ticks become 255 with
    // the mask and 45 with 0.
    void EmitTimed(uint8_t op, uint8_t mask, int32_t ticks) {
        bool first = true;
        while (ticks > 0) {
            const int32_t segment = ticks > kMaxEventTicks ? kMaxEventTicks : ticks;
            ticks -= segment;
            if (op == song_op::kRest) {
                Emit({op, static_cast<uint8_t>(segment)});
            } else {
                Emit({op, first ? mask : uint8_t{0}, static_cast<uint8_t>(segment)});
            }
            first = false;
        }
    }

    // Bit of a rhythm instrument letter, or 0.
    static uint8_t RhythmBit(char c) {
        switch (c) {
        case 'b': return 0x01;  // bass drum
        case 's': return 0x02;  // snare
        case 'c': return 0x04;  // cymbal
        case 'h': return 0x08;  // hi-hat
        case 't': return 0x10;  // tom
        case 'm': return 0x20;  // rim
        default: return 0;
        }
    }

    // Where a repeat's ':' was met in one pass. On the first pass breakEvents and atBreak are
    // filled in, for a count of 1; on the last pass stopAtBreak tells Sequence to end at the ':'.
    struct RepeatFrame {
        size_t breakEvents = 0;
        std::optional<PartState> atBreak;
        size_t breakPos = 0;
        bool stopAtBreak = false;
    };

    // Commands up to the end of the line, or up to ']' inside a repeat.
    void Sequence(int32_t depth, RepeatFrame* frame = nullptr) {
        for (;;) {
            SkipSpace();
            // Charged before the end and ']' are looked at, so an empty body such as "[]" costs
            // work at each pass too.
            CountWork();
            if (pos_ >= text_.size()) {
                // A repeat must close on its own line, because the parser sees one line only.
                if (depth > 0) Fail("expected ']' to close the repeat before the end of the line");
                return;
            }
            const char c = text_[pos_];
            if (c == ']') {
                if (depth == 0) Fail("']' without '['");
                return;
            }
            if (c == ':') {
                if (frame == nullptr) Fail("':' outside a repeat");
                frame->breakPos = pos_;
                // The last pass ends here with pos_ on the ':'; Repeat then moves it behind the
                // count.
                if (frame->stopAtBreak) return;
                // Must be taken before the events are moved out below, when the vector is empty.
                frame->breakEvents = part_->events.size();
                // The state without its events: copying them at every pass
                // would cost the part's whole length each time round.
                std::vector<uint8_t> events = std::move(part_->events);
                frame->atBreak = *part_;
                part_->events = std::move(events);
                ++pos_;
                continue;
            }
            if (c == '[') {
                // Repeat leaves pos_ behind the ']' and its count, so this loop goes on with what
                // follows.
                Repeat(depth);
                continue;
            }
            Command();
        }
    }

    // Plays a repeat by reading its text again for each pass instead of copying bytes, since the
    // state may change on the way: "[c>]3" starting in octave 4 gives 48, 60 and 72. "[c:d]3"
    // plays c d c d c. The first pass has to run before the count is known, as the count stands
    // behind the ']'.
    void Repeat(int32_t depth) {
        if (depth + 1 > kMaxRepeatDepth) Fail("repeats nested deeper than 8");
        // Set by the outermost repeat alone, so that CountWork can point to it from inside nested
        // ones.
        if (depth == 0) outerRepeat_ = pos_;
        ++pos_;
        const size_t bodyStart = pos_;
        RepeatFrame frame;
        Sequence(depth + 1, &frame);
        // stopAtBreak is off in this pass, so Sequence can only have returned at the ']'.
        ++pos_;  // ']'
        int64_t count = 2;
        if (AtDigit()) count = Number("a repeat count after ']'", 1, 255);
        const size_t afterCount = pos_;
        // The first pass has already played the whole body. For "[c:d]1" the bytes of d are cut
        // off, and the state goes back to what it was at the ':', with a loop point or octave set
        // after it undone.
        if (count == 1 && frame.atBreak) {
            // Only the part before ':' plays.
            std::vector<uint8_t> events = std::move(part_->events);
            events.resize(frame.breakEvents);
            *part_ = *frame.atBreak;
            part_->events = std::move(events);
        }
        // The first pass is done, so the count starts at 2; with a count of 1 nothing more is
        // read.
        for (int64_t i = 2; i <= count; ++i) {
            pos_ = bodyStart;
            lastCounted_ = bodyStart;  // the body is read again, and counted again
            RepeatFrame again;
            // Only the last pass leaves at the ':', and only if the first one met a ':'.
            again.stopAtBreak = i == count && frame.atBreak.has_value();
            Sequence(depth + 1, &again);
        }
        // The last pass stopped at ']' or ':', so the cursor is set behind the count.
        pos_ = afterCount;
        if (depth == 0) outerRepeat_ = kNoRepeat;
    }

    void Command() {
        const size_t start = pos_;
        commandStart_ = start;
        const char c = text_[pos_];
        // The rhythm letters come first, since b and c are notes in the tonal parts and 't' is the
        // tempo there. A letter that is no instrument falls through to the commands below.
        if (IsRhythm()) {
            if (RhythmBit(c) != 0) {
                uint8_t mask = 0;
                while (pos_ < text_.size() && RhythmBit(text_[pos_]) != 0) mask |= RhythmBit(text_[pos_++]);
                // Letters written together strike together: "bs4" gives the mask 0x01 | 0x02 =
                // 0x03 for 48 ticks. With a blank between them they are two strokes, one after the
                // other.
                EmitTimed(song_op::kRhythm, mask, FullLength());
                return;
            }
        } else if (Semitone(c) >= 0) {
            const uint8_t note = NoteNumber();
            const int32_t ticks = FullLength();
            const bool tie = Accept('&');
            EmitNote(note, ticks, tie, std::nullopt);
            return;
        }
        switch (c) {
        case 'r':
            ++pos_;
            EmitTimed(song_op::kRest, 0, FullLength());
            return;
        case '{': {
            RequireTonal("{");
            ++pos_;
            std::array<uint8_t, 2> notes{};
            for (int i = 0; i < 2; ++i) {
                // The octave may change before either note and stays changed after the '}':
                // "{c>c}4" in octave 4 slides from 48 to 60 and leaves octave 5.
                OctaveCommands();
                SkipSpace();
                if (pos_ >= text_.size() || Semitone(text_[pos_]) < 0) {
                    Fail(i == 0 ? "expected the start note of the portamento after '{'"
                                : "expected the target note of the portamento");
                }
                notes[static_cast<size_t>(i)] = NoteNumber();
            }
            OctaveCommands();
            if (!Accept('}')) Fail("expected '}' after the two notes of the portamento");
            const int32_t ticks = FullLength();
            const bool tie = Accept('&');
            EmitNote(notes[0], ticks, tie, notes[1]);
            return;
        }
        case 'o': case '>': case '<':
            RequireTonal("o");
            OctaveCommands();
            return;
        case 'l': {
            ++pos_;
            const int32_t saved = part_->length;
            part_->length = 0;
            SkipSpace();
            // The length must be written out here, as Length would otherwise hand back the old
            // default without complaint.
            if (!AtDigit() && !AtTickLength()) Fail("expected a length after 'l'");
            part_->length = saved;
            // Takes dots but no '^' sums, which only notes, rests and rhythm strokes accept.
            part_->length = Length();
            return;
        }
        case 't':  // in the rhythm part 't' is the tom, taken above
            ++pos_;
            Emit32(song_op::kTempo, Tempo());
            return;
        case 'V':
            ++pos_;
            Emit({song_op::kVolumeDown, static_cast<uint8_t>(Number("a volume reduction after 'V'", 0, 255))});
            return;
        case 'L':
            ++pos_;
            // This also refuses an 'L' that a repeat reads a second time.
            if (part_->loopPoint != kNoLoopPoint) FailAt(start, "a part has one loop point 'L'");
            // The bytes of all earlier commands are already in events, so the offset falls on the
            // start of the next one.
            part_->loopPoint = static_cast<uint32_t>(part_->events.size());
            part_->loopLine = line_;
            part_->loopColumn = start;
            return;
        case '%':
            ++pos_;
            // start is the column of the '%', kept for the message about an unknown word.
            Extended(start);
            return;
        default:
            break;
        }
        if (IsRhythm()) {
            FailAt(start, std::string("unexpected '") + c +
                              "' in the rhythm part (expected b s c h t m, r, l, t, V, L, [ ], or a % command)");
        }
        TonalCommand(start, c);
    }

    void Switch(uint8_t switchOp, const char* command) {
        // Reached from 'M', 'N' and 'E' after they have seen a sign, which is consumed here.
        if (Accept('+')) {
            Emit({switchOp, 1});
        } else if (Accept('-')) {
            Emit({switchOp, 0});
        } else {
            Fail(std::string("expected '+', '-' or parameters after '") + command + "'");
        }
    }

    void TonalCommand(size_t start, char c) {
        // Steps over the command letter for all cases; start still points to it for the error.
        ++pos_;
        switch (c) {
        case '_':
            // The second '_' must follow at once. The relative form adds up: "_3" and then "__-5"
            // give -2, and inside a repeat it moves on at each pass.
            if (pos_ < text_.size() && text_[pos_] == '_') {
                ++pos_;
                part_->transpose += static_cast<int32_t>(Number("a relative transpose after '__'", -96, 96));
                // The sum is tested as well, since each step may be in range while the total is
                // not.
                if (part_->transpose < -96 || part_->transpose > 96) Fail("transpose out of range -96 to 96");
            } else {
                part_->transpose = static_cast<int32_t>(Number("a transpose in semitones after '_'", -96, 96));
            }
            return;
        case 'v':
            Emit({song_op::kVolume, static_cast<uint8_t>(Number("a volume 0 to 15 after 'v'", 0, 15))});
            return;
        case 'p':
            if (pos_ < text_.size() && text_[pos_] == 'x') {
                ++pos_;
                Emit({song_op::kPanOffset,
                      static_cast<uint8_t>(static_cast<int8_t>(Number("a pan offset after 'px'", -128, 127)))});
            } else {
                Emit({song_op::kPan, static_cast<uint8_t>(Number("a pan position 1 to 9 after 'p'", 1, 9))});
            }
            return;
        case '@':
            Emit({song_op::kVoice, static_cast<uint8_t>(Number("a sample number 0 to 127 after '@'", 0, 127))});
            return;
        case 'D':
            Emit16(song_op::kDetune, Number("a detune after 'D'", -32768, 32767));
            return;
        case 'q':
            part_->gateTicks = static_cast<int32_t>(Number("a gate time in ticks after 'q'", 0, 255));
            part_->gateByEighths = false;
            return;
        case 'Q':
            part_->gateEighths = static_cast<int32_t>(Number("a gate time 1 to 8 after 'Q'", 1, 8));
            part_->gateByEighths = true;
            return;
        case 'k':
            Emit({song_op::kKeyOnDelay, static_cast<uint8_t>(Number("a key-on delay in ticks after 'k'", 0, 255))});
            return;
        case 'M':
            // The first parameter cannot be below 0, so a '-' here can only be the switch. The
            // same holds for 'N' and 'E'.
            if (Peek('+') || Peek('-')) return Switch(song_op::kLfoSwitch, "M");
            {
                const auto v = List("M", {"delay", "speed", "depth", "step", "wave type"},
                                    {{0, 32767}, {0, 32767}, {0, 32767}, {-32768, 32767}, {0, 5}}, 4);
                // The command is put together in pieces: the op, four values of two bytes each
                // with the low byte first, and the wave type, ten bytes in all.
                Emit({song_op::kLfo});
                for (size_t i = 0; i < 4; ++i) {
                    const auto u = static_cast<uint16_t>(v[i]);
                    Emit({static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8)});
                }
                // The wave type is the one optional value and is 0 when left out.
                Emit({static_cast<uint8_t>(v.size() > 4 ? v[4] : 0)});
            }
            return;
        case 'N':
            if (Peek('+') || Peek('-')) return Switch(song_op::kLfo2Switch, "N");
            // Tested after the switch, so "N+" and "N-" work in the other tonal parts too.
            if (part_->track != kPartD) {
                FailAt(commandStart_, "the second LFO's parameters are shared and belong to part D ('N+' and 'N-' switch it elsewhere)");
            }
            {
                const auto v = List("N", {"delay", "speed", "depth", "step"},
                                    {{0, 32767}, {0, 32767}, {0, 32767}, {-32768, 32767}}, 4);
                Emit({song_op::kLfo2});
                for (size_t i = 0; i < 4; ++i) {
                    const auto u = static_cast<uint16_t>(v[i]);
                    Emit({static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8)});
                }
            }
            return;
        case 'P': {
            const auto v = List("P", {"step", "delay", "speed", "first stage"},
                                {{-128, 127}, {0, 125}, {0, 127}, {0, 127}}, 3);
            Emit({song_op::kPortamento, static_cast<uint8_t>(static_cast<int8_t>(v[0])), static_cast<uint8_t>(v[1]),
                  static_cast<uint8_t>(v[2]), static_cast<uint8_t>(v.size() > 3 ? v[3] : v[2])});
            return;
        }
        case 'E':
            if (Peek('+') || Peek('-')) return Switch(song_op::kEnvelopeSwitch, "E");
            {
                const auto v = List("E", {"attack", "level", "decay", "release"},
                                    {{0, 255}, {-128, 127}, {0, 255}, {0, 255}}, 4);
                Emit({song_op::kEnvelope, static_cast<uint8_t>(v[0]), static_cast<uint8_t>(static_cast<int8_t>(v[1])),
                      static_cast<uint8_t>(v[2]), static_cast<uint8_t>(v[3])});
            }
            return;
        default:
            FailAt(start, std::string("unknown command '") + c + "'");
        }
    }

    void Extended(size_t start) {
        if (AcceptWord("loopstart")) {
            Emit32(song_op::kLoopStart32, Number("a loop start after '%loopstart'", 0, 0xFFFFFFFFLL));
        } else if (AcceptWord("loopend")) {
            Emit32(song_op::kLoopEnd32, Number("a loop end after '%loopend'", 0, 0xFFFFFFFFLL));
        } else if (AcceptWord("loop")) {
            RequireTonal("%loop");
            const auto v = List("%loop", {"start", "end"}, {{0, 65535}, {0, 65535}}, 2);
            Emit({song_op::kLoop16, static_cast<uint8_t>(v[0]), static_cast<uint8_t>(v[0] >> 8),
                  static_cast<uint8_t>(v[1]), static_cast<uint8_t>(v[1] >> 8)});
        } else if (AcceptWord("rate")) {
            RequireTonal("%rate");
            Emit16(song_op::kSourceRate, Number("a source rate in Hz after '%rate'", 1, 65535));
        } else if (AcceptWord("off")) {
            // %off and %on share one op; its byte is 1 for off and 0 for on.
            Emit({song_op::kPartOff, 1});
        } else if (AcceptWord("on")) {
            Emit({song_op::kPartOff, 0});
        } else if (AcceptWord("suppress")) {
            RequireTonal("%suppress");
            Emit({song_op::kSuppressKeyOn, static_cast<uint8_t>(Number("0 or 1 after '%suppress'", 0, 1))});
        } else if (AcceptWord("route")) {
            RequireTracks("%route", 3, 5, "s D, E and F");
            Emit({song_op::kRoute, static_cast<uint8_t>(Number("a route value 0 to 255 after '%route'", 0, 255))});
        } else if (AcceptWord("hold")) {
            RequireTracks("%hold", 3, 3, " D");
            Emit({song_op::kHold, static_cast<uint8_t>(Number("0 or 1 after '%hold'", 0, 1))});
        } else if (AcceptWord("rhythmon")) {
            RequireTracks("%rhythmon", 4, 5, "s E and F");
            Emit({song_op::kRhythmOn, static_cast<uint8_t>(Number("a value 0 to 15 after '%rhythmon'", 0, 15))});
        } else if (AcceptWord("rhythm")) {
            RequireTracks("%rhythm", 4, 5, "s E and F");
            const auto v = List("%rhythm", {"sample A", "sample B", "note", "pan offset"},
                                {{0, 127}, {0, 127}, {0, kSongNoteMax}, {-4, 4}}, 4);
            Emit({song_op::kRhythmPcm, static_cast<uint8_t>(v[0]), static_cast<uint8_t>(v[1]),
                  static_cast<uint8_t>(v[2]), static_cast<uint8_t>(static_cast<int8_t>(v[3]))});
        } else if (AcceptWord("retrigger")) {
            RequireTonal("%retrigger");
            // Writes no bytes by itself. The flag waits in the part, across rests and lines, until
            // EmitNote uses it up.
            part_->retrigger = true;
        } else if (AcceptWord("level")) {
            RequireRhythm("%level");
            const auto v = List("%level", {"instrument", "level"}, {{0, 5}, {0, 15}}, 2);
            uint8_t& level = part_->rhythmLevel[static_cast<size_t>(v[0])];
            // Keeps bit 4 and replaces the level: from the default 15, "%level 2,10" gives 0x0A,
            // and a following "%sampleb 2,1" makes it 0x1A.
            level = static_cast<uint8_t>((level & 0x10) | v[1]);
            Emit({song_op::kRhythmLevel, static_cast<uint8_t>(v[0]), level});
        } else if (AcceptWord("sampleb")) {
            RequireRhythm("%sampleb");
            const auto v = List("%sampleb", {"instrument", "switch"}, {{0, 5}, {0, 1}}, 2);
            uint8_t& level = part_->rhythmLevel[static_cast<size_t>(v[0])];
            // The other half: the level in the low four bits stays, only bit 4 changes.
            level = static_cast<uint8_t>((level & 0x0F) | (v[1] != 0 ? 0x10 : 0));
            Emit({song_op::kRhythmLevel, static_cast<uint8_t>(v[0]), level});
        } else if (AcceptWord("mute")) {
            RequireRhythm("%mute");
            const auto v = List("%mute", {"instrument", "switch"}, {{0, 5}, {0, 1}}, 2);
            Emit({song_op::kRhythmMute, static_cast<uint8_t>(v[0]), static_cast<uint8_t>(v[1])});
        } else if (AcceptWord("enable")) {
            RequireRhythm("%enable");
            Emit({song_op::kRhythmEnable, static_cast<uint8_t>(Number("an instrument mask 0 to 63 after '%enable'", 0, 63))});
        } else if (AcceptWord("pan")) {
            RequireRhythm("%pan");
            const auto v = List("%pan", {"instrument", "position"}, {{0, 5}, {1, 9}}, 2);
            Emit({song_op::kRhythmPan, static_cast<uint8_t>(v[0]), static_cast<uint8_t>(v[1])});
        } else {
            FailAt(start,
                   "unknown extended command (expected %loop, %loopstart, %loopend, %rate, %on, %off, %suppress, "
                   "%route, %hold, %rhythm, %rhythmon, %retrigger, %level, %sampleb, %mute, %enable or %pan)");
        }
    }

    void RequireRhythm(const char* command) {
        if (!IsRhythm()) FailAt(commandStart_, std::string("'") + command + "' belongs to the rhythm part R");
    }

    // One step of the song's work; past the bound the song is refused at the
    // outermost repeat being expanded (or the command, outside repeats).
    void CountWork() {
        // A step is one command or pass plus every byte read since the
        // last step, so a long run read as one command counts in full.
        work_ += 1 + static_cast<int64_t>(pos_ > lastCounted_ ? pos_ - lastCounted_ : 0);
        // From here on only new bytes are charged. A later pass over "[c]" costs 3: one step at
        // 'c', then one step and one byte at ']'.
        lastCounted_ = pos_;
        if (work_ <= kMaxWorkSteps) return;
        const std::string bound = std::to_string(kMaxWorkSteps) + " commands and repeat passes in the song)";
        // Within repeats the error points to the outermost '[', because the place where the count
        // ran out says little about the cause.
        if (outerRepeat_ != kNoRepeat) FailAt(outerRepeat_, "the repeats make too much work (more than " + bound);
        Fail("the song is too much work (more than " + bound);
    }

    static constexpr size_t kNoRepeat = static_cast<size_t>(-1);
    const std::string& text_;
    size_t pos_;
    // A reference to the counter in CompileSong, so the work adds up over all parts and lines.
    int64_t& work_;
    int32_t line_;
    size_t outerRepeat_ = kNoRepeat;
    size_t lastCounted_ = 0;
    size_t commandStart_ = 0;
    PartState* part_ = nullptr;
};

struct Line {
    std::string text;
    int32_t number;
};

// Cuts the text at line ends and numbers the lines from 1. The line ends themselves are not kept.
std::vector<Line> SplitLines(const std::string& text) {
    std::vector<Line> lines;
    std::string current;
    int32_t number = 1;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n' || c == '\r') {
            lines.push_back({current, number++});
            current.clear();
            // "\r\n" is one line end; taken as two, the line numbers in messages would run ahead.
            // A lone '\r' ends a line as well.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            current.push_back(c);
        }
    }
    // The rest after the last line end is a line too, even when empty, so the result holds at
    // least one.
    lines.push_back({current, number});
    return lines;
}

std::string Trim(const std::string& s) {
    size_t a = 0;
    size_t b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t')) --b;
    // Text made of blanks alone gives an empty string, as a and b meet.
    return s.substr(a, b - a);
}

// Strips a ';' comment from a part line.
std::string WithoutComment(const std::string& text) {
    const size_t semicolon = text.find(';');
    // Cuts at the end only, so the columns of what remains still fit the line.
    return semicolon == std::string::npos ? text : text.substr(0, semicolon);
}

}  // namespace

// Compiles the whole text and stops at the first error. song is emptied at the start and may be
// partly filled when false is returned; error is written only on failure.
bool CompileSong(const std::string& source, const std::string& fileName, SongImage& song, CompileError& error) {
    song = SongImage{};
    // Editors on Windows often begin a UTF-8 file with a byte-order mark; it
    // is no part of the song (columns on line 1 count after it).
    const bool bom = source.size() >= 3 && static_cast<unsigned char>(source[0]) == 0xEF &&
                     static_cast<unsigned char>(source[1]) == 0xBB && static_cast<unsigned char>(source[2]) == 0xBF;
    const std::string text = bom ? source.substr(3) : source;
    // One counter for the song, handed by reference to each parser; a counter for each line would
    // let many short lines pass the bound together.
    int64_t work = 0;
    // Kept outside the loop over the lines, so a part written on several lines goes on with its
    // octave, length and gate.
    std::array<PartState, kSongTrackCount> parts;
    for (int32_t t = 0; t < kSongTrackCount; ++t) parts[static_cast<size_t>(t)].track = t;
    int32_t comments = 0;
    int32_t currentLine = 0;
    auto fail = [&](int32_t line, size_t column, const std::string& message) {
        // Columns count from 0 in the parser and from 1 in the message.
        error = CompileError{fileName, line, static_cast<int32_t>(column) + 1, message};
        return false;
    };

    for (const Line& line : SplitLines(text)) {
        currentLine = line.number;
        size_t first = 0;
        while (first < line.text.size() && (line.text[first] == ' ' || line.text[first] == '\t')) ++first;
        // Blank lines and lines that are only a comment are passed over, so below there is a
        // character at first.
        if (first >= line.text.size() || line.text[first] == ';') continue;

        if (line.text[first] == '#') {
            size_t end = first + 1;
            while (end < line.text.size() && std::isalpha(static_cast<unsigned char>(line.text[end]))) ++end;
            const std::string word = line.text.substr(first + 1, end - first - 1);
            const std::string value = Trim(line.text.substr(end));
            size_t valueColumn = end;
            while (valueColumn < line.text.size() && (line.text[valueColumn] == ' ' || line.text[valueColumn] == '\t')) {
                ++valueColumn;
            }
            if (word == "title" || word == "comment") {
                // A ';' belongs to the title or comment here, since value is not cut at it.
                if (value.size() > static_cast<size_t>(kSongStringMax)) {
                    return fail(line.number, valueColumn, "a title or comment line holds at most 255 bytes");
                }
                if (word == "title") {
                    song.title = value;
                } else {
                    // comments is also the index of the next free place, so this test must come
                    // before it is used.
                    if (comments == 2) return fail(line.number, first, "a song has at most two #comment lines");
                    song.comments[static_cast<size_t>(comments++)] = value;
                }
            } else if (word == "ppz") {
                if (!IsSafePpzName(value)) {
                    return fail(line.number, valueColumn,
                                "expected a PPZ bank file name of 1 to 15 characters, without spaces, path "
                                "separators or '..'");
                }
                song.ppzName = value;
            } else if (word == "driver") {
                const std::string v = Trim(WithoutComment(value));
                if (v == "tarq") {
                    song.driver = SongDriver::Tarq;
                } else if (v == "lines") {
                    song.driver = SongDriver::LineMarker;
                } else if (v == "none") {
                    song.driver = SongDriver::None;
                } else {
                    return fail(line.number, valueColumn, "expected 'tarq', 'lines' or 'none' after #driver");
                }
            } else if (word == "tempo") {
                // The whole line is cut, not just the value, so that valueColumn and the columns
                // in errors stay right. The parser refers to this string, which has to live as
                // long as it does.
                const std::string text = WithoutComment(line.text);
                LineParser parser(text, valueColumn, work, line.number);
                try {
                    song.tempo = parser.DirectiveTempo();
                } catch (const Failure& f) {
                    return fail(line.number, f.column, f.message);
                }
            } else if (word == "volumedown") {
                const std::string v = Trim(WithoutComment(value));
                int32_t n = -1;
                // At most three characters, digits only: std::stoi can then not throw. Whatever
                // fails here leaves n at -1 and is refused together with 256 to 999.
                if (!v.empty() && v.size() <= 3 && v.find_first_not_of("0123456789") == std::string::npos) {
                    n = std::stoi(v);
                }
                if (n < 0 || n > 255) return fail(line.number, valueColumn, "expected 0 to 255 after #volumedown");
                song.volumeDown = static_cast<uint8_t>(n);
            } else {
                return fail(line.number, first,
                            "unknown directive '#" + word +
                                "' (expected #title, #comment, #ppz, #driver, #tempo or #volumedown)");
            }
            continue;
        }

        const std::string body = WithoutComment(line.text);
        size_t end = first;
        std::vector<int32_t> tracks;
        while (end < body.size() && body[end] != ' ' && body[end] != '\t') {
            const char c = body[end];
            if (c < 'A' || c > 'R') {
                return fail(line.number, end,
                            "expected part names at the start of the line (A to Q, R for the rhythm part), then a space");
            }
            // A to Q become 0 to 16; R has a number of its own.
            const int32_t track = c == 'R' ? kRhythmTrack : c - 'A';
            for (const int32_t t : tracks) {
                // A part named twice would get the same music two times in a row.
                if (t == track) return fail(line.number, end, std::string("part ") + c + " named twice");
            }
            tracks.push_back(track);
            ++end;
        }
        for (const int32_t t : tracks) {
            // The same text is read anew for each part, as octave, transpose or default length may
            // differ and give other bytes. The work is charged for each part as well.
            LineParser parser(body, end, work, line.number);
            try {
                parser.Run(parts[static_cast<size_t>(t)]);
            } catch (const Failure& f) {
                return fail(line.number, f.column, f.message);
            }
        }
    }
    static_cast<void>(currentLine);

    for (int32_t t = 0; t < kSongTrackCount; ++t) {
        PartState& part = parts[static_cast<size_t>(t)];
        if (part.loopPoint != kNoLoopPoint) {
            bool timed = false;
            // A loop without a note, rest or rhythm stroke would come round without any tick
            // passing. The walk starts at a command and goes on by whole commands, so a parameter
            // byte is not mistaken for an op.
            for (size_t p = part.loopPoint; p < part.events.size();) {
                const uint8_t op = part.events[p];
                if (op == song_op::kNote || op == song_op::kRest || op == song_op::kRhythm) timed = true;
                const size_t n = CommandSize(part.events, p);
                // A size of 0 would leave p where it is and the loop would not end.
                if (n == 0) break;
                p += n;
            }
            if (!timed) {
                const char name = t == kRhythmTrack ? 'R' : static_cast<char>('A' + t);
                // All lines have been read by now, so the place of the 'L' comes from the part and
                // not from the current line.
                error = CompileError{fileName, part.loopLine, static_cast<int32_t>(part.loopColumn) + 1,
                                     std::string("part ") + name + ": nothing plays after its loop point 'L'"};
                return false;
            }
        }
        // Moved only after the walk above has read them; the part is empty from here on.
        song.tracks[static_cast<size_t>(t)].events = std::move(part.events);
        song.tracks[static_cast<size_t>(t)].loopPoint = part.loopPoint;
    }
    std::vector<uint8_t> bytes;
    std::string reason;
    // The image is written to learn whether the song can be stored; the bytes are dropped and the
    // caller gets song.
    if (!WriteSongImage(song, bytes, reason)) {
        // The reason concerns the song as a whole, so it is put at the last line.
        error = CompileError{fileName, currentLine, 1, reason};
        return false;
    }
    return true;
}

}  // namespace winfmp::tools
