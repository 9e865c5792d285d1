/*
 * Plays one song through the audio device while optionally keeping a WAV copy, obeying keys and
 * drawing a text view. The device's callback, on the audio thread, asks the schedule how much to
 * render, calls getpcmdata and pushes the frames into a ring. The main thread wakes about 15 times
 * a second to empty the ring into the level meter and the file, apply keys and redraw. Progress
 * and the quit request cross between the threads as atomics. The schedule and the call times
 * belong to the audio thread from Start until Stop has returned, and the WAV file is committed
 * only after every failure check has passed.
 */
#include "player/live_playback.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include "common/files.h"
#include "common/live_output.h"
#include "common/wav.h"
#include "player/levels.h"
#include "player/trace.h"

namespace winfmp::player {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Returns the code it was given, so that a failure is reported and returned in one statement.
int Fail(int code, const std::string& message) {
    std::fprintf(stderr, "fmpplay: %s\n", message.c_str());
    return code;
}

// Frames from the audio thread to the main thread, which writes the WAV file
// and measures the levels: one writer, one reader, the storage reserved
// before the stream starts, so that the audio thread neither allocates nor
// waits.
class FrameRing {
public:
    // The capacity must be above zero, since both positions are taken modulo it.
    explicit FrameRing(size_t capacity) : frames_(capacity) {}

    // Audio thread. Frames that do not fit are dropped and remembered: the
    // reader fell too far behind for the file to be whole.
    void Push(const StereoFrame16* frames, int32_t count) {
        // A negative count is treated as no frames, before the conversion to an unsigned type
        // could make it huge.
        const size_t n = static_cast<size_t>(std::max(count, 0));
        const size_t head = head_.load(std::memory_order_relaxed);
        // Pairs with the release store at the end of Drain: once the new tail is seen, the reader
        // has finished with those slots and they may be overwritten.
        const size_t tail = tail_.load(std::memory_order_acquire);
        // The counters run on without wrapping at the capacity, so their difference is what is
        // waiting. With 8 slots, head 10 and tail 5, 5 frames wait and 3 slots are free: a block
        // of 4 is dropped whole, never split.
        if (frames_.size() - (head - tail) < n) {
            overflowed_.store(true);
            return;
        }
        const size_t at = head % frames_.size();
        // A block that meets the end of the storage continues at its start. With 8 slots, head 14
        // and 4 frames, it begins at slot 6, so 2 go there and 2 go to slot 0.
        const size_t first = std::min(n, frames_.size() - at);
        std::memcpy(frames_.data() + at, frames, first * sizeof(StereoFrame16));
        std::memcpy(frames_.data(), frames + first, (n - first) * sizeof(StereoFrame16));
        // Published after both copies, with release order, so the reader never sees a count that
        // covers frames not yet written.
        head_.store(head + n, std::memory_order_release);
    }

    // Main thread: hands what is waiting to use, in at most two runs.
    template <typename Use>
    void Drain(Use&& use) {
        const size_t tail = tail_.load(std::memory_order_relaxed);
        // Taken once; frames pushed while this call runs wait for the next one.
        const size_t head = head_.load(std::memory_order_acquire);
        const size_t n = head - tail;
        if (n == 0) return;
        const size_t at = tail % frames_.size();
        const size_t first = std::min(n, frames_.size() - at);
        use(frames_.data() + at, first);
        if (n > first) use(frames_.data(), n - first);
        // Moved only after use has returned, because from here on the audio thread may overwrite
        // the slots just handed out.
        tail_.store(head, std::memory_order_release);
    }

    bool overflowed() const { return overflowed_.load(); }

private:
    std::vector<StereoFrame16> frames_;
    std::atomic<size_t> head_{0};  // frames written, ever
    std::atomic<size_t> tail_{0};  // frames read, ever
    std::atomic<bool> overflowed_{false};
};

// How long the getpcmdata calls took: a count per microsecond up to 50 ms
// (longer calls share the last count; the longest is kept exactly), in
// storage reserved beforehand. Written by the audio thread, read once it
// has ended.
class CallTimes {
public:
    // The one extra slot at the end collects calls of 50000 microseconds and more.
    CallTimes() : counts_(kSlots + 1, 0) {}

