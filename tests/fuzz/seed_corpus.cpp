// Writes the fuzz targets' starting corpora: seed_corpus DIR makes DIR/<target>
// for each target and fills it with small inputs built by the project's own
// writers (the bank writer, the work-area layout), so that each target starts
// from inputs that reach deep into its code: good banks and damaged ones,
// songs with each driver's markers, step programs that play notes.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "common/files.h"
#include "common/bank_writer.h"
#include "common/wav.h"
#include "extension/host_work.h"
#include "song/song_compiler.h"

namespace {

namespace fs = std::filesystem;
namespace layout = winfmp::host_work_layout;
namespace tools = winfmp::tools;
using Bytes = std::vector<uint8_t>;

bool failed = false;

void Put(const fs::path& dir, const std::string& name, const Bytes& bytes) {
    std::string error;
    if (!tools::WriteFileAtomically((dir / name).string(), bytes, error)) failed = true;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

Bytes Ramp(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 1);
    return b;
}

// bank_file_fuzz: the first byte chooses the format (bit 0: PVI).
void BankSeeds(const fs::path& dir) {
    const Bytes pzi = tools::BuildPzi({Ramp(300), Ramp(40), Bytes(1, 128)});
    const Bytes pvi = tools::BuildPviFromPcm({Ramp(256), Ramp(64)});
    Put(dir, "pzi", Concat({{0}, pzi}));
    Put(dir, "pzi-interpolated", Concat({{2}, pzi}));
    Put(dir, "pzi-header-only", Concat({{0}, Bytes(pzi.begin(), pzi.begin() + tools::kPziDataOffset)}));
    Put(dir, "pzi-short", Concat({{0}, Bytes(pzi.begin(), pzi.begin() + 100)}));
    Put(dir, "pvi", Concat({{1}, pvi}));
    Bytes many = pvi;
    many[tools::kPviCountOffset] = 200;  // more entries than a bank holds
    Put(dir, "pvi-count-200", Concat({{1}, many}));
    Put(dir, "pvi-header-short", Concat({{1}, Bytes(pvi.begin(), pvi.begin() + 20)}));
    // Entries past the data and reversed.
    std::vector<tools::PviEntry> entries = {{0, 3}, {10, 2}, {0xFFF0, 0xFFFF}};
    Put(dir, "pvi-bad-entries", Concat({{1}, tools::BuildPviFile(entries, Bytes(64, 0x77))}));
}

Bytes Song(std::string_view text, uint16_t word = 0x10) {
    Bytes s(static_cast<size_t>(word) + 4, 0);
    s[0] = static_cast<uint8_t>(word);
    s[1] = static_cast<uint8_t>(word >> 8);
    s.insert(s.end(), text.begin(), text.end());
    return s;
}

void DetectSeeds(const fs::path& dir) {
    Put(dir, "tarq", Song("#Title x using TARQ\r\n"));
    Put(dir, "lines", Song("a\r\nb\r\nc\r\nd\r\n"));
    Put(dir, "both", Song("using TARQ\r\n\r\n\r\n\r\n"));
    Put(dir, "neither", Song("plain text"));
    Put(dir, "word-past-end", Song("using TARQ", 0xFFFF));
    Put(dir, "one-byte", {0x10});
}

void AdpcmSeeds(const fs::path& dir) {
    Put(dir, "rise", Concat({{0}, Bytes(64, 0x77)}));
    Put(dir, "fall", Concat({{0}, Bytes(64, 0xFF)}));
    Put(dir, "quiet", Concat({{16}, Bytes(64, 0x00), Bytes(64, 0x88)}));
    Put(dir, "ramp", Concat({{7}, Ramp(200)}));
}

// A step program of driver_tick_fuzz, written the way it reads it.
class Program {
public:
    Program() { bytes_.push_back(1); }  // interpolation on
    // region: 0-5 records 3, 4, 5, 14, 15, 16; 6 rhythm work; 7 global words.
    template <typename T>
    Program& Work(int32_t region, int32_t offset, T value) {
        bytes_.push_back(0);
        bytes_.push_back(static_cast<uint8_t>(region));
        bytes_.push_back(static_cast<uint8_t>(offset));
        bytes_.push_back(static_cast<uint8_t>(offset >> 8));
        bytes_.push_back(static_cast<uint8_t>(sizeof(T) - 1));
        for (size_t k = 0; k < sizeof(T); ++k) {
            bytes_.push_back(static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * k)));
        }
        return *this;
    }
    Program& Own(uint32_t offset, uint8_t value) {
        bytes_.insert(bytes_.end(), {2, static_cast<uint8_t>(offset), static_cast<uint8_t>(offset >> 8), 0, value});
        return *this;
    }
    Program& Tick(int32_t n = 1) {
        for (int32_t i = 0; i < n; ++i) bytes_.push_back(3);
        return *this;
    }
    Program& Reset() { bytes_.push_back(5); return *this; }
    Program& Mix(uint8_t frames) { bytes_.insert(bytes_.end(), {6, frames}); return *this; }
    Program& Rate(uint8_t index) { bytes_.insert(bytes_.end(), {7, index}); return *this; }
    const Bytes& bytes() const { return bytes_; }

