#include "player/player.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include <nlohmann/json.hpp>

#include "common/files.h"
#include "common/program.h"
#include "common/wav.h"
#include "player/levels.h"
#include "player/live_playback.h"
#include "player/render_schedule.h"
#include "player/stems.h"
#include "player/trace.h"
#include "player/winfmp_module.h"

namespace winfmp::player {

namespace {

std::atomic<bool> stopRequested{false};

constexpr int64_t kMaxFrames = kMaxWavFrames;

int Fail(int code, const std::string& message) {
    std::fprintf(stderr, "fmpplay: %s\n", message.c_str());
    return code;
}

void Warn(const std::string& message) { std::fprintf(stderr, "fmpplay: warning: %s\n", message.c_str()); }

template <typename T>
HostValue Arg(T* pointer) {
    return reinterpret_cast<HostValue>(pointer);
}

// The references the player holds, given back in reverse order on every path.
struct Interfaces {
    HostDriver* driver = nullptr;  // counted unless it is the flat adapter
    bool counted = false;
    ExtensionInfo* extension = nullptr;
    TraceListener* listener = nullptr;
    MixingControl* mixing = nullptr;

    ~Interfaces() {
        if (mixing != nullptr) mixing->Release();
        if (extension != nullptr) extension->Release();
        if (counted && driver != nullptr) driver->Release();
        // The object gave back its reference as it went; this is the player's.
        if (listener != nullptr) listener->Release();
    }
};

// A text that the host writes into a buffer it is given; the buffer is
// zeroed first and always ends in a NUL. The "f" operations answer for the
// song that is loaded: (buffer, 0), and for the PPZ name (buffer, 0, 0), as
// the object itself asks for it. 0 means the text is there.
class HostText {
public:
    char* buffer() {
        std::memset(text_, 0, sizeof text_);
        return text_;
    }
    std::string Take(int32_t result) {
        text_[sizeof text_ - 1] = '\0';
        return result == 0 ? std::string(text_) : std::string();
    }

private:
    char text_[1024];
};

std::string Quoted(const std::string& text) { return text.empty() ? "(none)" : text; }


// The directory of the host's PCM directory list that holds the bank file,
// as the object searches it ("" when none does).
std::string BankDirectory(const uint8_t* work, const std::string& name) {
    if (work == nullptr || name.empty()) return "";
    const auto& dirs = reinterpret_cast<const HostWorkArea*>(work)->pcmDirectories;
    for (const char(&entry)[sizeof dirs[0]] : dirs) {
        const std::string dir(entry, strnlen(entry, sizeof entry));
        if (dir.empty()) break;
        int64_t size = 0;
        if (tools::CodePageFileSize((dir + "\\" + name).c_str(), size)) return dir;
    }
    return "";
}


class Progress {
public:
    Progress(bool enabled, int32_t rate, int64_t total) : enabled_(enabled), rate_(rate), total_(total) {}