    void Add(SteadyClock::duration spent) {
        const double us = std::chrono::duration<double, std::micro>(spent).count();
        longestUs_ = std::max(longestUs_, us);
        // The conversion drops the fraction, so 12.7 us counts in slot 12, and the clamp puts
        // 73000 us in the last slot instead of past the end.
        ++counts_[static_cast<size_t>(std::clamp(us, 0.0, static_cast<double>(kSlots)))];
        ++calls_;
    }
    int64_t calls() const { return calls_; }
    double longestMs() const { return longestUs_ / 1000.0; }
    // The time that this share of the calls stays within (0.999: 99.9 %).
    double PercentileMs(double share) const {
        // Without this, a session that rendered nothing would go looking for a call that does not
        // exist.
        if (calls_ == 0) return 0.0;
        // Rounded up to a whole call: the median of 5 calls wants 2.5, hence the third shortest.
        // The loop then adds up slots until that many calls have been seen.
        const auto wanted = static_cast<int64_t>(std::ceil(share * static_cast<double>(calls_)));
        int64_t seen = 0;
        for (size_t us = 0; us < counts_.size(); ++us) {
            seen += counts_[us];
            // A slot is reported by its upper edge, so slot 12 gives 0.013 ms. The minimum keeps a
            // percentile from coming out above the longest call.
            if (seen >= wanted) return std::min(static_cast<double>(us + 1), longestUs_) / 1000.0;
        }
        return longestMs();
    }

private:
    static constexpr size_t kSlots = 50000;
    std::vector<uint32_t> counts_;
    int64_t calls_ = 0;
    double longestUs_ = 0.0;
};

// The mixing control of the driver object (PCM channel mask and host mute),
// where the DLL offers it; a DLL without it leaves the mute keys saying so.
class MixControl {
public:
    explicit MixControl(HostDriver& driver) {
#ifdef WINFMP_IID_MIXING_CONTROL_INIT
        // A successful query hands over a reference, which the destructor releases. Copying is
        // deleted because a second object would release the same reference again.
        void* out = nullptr;
        if (driver.QueryInterface(&kMixingControlId, &out) == kResultOk && out != nullptr) {
            control_ = static_cast<MixingControl*>(out);
        }
#else
        static_cast<void>(driver);
#endif
    }
    ~MixControl() {
#ifdef WINFMP_IID_MIXING_CONTROL_INIT
        if (control_ != nullptr) control_->Release();
#endif
    }
    MixControl(const MixControl&) = delete;
    MixControl& operator=(const MixControl&) = delete;

#ifdef WINFMP_IID_MIXING_CONTROL_INIT
    // The accessors below tolerate a missing control: reads give an empty mask and an unmuted
    // host, and writes do nothing.
    bool available() const { return control_ != nullptr; }
    uint32_t pcmMask() const { return control_ != nullptr ? control_->getpcmmask() : 0; }
    void setPcmMask(uint32_t mask) {
        if (control_ != nullptr) control_->setpcmmask(mask);
    }
    bool hostMute() const { return control_ != nullptr && control_->gethostmute() != 0; }
    void setHostMute(bool mute) {
        if (control_ != nullptr) control_->sethostmute(mute ? 1 : 0);
    }

private:
    MixingControl* control_ = nullptr;
#else
    // The same members for a build whose header lacks the interface, so PlayLive needs no
    // conditional code; apply asks available() before it changes anything.
    bool available() const { return false; }
    uint32_t pcmMask() const { return 0; }
    void setPcmMask(uint32_t) {}
    bool hostMute() const { return false; }
    void setHostMute(bool) {}
#endif
};

constexpr const char* kMuteUnavailable = "mute needs a newer WinFMP.dll";

// What the view shows at one moment.
struct ViewState {
    double position = 0.0;  // seconds played
    double total = 0.0;     // 0: not known
    int32_t loopCount = 0;
    std::string driver;
    bool paused = false;
    bool fading = false;
    bool ending = false;
    int64_t underruns = 0;
    int32_t channelCount = 0;
    ChannelViews channels{};
    // False when the driver offers no mixing control; ViewLines then ignores mask and hostMute.
    bool mixing = false;
    uint32_t mask = 0;
    bool hostMute = false;
    std::string status;
};

// Returns the same number of lines whatever the state, with silent channels drawn as "--", because
// LiveView moves up by the previous count to overwrite them.
std::vector<std::string> ViewLines(const ViewState& s) {
    static constexpr const char* kNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    std::vector<std::string> lines;
    char text[200];
    std::string head = Clock(s.position);
    if (s.total > 0) head += " / " + Clock(s.total);
    std::snprintf(text, sizeof text, "%s  loop %d  driver %s  underruns %lld%s%s%s", head.c_str(), s.loopCount,
                  s.driver.c_str(), static_cast<long long>(s.underruns), s.paused ? "  [paused]" : "",
                  s.fading ? "  [fading]" : "", s.ending ? "  [stopping]" : "");
    lines.emplace_back(text);
    for (int32_t c = 0; c < kPcmChannels; ++c) {
        const ChannelView& v = s.channels[static_cast<size_t>(c)];
        const bool masked = s.mixing && (s.mask & (1u << c)) != 0;
        const char* mark = masked ? "  muted" : "";
        if (c >= s.channelCount || !v.sounding) {
            std::snprintf(text, sizeof text, "ch%d  --%s", c, mark);
        } else {
            const int32_t note = std::max(v.note, 0);
            char bar[16];
            // The bar needs a level from 0 to 15, while the number beside it shows the volume as
            // read. Volume 10 draws ten '#' and five '.', and the sixteenth byte ends the string.
            const int32_t level = std::clamp(v.volume, 0, 15);
            for (int32_t i = 0; i < 15; ++i) bar[i] = i < level ? '#' : '.';
            bar[15] = '\0';
            // Twelve notes to an octave, counted from C0: note 48 is C4 and note 61 is C#5. A
            // negative note has been raised to 0 above, since it would index outside the table.
            const std::string name = kNames[note % 12] + std::to_string(note / 12);
            std::snprintf(text, sizeof text, "ch%d  %-4s s%-3d v%-2d %s  p%d%s", c, name.c_str(), v.sample, v.volume,
                          bar, v.pan, mark);
        }
        lines.emplace_back(text);
    }
    lines.emplace_back(std::string("host ") + (s.mixing ? (s.hostMute ? "muted" : "heard") : "heard"));
    lines.emplace_back("keys: space pause/resume  q quit  0-7 mute a PCM channel  h mute the host" +
                       (s.status.empty() ? std::string() : "  | " + s.status));
    return lines;
}

// Redraws the view in place: back up over the lines drawn last, then write
// each line anew, cleared to its end.
class LiveView {
public:
    void Draw(const std::vector<std::string>& lines) {
        std::string out;
        // Skipped on the first draw, when there is nothing to go back over; terminals take a count
        // of 0 in this sequence as 1 and would climb onto foreign text.
        if (drawn_ > 0) out += "\x1b[" + std::to_string(drawn_) + "A";
        for (const std::string& line : lines) out += "\r" + line + "\x1b[K\n";
        std::fputs(out.c_str(), stderr);
        std::fflush(stderr);
        drawn_ = lines.size();
    }

private:
    size_t drawn_ = 0;
};

constexpr auto kViewPeriod = std::chrono::milliseconds(66);  // about 15 times a second

}  // namespace