private:
    Bytes bytes_;
};

template <typename T>
int32_t Off(layout::Field<T> f) { return f.offset; }

// Record 14 (region 3) starts a TARQ note; record 3 (region 0) a line-marker
// note.
void DriverSeeds(const fs::path& tarqDir, const fs::path& lineDir) {
    namespace part = layout::part;
    Program tarq;
    tarq.Reset()
        .Work(3, Off(part::noteFlags), uint8_t{0}).Work(3, Off(part::note), uint8_t{48})
        .Work(3, Off(part::lengthCount), int32_t{20}).Work(3, Off(part::partVolume), uint8_t{16})
        .Work(3, Off(part::voice), uint8_t{1}).Work(4, Off(part::noteFlags), uint8_t{8})
        .Work(5, Off(part::noteFlags), uint8_t{8}).Tick(3).Mix(63)
        .Work(3, Off(part::modSwitches), uint8_t{0xE0}).Work(3, Off(part::lfoSpeed), int32_t{1})
        .Work(3, Off(part::lfoDepth), int32_t{4}).Work(3, Off(part::lfoStep), int32_t{30})
        .Tick(8).Mix(63).Work(3, Off(part::noteFlags), uint8_t{0x20})
        .Work(3, Off(part::portaTargetNote), uint8_t{60}).Work(3, Off(part::portaStep), int8_t{3})
        .Tick(8).Own(5, 0xFF).Tick(2).Rate(2).Mix(63);
    Put(tarqDir, "note-lfo-porta", tarq.bytes());
    Program rhythm;
    rhythm.Reset()
        .Work(1, Off(layout::low_part::rhythmEnable), int32_t{1})
        .Work(6, Off(layout::rhythm::rhythmMaskA) - layout::rhythmWorkOffset, uint32_t{0x3F})
        .Work(6, Off(layout::rhythm::rhythmMaskB) - layout::rhythmWorkOffset, uint32_t{0x3F})
        .Work(6, Off(layout::rhythm::rhythmLengthCount) - layout::rhythmWorkOffset, int32_t{4})
        .Tick(4).Mix(40).Work(7, Off(layout::volumeDown), uint8_t{3}).Tick(2);
    Put(tarqDir, "rhythm", rhythm.bytes());

    Program line;
    line.Reset()
        .Work(0, Off(layout::low_part::pcmRoute), int32_t{255}).Work(0, Off(part::note), uint8_t{50})
        .Work(0, Off(part::newNote), uint32_t{0x8000}).Work(0, Off(part::voice), uint32_t{2})
        .Work(0, Off(part::partVolume), uint8_t{2}).Tick(2).Mix(63)
        .Work(0, Off(part::modSwitches), uint8_t{0x90}).Work(0, Off(part::lfoSpeed), int32_t{1})
        .Work(0, Off(part::lfoDepth), int32_t{3}).Work(0, Off(part::lfoStep), int32_t{-20})
        .Work(0, Off(layout::low_part::cmdParam1), int32_t{10}).Tick(6).Own(3, 0x7F).Tick(2)
        .Work(0, Off(part::modSwitches), uint8_t{0x01}).Tick(2).Mix(30);
    Put(lineDir, "note-vibrato", line.bytes());
}

// song_fuzz reads its settings from the end of the input: a few inputs of
// fixed pseudo-random bytes of several lengths start it off.
void SongSeeds(const fs::path& dir) {
    std::mt19937 random(12);
    for (const size_t n : {64u, 300u, 900u, 2000u}) {
        Bytes b(n);
        for (uint8_t& v : b) v = static_cast<uint8_t>(random());
        Put(dir, "random-" + std::to_string(n), b);
    }
}

// song_image_fuzz: small compiled songs that reach every kind of command.
void SongImageSeeds(const fs::path& dir) {
    const char* songs[] = {
        "#driver tarq\n#ppz A.PZI\nO @1 v12 px-2 M2,1,4,3,1 E2,-3,4,5 P2,0,1 L [c8 {c g}8 r8]2 %loopstart 9\n",
        "#driver lines\nD %route 15 %loop 100,900 N1,2,3,4 %hold 1 k2 q3 c4& d4 %off e4 %on f4\n",
        "E %rhythm 3,4,48,-1 %rhythmon 1 %rate 8000 r4\nR L %level 1,9 %sampleb 1,1 %mute 2,1 %enable 7 bh8 s8 r8\n",
        "#tempo 1000\nA t1 V3 %retrigger c1.& d16 L e%3\nB L c%1\n",
    };
    int n = 0;
    for (const char* text : songs) {
        tools::SongImage song;
        tools::CompileError error;
        Bytes bytes;
        std::string reason;
        if (!tools::CompileSong(text, "seed", song, error) || !tools::WriteSongImage(song, bytes, reason)) {
            failed = true;
            continue;
        }
        Put(dir, "song-" + std::to_string(n++), bytes);
    }
}