    void Update(int64_t position, bool last = false) {
        if (!enabled_) return;
        const auto now = std::chrono::steady_clock::now();
        if (!last && now - shown_ < std::chrono::milliseconds(100)) return;
        shown_ = now;
        const double at = static_cast<double>(position) / rate_;
        const double spent = std::chrono::duration<double>(now - begun_).count();
        const double speed = spent > 0 ? at / spent : 0.0;
        char line[160];
        if (total_ > 0) {
            const double part = std::min(1.0, static_cast<double>(position) / static_cast<double>(total_));
            char bar[31];
            const int filled = static_cast<int>(part * 30);
            for (int i = 0; i < 30; ++i) bar[i] = i < filled ? '#' : '.';
            bar[30] = '\0';
            std::snprintf(line, sizeof line, "\r[%s] %s / %s  %5.1fx ", bar, Clock(at).c_str(),
                          Clock(static_cast<double>(total_) / rate_).c_str(), speed);
        } else {
            std::snprintf(line, sizeof line, "\r%s  %5.1fx ", Clock(at).c_str(), speed);
        }
        std::fputs(line, stderr);
        if (last) std::fputs("\n", stderr);
        std::fflush(stderr);
    }

private:
    bool enabled_;
    int32_t rate_;
    int64_t total_;
    std::chrono::steady_clock::time_point begun_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point shown_{};
};

// ---- The silent scan ----

// The scan's output rate: the lowest that fmpplay offers, so that the host
// synthesises as few frames as it can for each second of song; the host's
// ticks follow song time, so the loop count moves at the same moments as at
// any other rate.
constexpr int32_t kScanRate = 8000;
// Frames per getpcmdata call in the scan: the length is known to 1 ms.
constexpr int32_t kScanBlock = kScanRate / 1000;

// Where the song's loop count moves, measured by playing it: the frame (at
// kScanRate) after whose block it first read 1 or more, and 2 or more.
// The song's path and the PCM directories as the DLL and the host take them:
// in the system's code page.
struct HostPaths {
    std::string song;
    std::vector<std::string> dirs;
};

struct Measured {
    int64_t first = -1;   // -1: did not move within the limit
    int64_t second = -1;
    bool Length() const { return first > 0; }
    bool Loop() const { return second > first && first > 0; }
    double LengthSeconds() const { return static_cast<double>(first) / kScanRate; }
    double LoopSeconds() const { return static_cast<double>(second - first) / kScanRate; }
};

// A scan frame as a frame at rate, rounded up: the count has moved there too.
int64_t AtRate(int64_t scanFrames, int32_t rate) {
    return std::min((scanFrames * rate + kScanRate - 1) / kScanRate, kMaxFrames);
}

// Plays the song silently on a driver object of its own, so that the object
// or the flat exports that render it start untouched. The object gets the
// driver mask 0, so that no extension driver is selected: with no driver and
// no listener the DLL hands each block to the host in one call, and only the
// host's own work remains (its loop count is the host's, whatever driver
// would play the PCM parts). Nothing the song would play here is written.
// The scan goes as far as what it says can matter: limitSeconds of song
// time, and the second move only when wanted.
Measured Scan(const Exports& exports, const Options& o, const HostPaths& paths, const std::vector<uint8_t>& bytes,
              double limitSeconds, bool wantLoop) {
    Measured m;
    void* object = nullptr;
    const int32_t created = exports.CoCreateInstance(&kHostDriverClassId, nullptr, 7, &kHostDriverId, &object);
    if (created < 0 || object == nullptr) return m;
    Interfaces held;
    held.driver = static_cast<HostDriver*>(object);
    held.counted = true;
    void* extension = nullptr;
    if (held.driver->QueryInterface(&kExtensionInfoId, &extension) == kResultOk && extension != nullptr) {
        held.extension = static_cast<ExtensionInfo*>(extension);
        held.extension->setdrivermask(0);
    }
    HostDriver& d = *held.driver;
    if (!d.init(0)) return m;
    d.setpcmrate(kScanRate);
    d.setppzrate(kScanRate);
    for (const std::string& dir : paths.dirs) d.setpcmdir(Arg(dir.c_str()));
    const int32_t loaded = o.memory ? d.load2(bytes.data(), static_cast<int32_t>(bytes.size()))
                                    : d.load(paths.song.c_str());
    if (!WINFMP_LOAD_TAKEN(loaded) && loaded != kLoadBankNotFound) return m;
    d.start();
    StereoFrame16 buffer[kScanBlock];
    const auto limit = static_cast<int64_t>(std::ceil(limitSeconds * kScanRate));
    for (int64_t at = 0; at < limit && !stopRequested.load();) {
        d.getpcmdata(buffer, kScanBlock);
        at += kScanBlock;
        const int32_t count = d.getloopcount();
        if (count >= 1 && m.first < 0) {
            m.first = at;
            if (!wantLoop) break;
        }
        if (count >= 2) {
            m.second = at;
            break;
        }
    }
    d.stop();
    return m;
}

// ---- What the run prints ----

// Objects keep their keys in the order written.
using Json = nlohmann::ordered_json;

// JSON is UTF-8: the host's texts come in the songs' code page and are
// converted; paths go as they came, any byte that is not UTF-8 replaced.
std::string Dump(const Json& object) {
    return object.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json SecondsOrNull(bool known, double seconds) {
    return known ? Json(std::round(seconds * 1000.0) / 1000.0) : Json(nullptr);
}

}  // namespace

int SongFailed(const Options& o, const Job& job, int code, const std::string& message) {
    Fail(code, message);
    if (o.json) {
        std::printf("%s\n", Dump({{"song", job.song}, {"error", message}, {"exitCode", code}}).c_str());
    }
    return code;
}

namespace {

bool EndsInSeparator(const std::string& path) {
    return !path.empty() && (path.back() == '/' || path.back() == '\\');
}

// The song's file name without its folder and its extension.
std::string Stem(const std::string& song) {
    const size_t slash = song.find_last_of("/\\:");
    std::string name = slash == std::string::npos ? song : song.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    return name;
}

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}


// One song from its load to its summary. With kept, the render is held back
// there, uncommitted, with its tick records and its summary, for the stems
// and the roll; else its files are committed and the summary printed here.
int Play(const Exports& exports, const Options& o, const Job& job, Rendered* kept) {
    // Paths reach the DLL in the system's code page, as a player passes them.
    std::string error;
    HostPaths paths;
    if (!tools::SystemCodePagePath(job.song, paths.song, error)) return SongFailed(o, job, kExitSong, error);
    for (const std::string& dir : o.pcmDirs) {
        if (!tools::SystemCodePagePath(dir, paths.dirs.emplace_back(), error)) {
            return SongFailed(o, job, kExitUsage, error);
        }
    }
    // An empty file is no song: refused before the host sees it.
    int64_t songSize = -1;
    if (tools::CodePageFileSize(paths.song.c_str(), songSize) && songSize == 0) {
        return SongFailed(o, job, kExitSong, job.song + " is empty: no song");
    }
    // The song's bytes, for --memory; read here so that a missing file says so.
    // They outlive the driver object: a host may play from the bytes it was
    // given, as it may keep the PCM directory strings (paths).
    std::vector<uint8_t> bytes;
    if (o.memory) {
        if (!tools::ReadFileBytes(job.song, bytes, error)) return SongFailed(o, job, kExitSong, error);
        if (bytes.empty()) return SongFailed(o, job, kExitSong, job.song + " is empty: no song");
        if (bytes.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
            return SongFailed(o, job, kExitSong, job.song + " is too large for the host");
        }
    }

    Interfaces held;
    FlatDriver flat(exports);
    if (o.flat) {
        held.driver = &flat;
    } else {
        void* object = nullptr;
        const int32_t created = exports.CoCreateInstance(&kHostDriverClassId, nullptr, 7, &kHostDriverId, &object);
        if (created < 0 || object == nullptr) {
            char text[96];
            std::snprintf(text, sizeof text, "WinFMP.dll gave no driver object (0x%08X)", static_cast<uint32_t>(created));
            return SongFailed(o, job, kExitLibrary, text);
        }
        held.driver = static_cast<HostDriver*>(object);
        held.counted = true;
        void* extension = nullptr;
        if (held.driver->QueryInterface(&kExtensionInfoId, &extension) == kResultOk && extension != nullptr) {
            held.extension = static_cast<ExtensionInfo*>(extension);
        } else if (!o.trace.empty() || o.driverMask || kept != nullptr || job.mix.Any()) {
            // The host alone, without this library in front of it.
            return SongFailed(o, job, kExitLibrary,
                              "the driver object offers no ExtensionInfo (--trace, --driver-mask, --stems, --roll, "
                              "--mute and --solo need it)");
        }
    }
    HostDriver& d = *held.driver;

    if (!d.init(0)) return SongFailed(o, job, kExitLibrary, "the host did not initialise (init gave false)");
    d.setpcmrate(o.rate);
    if (o.ppzRate) d.setppzrate(*o.ppzRate);
    if (o.interpolation) d.setppzinterpolation(*o.interpolation ? 1u : 0u);
    for (size_t i = 0; i < paths.dirs.size(); ++i) {
        if (!d.setpcmdir(Arg(paths.dirs[i].c_str()))) Warn("the host did not take PCM directory " + o.pcmDirs[i]);
    }
    if (o.driverMask && held.extension != nullptr) held.extension->setdrivermask(*o.driverMask);

    const int32_t loaded = o.memory ? d.load2(bytes.data(), static_cast<int32_t>(bytes.size()))
                                    : d.load(paths.song.c_str());
    if (loaded == kLoadFileUnreadable) return SongFailed(o, job, kExitSong, "cannot read " + job.song);
    const bool bankMissing = loaded == kLoadBankNotFound;
    if (!WINFMP_LOAD_TAKEN(loaded) && !bankMissing) {
        return SongFailed(o, job, kExitSong, "the host refused " + job.song + " (code " + std::to_string(loaded) + ")");
    }

    HostText text;
    const std::string ppzName = text.Take(d.fgetdefinedppzfilename(Arg(text.buffer()), 0, 0));
    const uint8_t* work = d.getworks();
    const int32_t kind = held.extension != nullptr ? held.extension->getdetectedkind() : -1;
    const std::string driverName = kind < 0 ? "unknown (no ExtensionInfo)" : DriverName(kind);
    if (bankMissing) Warn("PCM bank " + ppzName + " is in none of the host's PCM directories; the PCM parts stay silent");
    // --info shows the length and the loop. A render needs no more than its
    // own limit of song time (what lies beyond ends nothing) and no second
    // pass for a single loop.
    const double scanLimit = o.info || !o.seconds ? kScanLimitSeconds : std::min(*o.seconds, kScanLimitSeconds);
    // The roll marks where the loop begins: that takes the second pass too.
    const Measured measured = Scan(exports, o, paths, bytes, scanLimit,
                                   o.info || o.loops.value_or(kDefaultLoops) > 1 || !job.roll.empty());
    if (stopRequested.load()) return Fail(kExitInterrupted, "interrupted; nothing written");

    if (o.info) {
        const std::string title = text.Take(d.fgetcomment(Arg(text.buffer()), 0));
        const std::string comment2 = text.Take(d.fgetcomment2(Arg(text.buffer()), 0));
        const std::string comment3 = text.Take(d.fgetcomment3(Arg(text.buffer()), 0));
        const std::string pcmName = text.Take(d.fgetdefinedpcmfilename(Arg(text.buffer()), 0));
        const std::string where = BankDirectory(work, ppzName);
        if (o.json) {
            const Json info = {
                {"song", job.song},
                {"title", tools::Cp932ToUtf8(title)},
                {"comments", {tools::Cp932ToUtf8(comment2), tools::Cp932ToUtf8(comment3)}},
                {"pcmBank", tools::Cp932ToUtf8(pcmName)},
                {"ppzBank", tools::Cp932ToUtf8(ppzName)},
                {"ppzBankFound", !ppzName.empty() && !bankMissing},
                {"ppzBankDirectory", where.empty() ? Json(nullptr) : Json(where)},
                {"driver", driverName},
                {"lengthSeconds", SecondsOrNull(measured.Length(), measured.LengthSeconds())},
                {"loopSeconds", SecondsOrNull(measured.Loop(), measured.LoopSeconds())},
            };
            std::printf("%s\n", Dump(info).c_str());
            return kExitOk;
        }
        std::printf("song:      %s\n", job.song.c_str());
        std::printf("title:     %s\n", Quoted(title).c_str());
        std::printf("comment:   %s\n", Quoted(comment2).c_str());
        std::printf("comment:   %s\n", Quoted(comment3).c_str());
        std::printf("PCM bank:  %s\n", Quoted(pcmName).c_str());
        std::printf("PPZ bank:  %s%s\n", Quoted(ppzName).c_str(),
                    ppzName.empty()  ? ""
                    : bankMissing    ? " (not found in the host's PCM directories)"
                    : where.empty()  ? ""
                                     : (" (found in " + where + ")").c_str());
        std::printf("driver:    %s\n", driverName.c_str());
        if (measured.Loop()) {
            std::printf("length:    %s to the loop's end, loop %s (measured by playing)\n",
                        Clock(measured.LengthSeconds()).c_str(), Clock(measured.LoopSeconds()).c_str());
        } else if (measured.Length()) {
            std::printf("length:    %s to the loop's end, loop unknown (no second pass in %s; measured by playing)\n",
                        Clock(measured.LengthSeconds()).c_str(), Clock(kScanLimitSeconds).c_str());
        } else {
            std::printf("length:    unknown (the loop count did not move in %s of playing)\n",
                        Clock(kScanLimitSeconds).c_str());
        }
        return kExitOk;
    }

    // The object delivers 44100 Hz frames when asked for 55555 (a host mode
    // of its own), so the file says what the frames really are.
    const int32_t rate = WINFMP_OUTPUT_RATE(o.rate);

    // Where rendering ends. The song's loop count is read at fixed points;
    // the fade then runs for its own length. Where the scan saw the loops end
    // also ends them, so that the fade begins right at the loop's end and a
    // song whose count stops moving ends too.
    const bool loopsActive = o.loops.has_value() || measured.Length();
    const int32_t loops = o.loops.value_or(kDefaultLoops);
    // Without a measured length nothing says that the loop count will ever
    // get there: a limit of its own then, unless --seconds gives one.
    int64_t limit = kMaxFrames;
    const bool defaultLimit = !o.seconds && !measured.Length();
    if (o.seconds) {
        limit = FramesOf(*o.seconds, rate);
    } else if (defaultLimit) {
        limit = FramesOf(kDefaultLimitSeconds, rate);
    }
    int64_t expectedEnd = kMaxFrames;
    if (loopsActive && measured.Length() && (loops == 1 || measured.Loop())) {
        // The scan saw the count moved at the end of one of its blocks; two
        // frames more cover the rounding of the host's tick to this rate's
        // frames, so that the count reads the loops played when the render
        // ends here.
        const int64_t scanEnd = measured.first + static_cast<int64_t>(loops - 1) * (measured.second - measured.first);
        expectedEnd = std::min(AtRate(scanEnd, rate) + 2, kMaxFrames);
    }

    if (job.mix.Any()) {
        void* mixing = nullptr;
        if (held.driver->QueryInterface(&kMixingControlId, &mixing) != kResultOk || mixing == nullptr) {
            return SongFailed(o, job, kExitLibrary, "the driver object offers no MixingControl (--mute, --solo and --stems need it)");
        }
        held.mixing = static_cast<MixingControl*>(mixing);
        held.mixing->setpcmmask(job.mix.pcmMask);
        held.mixing->sethostmute(job.mix.hostMute ? 1 : 0);
    }

    // ---- live playback (--play): played through the audio device ----
    if (o.play) {
        RenderSchedule schedule({rate, loopsActive, loops, limit, defaultLimit, expectedEnd, o.fadeSeconds});
        const LiveSong song{d, held.extension, work, kind, driverName, rate, job.song, job.output};
        return PlayLive(o, song, schedule);
    }

    // Held on the heap, so that a kept render can take them along.
    auto wavFile = std::make_unique<tools::WavWriter>();
    auto traceFile = std::make_unique<TraceWriter>();
    tools::WavWriter& wav = *wavFile;
    TraceWriter& trace = *traceFile;
    if (!wav.Open(job.output, rate, 2, error)) return SongFailed(o, job, kExitOutput, error);
    ChannelReader reader;
    // The stems and the roll need the tick records, with or without a trace.
    if (!job.trace.empty() || kept != nullptr) {
        void* tarq = nullptr;
        void* line = nullptr;
        held.extension->gettarqwork(&tarq);
        held.extension->getlinemarkerwork(&line);
        reader = ChannelReader(kind, tarq, line, work);
        held.listener = new TraceListener(reader, o.block);
        TickListener* previous = nullptr;
        held.extension->setticklistener(held.listener, &previous);
        if (previous != nullptr) previous->Release();
        const std::string header = "# " + job.song + ", driver " + driverName + ", " + std::to_string(rate) +
                                   " Hz: a line for each host tick that changed a PCM channel\n"
                                   "# tick N frame F | chC NOTE sSAMPLE vVOLUME pPAN fFREQUENCY"
                                   " (0x8000 plays the sample at its own rate)" +
                                   std::string(reader.Channels() == 0 ? "\n# no extension driver: no PCM channel plays" : "");
        if (!job.trace.empty() && !trace.Open(job.trace, header, reader.Channels(), error)) {
            return SongFailed(o, job, kExitOutput, error);
        }
    }

    d.start();
    if (held.listener != nullptr) held.listener->RecordStart();

    std::vector<StereoFrame16> buffer(static_cast<size_t>(o.block));
    Levels levels;
    // The end rules are those of live playback: one schedule serves both.
    RenderSchedule schedule({rate, loopsActive, loops, limit, defaultLimit, expectedEnd, o.fadeSeconds});
    Progress progress(o.progress, rate, schedule.total());
    while (!stopRequested.load()) {
        const int32_t n = schedule.Next(o.block);
        if (n == 0) break;
        if (held.listener != nullptr) held.listener->BeginBlock(buffer.data(), schedule.position());
        d.getpcmdata(buffer.data(), n);
        schedule.Played(d, n);
        const int64_t position = schedule.position();
        levels.Add(buffer.data(), static_cast<int32_t>(n));
        if (!wav.Append(reinterpret_cast<const int16_t*>(buffer.data()), static_cast<size_t>(n) * 2)) {
            return SongFailed(o, job, kExitOutput, "cannot write " + job.output);
        }
        if (held.listener != nullptr) {
            if (!job.trace.empty() && !trace.Write(held.listener->Records())) {
                return SongFailed(o, job, kExitOutput, "cannot write " + job.trace);
            }
            if (kept != nullptr) KeepChanges(held.listener->Records(), reader.Channels(), kept->changes);
            held.listener->Records().clear();
        }
        progress.Update(position);
    }
    const int64_t position = schedule.position();
    const int32_t loopCount = schedule.FinalLoopCount(d);
    d.stop();
    if (stopRequested.load()) {
        if (o.progress) std::fputs("\n", stderr);
        return Fail(kExitInterrupted, "interrupted; nothing written");
    }
    progress.Update(position, true);
    if (schedule.stoppedAtDefaultLimit()) {
        Warn("the loop count did not move in " + Clock(kScanLimitSeconds) + " of playing: stopped at " +
             std::to_string(static_cast<int>(kDefaultLimitSeconds)) + " s (--seconds sets another limit)");
    }

    // The WAV and the trace appear together or not at all.
    std::vector<tools::OutputFile*> outputs{&wav.Output()};
    if (!job.trace.empty()) outputs.push_back(&trace.Output());
    if (!wav.Complete(error) || (kept == nullptr && !tools::CommitAll(outputs, error))) {
        return SongFailed(o, job, kExitOutput, error);
    }
    // With the WAV on standard output, the summary goes with the messages.
    std::FILE* summaryStream = job.output == tools::kStandardOutput ? stderr : stdout;

    {
        const Json summary = {
            {"song", job.song},
            {"output", job.output},
            {"trace", job.trace.empty() ? Json(nullptr) : Json(job.trace)},
            {"seconds", std::round(static_cast<double>(position) / rate * 1000.0) / 1000.0},
            {"frames", position},
            {"rate", rate},
            {"peakDbfs", levels.peak == 0 ? Json(nullptr) : Json(levels.PeakDb())},
            {"clippedFrames", levels.clipped},
            {"driver", driverName},
            {"loopCount", loopCount},
        };
        char line[160];
        std::snprintf(line, sizeof line, ": %.2f s at %d Hz, peak %s, %lld frames clipped, driver %s, loop count %d",
                      static_cast<double>(position) / rate, rate, levels.Peak().c_str(),
                      static_cast<long long>(levels.clipped), driverName.c_str(), loopCount);
        if (kept != nullptr) {
            kept->wav = std::move(wavFile);
            if (!job.trace.empty()) kept->trace = std::move(traceFile);
            kept->channels = reader.Channels();
            kept->rate = rate;
            kept->frames = position;
            // The loop as the scan measured it, in this render's frames.
            if (measured.Loop() && 2 * measured.first >= measured.second) kept->loopStart = AtRate(2 * measured.first - measured.second, rate);
            for (int32_t pass = 0; measured.Length() && pass < loops; ++pass) {
                const int64_t end = AtRate(measured.first + static_cast<int64_t>(pass) * (measured.second - measured.first), rate);
                if (end > position || (pass > 0 && !measured.Loop())) break;
                kept->loopEnds.push_back(end);
            }
            kept->summary = summary;
            kept->line = job.output + line;
            kept->stream = summaryStream;
            return kExitOk;
        }
        if (o.json) {
            std::fprintf(summaryStream, "%s\n", Dump(summary).c_str());
        } else {
            std::fprintf(summaryStream, "%s%s\n", job.output.c_str(), line);
        }
    }
    return kExitOk;
}

}  // namespace

void RequestStop() { stopRequested.store(true); }
bool StopRequested() { return stopRequested.load(); }

bool PlanJobs(const Options& o, std::vector<Job>& jobs, std::string& error) {
    jobs.clear();
    if (o.info) {
        if (!o.output.empty() || !o.trace.empty() || !o.stems.empty() || !o.roll.empty()) {
            error = "--info renders nothing: it takes no -o, --trace, --stems or --roll";
            return false;
        }
        for (const std::string& song : o.songs) jobs.push_back({song, "", "", {}, "", ""});
        return true;
    }
    if (o.output.empty() && o.play) {
        // Played only.
        for (const std::string& song : o.songs) jobs.push_back({song, "", "", o.mix, "", ""});
        return true;
    }
    if (!o.stems.empty() && !CheckStemsOptions(o, error)) return false;
    if (o.output.empty() && o.stems.empty()) {
        error = "no output file: give -o OUT.wav, or -o FOLDER/ for several songs (or --info)";
        return false;
    }
    const bool several = o.songs.size() > 1;
    const bool outputFolder = !o.stems.empty() || EndsInSeparator(o.output) || tools::IsDirectory(o.output);
    const bool rollFolder = !o.roll.empty() && (EndsInSeparator(o.roll) || tools::IsDirectory(o.roll));
    const bool traceFolder = !o.trace.empty() && (EndsInSeparator(o.trace) || tools::IsDirectory(o.trace));
    if (several && !outputFolder) {
        error = "several songs write one WAV file each: -o must name a folder (" + o.output + " is none)";
        return false;
    }
    if (several && !o.trace.empty() && !traceFolder) {
        error = "several songs write one trace each: --trace must name a folder (" + o.trace + " is none)";
        return false;
    }
    if (several && !o.roll.empty() && !rollFolder) {
        error = "several songs draw one piano roll each: --roll must name a folder (" + o.roll + " is none)";
        return false;
    }
    auto inFolder = [](const std::string& folder, const std::string& name) {
        return EndsInSeparator(folder) ? folder + name : folder + "\\" + name;
    };
    for (const std::string& song : o.songs) {
        Job job{song, o.output, o.trace, o.mix, "", o.roll};
        if (!o.stems.empty()) {
            // One song's stems go in the folder itself, several songs' each in
            // a folder of the song's name within it.
            // The user's separator, so that the names print as they were given.
            const std::string separator = o.stems.find('/') != std::string::npos ? "/" : "\\";
            job.stems = EndsInSeparator(o.stems) ? o.stems : o.stems + separator;
            if (several) job.stems += Stem(song) + separator;
            job.output = job.stems + "mix.wav";
        } else if (outputFolder) {
            job.output = inFolder(o.output, Stem(song) + ".wav");
        }
        if (traceFolder) job.trace = inFolder(o.trace, Stem(song) + ".trace");
        if (rollFolder) job.roll = inFolder(o.roll, Stem(song) + ".svg");
        jobs.push_back(job);
    }
    // Names compared as Windows compares them, without regard to case.
    std::vector<std::string> written;
    for (const Job& job : jobs) {
        std::vector<std::string> files{job.output, job.trace, job.roll};
        if (!job.stems.empty()) {
            for (const std::string& name : StemFileNames()) {
                if (name != "mix.wav") files.push_back(job.stems + name);
            }
        }
        for (const std::string& file : files) {
            if (file.empty()) continue;
            for (const Job& other : jobs) {
                if (Lower(other.song) == Lower(file)) {
                    error = "the song " + other.song + " would be written over";
                    return false;
                }
            }
            // By identity too: another spelling of a song, or a link to it.
            if (!tools::CheckOutputIsNoInput(file, o.songs, error)) return false;
            if (file == job.trace && !tools::CheckOutputIsNoInput(file, {job.output}, error)) {
                error = "--trace and -o name the same file";
                return false;
            }
            if (file == job.roll && !tools::CheckOutputIsNoInput(file, {job.output, job.trace}, error)) {
                error = "--roll names the same file as another output";
                return false;
            }
            if (std::find(written.begin(), written.end(), Lower(file)) != written.end()) {
                error = several ? "two outputs would be " + file + " (songs of the same name)"
                      : file == job.trace ? "--trace and -o name the same file"
                                          : "two outputs would be " + file;
                return false;
            }
            written.push_back(Lower(file));
        }
    }
    if (!outputFolder) {
        const size_t slash = o.output.find_last_of("/\\");
        const size_t dot = o.output.find_last_of('.');
        if (dot != std::string::npos && (slash == std::string::npos || dot > slash) &&
            Lower(o.output.substr(dot)) != ".wav") {
            error = "fmpplay writes WAV files only: " + o.output +
                    " (name it .wav and convert it, for example with sox)";
            return false;
        }
    }
    return true;
}

int Run(const Options& o, const std::vector<Job>& jobs) {
    const std::string dllPath = ProgramFolder() + "WinFMP.dll";
    WinfmpModule module;
    std::string error;
    if (!module.Load(dllPath, error)) return Fail(kExitLibrary, error);
    int result = kExitOk;
    for (const Job& job : jobs) {
        const int code = job.stems.empty() && job.roll.empty()
                             ? Play(module.exports(), o, job, nullptr)
                             : PlayKept(o, job, [&](const Job& part, Rendered& into) {
                                   return Play(module.exports(), o, part, &into);
                               });
        std::fflush(stdout);
        if (code == kExitInterrupted) return code;
        if (result == kExitOk) result = code;
    }
    return result;
}

}  // namespace winfmp::player