// Appends to keys and sorts the result by time. On a malformed line it stops with false, and keys
// may then hold the entries read before it.
bool ParseKeyScript(const std::string& text, std::vector<ScriptedKey>& keys, std::string& error) {
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // Everything from '#' on is a comment, so '#' cannot itself be a scripted key.
        line = line.substr(0, line.find('#'));
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::istringstream fields(line);
        std::string time;
        std::string key;
        // Blank and comment-only lines are skipped but have been counted, so an error names the
        // true line of the file.
        if (!(fields >> time)) continue;
        std::string rest;
        char* end = nullptr;
        const double seconds = std::strtod(time.c_str(), &end);
        // The whole field must be a number. A NaN fails both comparisons and infinity fails the
        // upper one, so neither needs a test of its own.
        const bool timeOk = end != nullptr && *end == '\0' && seconds >= 0.0 && seconds <= 86400.0;
        // The reads run in order: a key must follow the time, and a third field succeeding is an
        // error. A single character that PlayLive has no use for is accepted here and ignored
        // there.
        if (!timeOk || !(fields >> key) || (fields >> rest) || (key != "space" && key.size() != 1)) {
            error = "line " + std::to_string(number) + " is not \"SECONDS KEY\"";
            return false;
        }
        // Going through unsigned char keeps a byte above 127 from becoming a negative key code.
        keys.push_back(ScriptedKey{seconds, key == "space" ? ' ' : static_cast<unsigned char>(key[0])});
    }
    // PlayLive walks the list with one index, so it must be in time order; the stable sort keeps
    // keys of equal time as they stand in the file.
    std::stable_sort(keys.begin(), keys.end(),
                     [](const ScriptedKey& a, const ScriptedKey& b) { return a.seconds < b.seconds; });
    return true;
}