// song_compiler_fuzz: the texts above and a few that reach the compiler's
// edges (repeats with breaks, every directive, a byte-order mark, CR-LF).
void SongTextSeeds(const fs::path& dir) {
    const char* texts[] = {
        "#title t\n#comment a\n#comment b\n#ppz A.PZI\n#driver tarq\n#tempo 60.5\n#volumedown 3\n",
        "A o4 l8 [c d : e]3 [[c]2 >c<]2 r2. c%5^4&d _2 __-1 {c >c}4\n",
        ("\xEF\xBB\xBF" "D %route 255 c d %off r %on\r\nR b [h s]4 %pan 1,5 r %level 2,3\r\n"),
        "O M1,2,3,4,5 M+ N- E1,2,3,4 E- P1,2,3,4 Q6 q2 k3 D-5 px-3 p2 @9 v15 V8 t120\n",
    };
    int n = 0;
    for (const char* text : texts) {
        const std::string s(text);
        Put(dir, "text-" + std::to_string(n++), Bytes(s.begin(), s.end()));
    }
}

// wav_fuzz: files of each form the reader takes, and the chunk layouts
// around them that have broken readers (odd sizes, sizes near 4 GiB, a data
// chunk whose size was never written).
void WavSeeds(const fs::path& dir) {
    const auto le = [](uint32_t v, int n) {
        Bytes b;
        for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return b;
    };
    const auto tag = [](const char* t) { return Bytes(t, t + 4); };
    const Bytes mono = tools::BuildWav16(16000, 1, {1, -2, 300, -4000, 32767, -32768});
    const Bytes stereo = tools::BuildWav16(44100, 2, {5, -5, 7, -7});
    Put(dir, "mono16", mono);
    Put(dir, "stereo16", stereo);
    // 8-bit mono.
    Put(dir, "mono8", Concat({tag("RIFF"), le(40, 4), tag("WAVE"), tag("fmt "), le(16, 4), le(1, 2), le(1, 2),
                              le(8000, 4), le(8000, 4), le(1, 2), le(8, 2), tag("data"), le(4, 4), {0, 128, 255, 7}}));
    // The extensible form with PCM's identifier.
    Put(dir, "extensible", Concat({tag("RIFF"), le(72, 4), tag("WAVE"), tag("fmt "), le(40, 4), le(0xFFFE, 2),
                                   le(1, 2), le(8000, 4), le(16000, 4), le(2, 2), le(16, 2), le(22, 2), le(16, 2),
                                   le(4, 4), {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71},
                                   tag("data"), le(4, 4), {1, 0, 2, 0}}));
    const Bytes head(mono.begin(), mono.begin() + 36);
    const Bytes samples(mono.begin() + 44, mono.end());
    // An odd chunk before the data, with its pad byte.
    Put(dir, "odd-chunk", Concat({head, tag("LIST"), le(3, 4), {'a', 'b', 'c', 0}, tag("data"), le(12, 4), samples}));
    // A streamed file: sizes all ones.
    Put(dir, "streamed", Concat({head, tag("data"), le(0xFFFFFFFF, 4), samples}));
    // Chunks after the data whose sizes wrap 32 bits.
    Put(dir, "huge-chunk", Concat({mono, tag("junk"), le(0xFFFFFFF8, 4), Bytes(8, 0)}));
    Put(dir, "odd-huge-chunk", Concat({mono, tag("junk"), le(0xFFFFFFF7, 4), Bytes(8, 0)}));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: seed_corpus DIR\n");
        return 2;
    }
    const fs::path root = argv[1];
    std::error_code error;
    for (const char* target : {"bank_file_fuzz", "detect_fuzz", "adpcm_fuzz", "tarq_tick_fuzz",
                               "line_marker_tick_fuzz", "song_fuzz", "song_image_fuzz", "wav_fuzz",
                               "song_compiler_fuzz"}) {
        fs::create_directories(root / target, error);
        if (error) {
            std::fprintf(stderr, "seed_corpus: cannot create %s\n", (root / target).string().c_str());
            return 1;
        }
    }
    BankSeeds(root / "bank_file_fuzz");
    DetectSeeds(root / "detect_fuzz");
    AdpcmSeeds(root / "adpcm_fuzz");
    DriverSeeds(root / "tarq_tick_fuzz", root / "line_marker_tick_fuzz");
    SongSeeds(root / "song_fuzz");
    SongImageSeeds(root / "song_image_fuzz");
    SongTextSeeds(root / "song_compiler_fuzz");
    WavSeeds(root / "wav_fuzz");
    if (failed) {
        std::fprintf(stderr, "seed_corpus: a seed could not be written\n");
        return 1;
    }
    return 0;
}
