#include "player/player.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "common/files.h"
#include "common/wav.h"
#include "extension/host_work.h"
#include "platform/file.h"
#include "player/levels.h"
#include "player/live_playback.h"
#include "player/render_schedule.h"
#include "player/trace.h"
#include "player/winfmp_module.h"

namespace winfmp::player {

namespace {

std::atomic<bool> stopRequested{false};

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

    ~Interfaces() {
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

// The song's length as the host reports it: milliseconds, known when the
// host writes a positive length (its result codes are the host's own).
struct SongLength {
    bool known = false;
    int32_t length = 0;
    int32_t loop = 0;
};

SongLength AskLength(const Exports& exports, const Options& o, const std::vector<uint8_t>& bytes) {
    SongLength l;
    if (o.memory) {
        exports.getlength2(bytes.data(), static_cast<int32_t>(bytes.size()), &l.length, &l.loop);
    } else {
        exports.getlength(o.song.c_str(), &l.length, &l.loop);
    }
    l.known = l.length > 0;
    l.loop = std::max(l.loop, 0);
    return l;
}

// The directory of the host's PCM directory list that holds the bank file,
// as the object searches it ("" when none does).
std::string BankDirectory(const uint8_t* work, const std::string& name) {
    namespace layout = host_work_layout;
    if (work == nullptr || name.empty()) return "";
    for (int32_t i = 0; i < layout::pcmDirectoryCount; ++i) {
        const char* entry = reinterpret_cast<const char*>(work + layout::pcmDirectoriesOffset +
                                                          layout::pcmDirectoryLength * i);
        const std::string dir(entry, strnlen(entry, layout::pcmDirectoryLength));
        if (dir.empty()) break;
        int64_t size = 0;
        if (platform::FileSize((dir + "\\" + name).c_str(), size)) return dir;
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

}  // namespace

void RequestStop() { stopRequested.store(true); }
bool StopRequested() { return stopRequested.load(); }

int Run(const Options& o) {
    const std::string dllPath = ProgramFolder() + "WinFMP.dll";
    WinfmpModule module;
    std::string error;
    if (!module.Load(dllPath, error)) return Fail(kExitLibrary, error);
    const Exports& exports = module.exports();

    // The song's bytes, for --memory; read here so that a missing file says so.
    // They outlive the driver object: a host may play from the bytes it was
    // given, as it may keep the PCM directory strings (in the options).
    std::vector<uint8_t> bytes;
    if (o.memory) {
        if (!tools::ReadFileBytes(o.song, bytes, error)) return Fail(kExitSong, error);
        if (bytes.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
            return Fail(kExitSong, o.song + " is too large for the host");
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
            return Fail(kExitLibrary, text);
        }
        held.driver = static_cast<HostDriver*>(object);
        held.counted = true;
        void* extension = nullptr;
        if (held.driver->QueryInterface(&kExtensionInfoId, &extension) == kResultOk && extension != nullptr) {
            held.extension = static_cast<ExtensionInfo*>(extension);
        } else if (!o.trace.empty() || o.driverMask) {
            // The host alone, without this library in front of it.
            return Fail(kExitLibrary, "the driver object offers no ExtensionInfo (--trace and --driver-mask need it)");
        }
    }
    HostDriver& d = *held.driver;

    if (!d.init(0)) return Fail(kExitLibrary, "the host did not initialise (init gave false)");
    d.setpcmrate(o.rate);
    if (o.ppzRate) d.setppzrate(*o.ppzRate);
    if (o.interpolation) d.setppzinterpolation(*o.interpolation ? 1u : 0u);
    for (const std::string& dir : o.pcmDirs) {
        if (!d.setpcmdir(Arg(dir.c_str()))) Warn("the host did not take PCM directory " + dir);
    }
    if (o.driverMask && held.extension != nullptr) held.extension->setdrivermask(*o.driverMask);

    const int32_t loaded = o.memory ? d.load2(bytes.data(), static_cast<int32_t>(bytes.size()))
                                    : d.load(o.song.c_str());
    if (loaded == kLoadFileUnreadable) return Fail(kExitSong, "cannot read " + o.song);
    const bool bankMissing = loaded == kLoadBankNotFound;
    if (!WINFMP_LOAD_TAKEN(loaded) && !bankMissing) {
        return Fail(kExitSong, "the host refused " + o.song + " (code " + std::to_string(loaded) + ")");
    }

    HostText text;
    const std::string ppzName = text.Take(d.fgetdefinedppzfilename(Arg(text.buffer()), 0, 0));
    const uint8_t* work = d.getworks();
    const int32_t kind = held.extension != nullptr ? held.extension->getdetectedkind() : -1;
    const std::string driverName = kind < 0 ? "unknown (no ExtensionInfo)" : DriverName(kind);
    if (bankMissing) Warn("PCM bank " + ppzName + " is in none of the host's PCM directories; the PCM parts stay silent");
    const SongLength length = AskLength(exports, o, bytes);

    if (o.info) {
        std::printf("song:      %s\n", o.song.c_str());
        std::printf("title:     %s\n", Quoted(text.Take(d.fgetcomment(Arg(text.buffer()), 0))).c_str());
        std::printf("comment:   %s\n", Quoted(text.Take(d.fgetcomment2(Arg(text.buffer()), 0))).c_str());
        std::printf("comment:   %s\n", Quoted(text.Take(d.fgetcomment3(Arg(text.buffer()), 0))).c_str());
        std::printf("PCM bank:  %s\n", Quoted(text.Take(d.fgetdefinedpcmfilename(Arg(text.buffer()), 0))).c_str());
        const std::string where = BankDirectory(work, ppzName);
        std::printf("PPZ bank:  %s%s\n", Quoted(ppzName).c_str(),
                    ppzName.empty()  ? ""
                    : bankMissing    ? " (not found in the host's PCM directories)"
                    : where.empty()  ? ""
                                     : (" (found in " + where + ")").c_str());
        std::printf("driver:    %s\n", driverName.c_str());
        if (length.known) {
            std::printf("length:    %s, loop %s\n", Clock(length.length / 1000.0).c_str(), Clock(length.loop / 1000.0).c_str());
        } else {
            std::printf("length:    unknown\n");
        }
        return kExitOk;
    }

    // The object delivers 44100 Hz frames when asked for 55555 (a host mode
    // of its own), so the file says what the frames really are.
    const int32_t rate = o.rate == 55555 ? 44100 : o.rate;

    ScheduleSettings settings;
    settings.rate = rate;
    settings.seconds = o.seconds;
    settings.loops = o.loops;
    settings.lengthKnown = length.known;
    settings.lengthMs = length.length;
    settings.loopMs = length.loop;
    settings.fadeSeconds = o.fadeSeconds;
    RenderSchedule schedule(settings);

    // ---- live playback (--play): played through the audio device ----
    if (o.play) {
        LiveSong song{d, held.extension, work, kind, driverName, rate, length.known ? length.length : 0};
        return PlayLive(o, song, schedule);
    }

    tools::WavWriter wav;
    if (!wav.Open(o.output, rate, 2, error)) return Fail(kExitOutput, error);
    TraceWriter trace;
    ChannelReader reader;
    if (!o.trace.empty()) {
        void* tarq = nullptr;
        void* line = nullptr;
        held.extension->gettarqwork(&tarq);
        held.extension->getlinemarkerwork(&line);
        reader = ChannelReader(kind, tarq, line, work);
        held.listener = new TraceListener(reader, o.block);
        TickListener* previous = nullptr;
        held.extension->setticklistener(held.listener, &previous);
        if (previous != nullptr) previous->Release();
        const std::string header = "# " + o.song + ", driver " + driverName + ", " + std::to_string(rate) +
                                   " Hz: a line for each host tick that changed a PCM channel\n"
                                   "# tick N frame F | chC NOTE sSAMPLE vVOLUME pPAN fFREQUENCY"
                                   " (0x8000 plays the sample at its own rate)" +
                                   std::string(reader.Channels() == 0 ? "\n# no extension driver: no PCM channel plays" : "");
        if (!trace.Open(o.trace, header, reader.Channels(), error)) return Fail(kExitOutput, error);
    }

    d.start();
    if (held.listener != nullptr) held.listener->RecordStart();

    std::vector<StereoFrame16> buffer(static_cast<size_t>(o.block));
    Levels levels;
    Progress progress(o.progress, rate, schedule.total());
    int32_t n = 0;
    while (!StopRequested() && (n = schedule.Next(o.block)) > 0) {
        if (held.listener != nullptr) held.listener->BeginBlock(buffer.data(), schedule.position());
        d.getpcmdata(buffer.data(), n);
        levels.Add(buffer.data(), n);
        if (!wav.Append(reinterpret_cast<const int16_t*>(buffer.data()), static_cast<size_t>(n) * 2)) {
            return Fail(kExitOutput, "cannot write " + o.output);
        }
        if (held.listener != nullptr) {
            if (!trace.Write(held.listener->Records())) return Fail(kExitOutput, "cannot write " + o.trace);
            held.listener->Records().clear();
        }
        schedule.Played(d, n);
        progress.Update(schedule.position());
    }
    const int64_t position = schedule.position();
    const int32_t loopCount = schedule.FinalLoopCount(d);
    d.stop();
    if (StopRequested()) {
        if (o.progress) std::fputs("\n", stderr);
        return Fail(kExitInterrupted, "interrupted; nothing written");
    }
    progress.Update(position, true);
    if (schedule.stoppedAtDefaultLimit()) {
        Warn("the host reports no length: stopped at " + std::to_string(static_cast<int>(kDefaultLimitSeconds)) +
             " s (--seconds sets another limit)");
    }

    if (!wav.Commit(error)) return Fail(kExitOutput, error);
    if (!o.trace.empty() && !trace.Commit(error)) return Fail(kExitOutput, error);

    std::printf("%s: %.2f s at %d Hz, peak %s, %lld frames clipped, driver %s, loop count %d\n", o.output.c_str(),
                static_cast<double>(position) / rate, rate, levels.Peak().c_str(),
                static_cast<long long>(levels.clipped), driverName.c_str(), loopCount);
    return kExitOk;
}

}  // namespace winfmp::player