// Whatever can fail early, the key script, the WAV file and the device, is dealt with before the
// driver starts.
int PlayLive(const Options& o, const LiveSong& song, RenderSchedule& schedule) {
    std::string error;
    std::vector<ScriptedKey> script;
    if (!o.keys.empty()) {
        std::vector<uint8_t> bytes;
        if (!tools::ReadFileBytes(o.keys, bytes, error)) return Fail(kExitUsage, error);
        if (!ParseKeyScript(std::string(bytes.begin(), bytes.end()), script, error)) {
            return Fail(kExitUsage, "--keys " + o.keys + ": " + error);
        }
    }
    // A scripted session shows its view wherever stderr goes; otherwise the
    // view and the keys need a terminal.
    const bool scripted = !o.keys.empty();
    const bool showView = scripted || tools::Console::StderrIsTerminal();
    // A script replaces the keyboard: the two are never read in the same session.
    const bool consoleKeys = !scripted && showView && tools::Console::KeysAvailable();

    const bool toFile = !song.output.empty();
    tools::WavWriter wav;
    // Nothing is kept until the Commit near the end, so each earlier return gives up the file.
    if (toFile && !wav.Open(song.output, song.rate, 2, error)) return Fail(kExitOutput, error);
    std::unique_ptr<tools::AudioOutput> device = tools::AudioOutput::Open(song.rate, o.latencyMs, error);
    if (!device) return Fail(kExitDevice, error);

    HostDriver& d = song.driver;
    ChannelReader reader;
    if (song.extension != nullptr) {
        void* tarq = nullptr;
        void* line = nullptr;
        song.extension->gettarqwork(&tarq);
        song.extension->getlinemarkerwork(&line);
        reader = ChannelReader(song.kind, tarq, line, song.work);
    }
    MixControl mix(d);

    // Shared with the audio thread.
    FrameRing ring(static_cast<size_t>(song.rate) * 4);  // 4 s: the main thread drains it 15 times a second
    CallTimes times;
    // The main thread sets this one and the audio thread reads it; the three after it go the other
    // way, for the view.
    std::atomic<bool> endStream{false};
    std::atomic<int64_t> rendered{0};
    std::atomic<int32_t> loops{0};
    std::atomic<bool> fading{false};

    // The driver must be playing before the device starts, since the callback may ask it for
    // frames at once.
    d.start();
    // Runs on the audio thread and returns the number of frames filled: fewer than count once the
    // schedule has ended, and none after a quit.
    device->Start([&](tools::AudioFrame* deviceFrames, int32_t count) -> int32_t {
        if (endStream.load()) return 0;
        StereoFrame16* out = tools::AsStereoFrames(deviceFrames);
        int32_t got = 0;
        while (got < count) {
            // The schedule may grant less than was asked, so a buffer can take several rounds:
            // 1024 frames could come as 600 and then 424. Zero means that the song is over.
            const int32_t n = schedule.Next(count - got);
            if (n == 0) break;
            const SteadyClock::time_point begun = SteadyClock::now();
            d.getpcmdata(out + got, n);
            times.Add(SteadyClock::now() - begun);
            // Told after each piece and before the next call of Next, so the schedule can follow
            // the driver's progress. It stands outside the timed span, which covers getpcmdata
            // alone.
            schedule.Played(d, n);
            got += n;
        }
        // Pushed even when no file is written, because the peak and clipping figures are measured
        // from the ring.
        ring.Push(out, got);
        rendered.store(schedule.position());
        loops.store(schedule.loopCount());
        fading.store(schedule.fading());
        return got;
    });

    Levels levels;
    bool writeFailed = false;
    auto drain = [&] {
        ring.Drain([&](const StereoFrame16* frames, size_t n) {
            levels.Add(frames, static_cast<int32_t>(n));
            // After one failed write the file is left alone, but playback and level measuring go
            // on, and the failure is reported at the end. Append counts samples, two to a frame.
            if (toFile && !writeFailed && !wav.Append(reinterpret_cast<const int16_t*>(frames), n * 2)) {
                writeFailed = true;
            }
        });
    };

    if (showView) tools::Console::EnableEscapes();
    LiveView view;
    ViewState state;
    state.driver = song.driverName;
    state.total = static_cast<double>(schedule.total()) / song.rate;
    state.channelCount = reader.Channels();
    state.mixing = mix.available();
    int64_t pauses = 0;
    // Serves the keyboard and the script alike; a key without a branch here does nothing.
    auto apply = [&](int key) {
        if (key == ' ') {
            // While a quit is playing out the queue, a pause would hold that queue back and with
            // it the end of the session.
            if (state.ending) return;
            state.paused = !state.paused;
            device->Pause(state.paused);
            if (state.paused) ++pauses;
            state.status = state.paused ? "paused" : "resumed";
        } else if (key == 'q' || key == 'Q') {
            // What is queued plays out; nothing more is rendered.
            endStream.store(true);
            // A paused device would never get through what is queued, so a quit resumes it first.
            if (state.paused) device->Pause(false);
            state.paused = false;
            state.ending = true;
            state.status = "quit";
        } else if (key >= '0' && key <= '7') {
            if (!mix.available()) {
                state.status = kMuteUnavailable;
                return;
            }
            const uint32_t bit = 1u << (key - '0');
            // Toggles one bit of the mask the driver holds now, not of the copy kept for the view.
            // With channels 0 and 3 muted the mask is 9; key 3 gives bit 8 and leaves 1, so
            // channel 3 is heard again.
            const uint32_t mask = mix.pcmMask() ^ bit;
            mix.setPcmMask(mask);
            char text[32];
            std::snprintf(text, sizeof text, "PCM channel %c %s", static_cast<char>(key),
                          (mask & bit) != 0 ? "muted" : "heard");
            state.status = text;
        } else if (key == 'h' || key == 'H') {
            if (!mix.available()) {
                state.status = kMuteUnavailable;
                return;
            }
            const bool mute = !mix.hostMute();
            mix.setHostMute(mute);
            state.status = mute ? "host muted" : "host heard";
        }
    };

    // Script times count from here in real time, not song time, so they run on during a pause and
    // a scripted pause can be followed by its resume.
    const SteadyClock::time_point begun = SteadyClock::now();
    size_t nextKey = 0;
    while (!device->Finished() && !StopRequested()) {
        drain();
        if (consoleKeys) {
            // Takes every key waiting, until ReadKey returns 0, so that quick presses do not pile
            // up from one pass to the next.
            for (int key = tools::Console::ReadKey(); key != 0; key = tools::Console::ReadKey()) apply(key);
        }
        const double elapsed = std::chrono::duration<double>(SteadyClock::now() - begun).count();
        while (nextKey < script.size() && script[nextKey].seconds <= elapsed) apply(script[nextKey++].key);
        if (showView) {
            // What has been rendered less what is still queued is what has been heard: 44100
            // frames rendered with 4410 queued at 44100 Hz is 0.9 s. The two are read at different
            // moments, hence the floor at zero.
            state.position = static_cast<double>(std::max<int64_t>(0, rendered.load() - device->FramesQueued())) /
                             song.rate;
            state.loopCount = loops.load();
            state.fading = fading.load();
            state.underruns = device->Underruns();
            reader.Read(state.channels);
            state.mask = mix.pcmMask();
            state.hostMute = mix.hostMute();
            view.Draw(ViewLines(state));
        }
        std::this_thread::sleep_for(kViewPeriod);
    }
    // Noted before the shutdown, so a stop request that arrives during it does not turn a finished
    // song into an interrupted one.
    const bool interrupted = StopRequested();
    device->Stop();  // the audio thread has ended: the schedule is this thread's again
    // Picks up the frames pushed since the last pass; without it the file and the levels would
    // lack the end of the song.
    drain();
    // Asked while the driver is still started, since it takes the driver; stop comes after.
    const int32_t loopCount = schedule.FinalLoopCount(d);
    d.stop();
    const double seconds = static_cast<double>(schedule.position()) / song.rate;
    // One last draw with the final figures: the position is now all that was rendered, and the
    // pause mark goes in case the session was stopped while paused.
    if (showView) {
        state.position = seconds;
        state.loopCount = loopCount;
        state.paused = false;
        state.underruns = device->Underruns();
        reader.Read(state.channels);
        view.Draw(ViewLines(state));
    }
    // The checks run from interruption through a gap in the frames to a failed write, and the
    // first that applies decides the exit code. Only a session that passes all of them reaches
    // Commit.
    if (interrupted) return Fail(kExitInterrupted, toFile ? "interrupted; nothing written" : "interrupted");
    if (ring.overflowed()) return Fail(kExitOutput, "writing " + song.output + " fell behind the playback; nothing written");
    if (writeFailed) return Fail(kExitOutput, "cannot write " + song.output);
    if (toFile && !wav.Commit(error)) return Fail(kExitOutput, error);
    if (schedule.stoppedAtDefaultLimit()) {
        std::fprintf(stderr, "fmpplay: warning: the host reports no length: stopped at %d s (--seconds sets another limit)\n",
                     static_cast<int>(kDefaultLimitSeconds));
    }
    // The text built for the kept file is a temporary, but it lives until printf has returned, so
    // its c_str() stays valid for the call.
    std::printf("played %s: %.2f s at %d Hz%s, peak %s, %lld frames clipped, driver %s, loop count %d, "
                "latency %d ms (%d buffers of %d frames), %lld pauses, underruns %lld, getpcmdata %lld calls, "
                "median %.3f ms, 99th percentile %.3f ms, 99.9th percentile %.3f ms, longest %.3f ms\n",
                song.song.c_str(), seconds, song.rate, toFile ? (", kept in " + song.output).c_str() : "",
                levels.Peak().c_str(), static_cast<long long>(levels.clipped), song.driverName.c_str(), loopCount,
                o.latencyMs, device->BufferCount(), device->BufferFrames(), static_cast<long long>(pauses),
                static_cast<long long>(device->Underruns()), static_cast<long long>(times.calls()), times.PercentileMs(0.5),
                times.PercentileMs(0.99), times.PercentileMs(0.999), times.longestMs());
    return kExitOk;
}

}  // namespace winfmp::player
