// waveOut (winmm, a system library: fmpplay.exe stays self-contained) and
// the Windows console.
#include <windows.h>
#include <mmsystem.h>

#include <io.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "platform/live_output.h"

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
// For SDK headers that do not define this console mode bit.
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

namespace winfmp::platform {

namespace {

// Buffers of at most 10 ms (441 frames at 44100 Hz, what players commonly
// ask for), at least three of them, together about the latency asked for.
constexpr int32_t kMaxBufferMs = 10;
constexpr int32_t kMinBuffers = 3;
// A floor for very short latencies and low rates, where the millisecond arithmetic in Open could
// round down to 0 frames.
constexpr int32_t kMinBufferFrames = 32;

// The system's text for a waveOut error, or its bare number when there is no text.
std::string DeviceError(const char* what, MMRESULT result) {
    char text[MAXERRORLENGTH] = {};
    if (waveOutGetErrorTextA(result, text, sizeof text) != MMSYSERR_NOERROR || text[0] == '\0') {
        std::snprintf(text, sizeof text, "error %u", static_cast<unsigned>(result));
    }
    return std::string(what) + ": " + text;
}

// One thread, Run, fills and queues the buffers as a ring; the other methods reach it only through
// the atomics and the event. The object owns the device and the event from construction on.
class WaveOut final : public AudioOutput {
public:
    WaveOut(HWAVEOUT device, HANDLE event, int32_t frames, int32_t count)
        : device_(device), event_(event), frames_(frames), samples_(static_cast<size_t>(frames) * count),
          headers_(static_cast<size_t>(count)) {
        for (int32_t i = 0; i < count; ++i) {
            WAVEHDR& h = headers_[static_cast<size_t>(i)];
            h = WAVEHDR{};
            h.lpData = reinterpret_cast<LPSTR>(samples_.data() + static_cast<size_t>(i) * frames);
            h.dwBufferLength = static_cast<DWORD>(frames) * sizeof(AudioFrame);
            waveOutPrepareHeader(device_, &h, sizeof h);
        }
    }

    ~WaveOut() override {
        // The order matters: a header cannot be unprepared, nor the device closed, while buffers
        // are still queued, and the device may signal the event until it is closed.
        Stop();
        for (WAVEHDR& h : headers_) waveOutUnprepareHeader(device_, &h, sizeof h);
        waveOutClose(device_);
        CloseHandle(event_);
    }

    int32_t BufferFrames() const override { return frames_; }
    int32_t BufferCount() const override { return static_cast<int32_t>(headers_.size()); }

    bool Start(Fill fill) override {
        // Set before the thread exists, since Run calls it from there without a lock. Start is for
        // one call per object: assigning over a joinable std::thread ends the program.
        fill_ = std::move(fill);
        // Held until every buffer is queued: the device starts full.
        waveOutPause(device_);
        thread_ = std::thread([this] { Run(); });
        return true;
    }

    void Pause(bool paused) override {
        // Stored before the device call, so that a pause made while Run is still filling the first
        // buffers keeps it from starting the device.
        paused_.store(paused);
        if (paused) {
            waveOutPause(device_);
        } else {
            waveOutRestart(device_);
        }
    }

    bool Finished() const override { return finished_.load(); }

    void Stop() override {
        quit_.store(true);
        // Wakes Run from its wait at once instead of after the timeout.
        SetEvent(event_);
        // Joined before the reset, or the thread could queue another buffer behind it. Calling
        // Stop again is harmless, as the thread is then no longer joinable.
        if (thread_.joinable()) thread_.join();
        waveOutReset(device_);
    }

    int64_t Underruns() const override { return underruns_.load(); }
    int64_t FramesQueued() const override { return queuedFrames_.load(); }

private:
    bool Done(const WAVEHDR& h) const { return (h.dwFlags & WHDR_DONE) != 0; }

    void Run() {
        SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
        const size_t count = headers_.size();
        std::vector<int32_t> written(count, 0);  // reserved here, before the stream runs
        size_t next = 0;     // the oldest buffer: they are played in order
        size_t inFlight = 0;
        bool ending = false;
        bool started = false;
        while (!quit_.load()) {
            // Take back what has played.
            while (inFlight > 0) {
                // next is the slot to fill, so the oldest queued one lies inFlight slots behind
                // it: with count 4, next 1 and inFlight 3 it is (1 + 4 - 3) % 4 = 2. Adding count
                // first keeps the unsigned subtraction from wrapping.
                const size_t oldest = (next + count - inFlight) % count;
                if (!Done(headers_[oldest])) break;
                queuedFrames_.fetch_sub(written[oldest]);
                --inFlight;
            }
            if (ending) {
                // After the last fill the loop goes on only to wait for the queued buffers to
                // play.
                if (inFlight == 0) break;
            } else {
                while (inFlight < count) {
                    if (started && inFlight == 0) underruns_.fetch_add(1);
                    WAVEHDR& h = headers_[next];
                    const int32_t n = fill_(reinterpret_cast<AudioFrame*>(h.lpData), frames_);
                    if (n <= 0) {
                        ending = true;
                        break;
                    }
                    // A fill may give fewer frames than the buffer holds, and only those are
                    // played: 100 frames make 400 bytes. The length is set anew each time, so a
                    // short buffer does not shorten the next use of its slot.
                    h.dwBufferLength = static_cast<DWORD>(n) * sizeof(AudioFrame);
                    h.dwFlags &= ~static_cast<DWORD>(WHDR_DONE);
                    // Kept so that exactly this many frames are subtracted once the buffer has
                    // played.
                    written[next] = n;
                    queuedFrames_.fetch_add(n);
                    waveOutWrite(device_, &h, sizeof h);
                    next = (next + 1) % count;
                    ++inFlight;
                }
                if (!started) {
                    started = true;
                    // Unless a pause came first.
                    if (!paused_.load()) waveOutRestart(device_);
                }
            }
            // The driver signals the event as each buffer is done.
            WaitForSingleObject(event_, 50);
        }
        // Reached after Stop as well as after the stream has played out.
        finished_.store(true);
    }

    HWAVEOUT device_;
    HANDLE event_;
    int32_t frames_;
    std::vector<AudioFrame> samples_;
    std::vector<WAVEHDR> headers_;
    Fill fill_;
    std::thread thread_;
    std::atomic<bool> quit_{false};
    std::atomic<bool> paused_{false};
    std::atomic<bool> finished_{false};
    std::atomic<int64_t> underruns_{0};
    std::atomic<int64_t> queuedFrames_{0};
};

}  // namespace

std::unique_ptr<AudioOutput> AudioOutput::Open(int32_t rate, int32_t latencyMs, std::string& error) {
    if (waveOutGetNumDevs() == 0) {
        error = "no audio output device";
        return nullptr;
    }
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 2;
    format.nSamplesPerSec = static_cast<DWORD>(rate);
    format.wBitsPerSample = 16;
    // Two channels of two bytes, which is the size of AudioFrame.
    format.nBlockAlign = 4;
    format.nAvgBytesPerSec = static_cast<DWORD>(rate) * 4;
    // Auto-reset and initially unsignalled: each wait that succeeds consumes the signal.
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (event == nullptr) {
        error = "cannot create an event for the audio device";
        return nullptr;
    }
    HWAVEOUT device = nullptr;
    const MMRESULT opened = waveOutOpen(&device, WAVE_MAPPER, &format, reinterpret_cast<DWORD_PTR>(event), 0,
                                        CALLBACK_EVENT);
    if (opened != MMSYSERR_NOERROR) {
        // No WaveOut exists yet to own the event, so it is closed here.
        CloseHandle(event);
        char what[96];
        std::snprintf(what, sizeof what, "cannot open the audio device for 16-bit stereo at %d Hz", rate);
        error = DeviceError(what, opened);
        return nullptr;
    }
    // At 44100 Hz and 20 ms, total is 882 and maxBuffer 441; two buffers would do, but the minimum
    // makes it three of 294 frames. At 100 ms, 4410 frames become ten buffers of 441. The floor on
    // maxBuffer also keeps the division from being by zero at rates under 100 Hz.
    const int64_t total = std::max<int64_t>(int64_t{latencyMs} * rate / 1000, kMinBuffers * kMinBufferFrames);
    const int64_t maxBuffer = std::max<int64_t>(int64_t{kMaxBufferMs} * rate / 1000, kMinBufferFrames);
    const int64_t count = std::max<int64_t>(kMinBuffers, (total + maxBuffer - 1) / maxBuffer);
    const int64_t frames = std::max<int64_t>(kMinBufferFrames, total / count);
    return std::make_unique<WaveOut>(device, event, static_cast<int32_t>(frames), static_cast<int32_t>(count));
}

bool Console::StderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

bool Console::KeysAvailable() {
    DWORD mode = 0;
    // The mode can be read only from a console handle, so redirected input gives false.
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

void Console::EnableEscapes() {
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    // Adds the bit to the mode already set; a redirected stderr has no mode and is left alone.
    if (GetConsoleMode(err, &mode) != 0) SetConsoleMode(err, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

int Console::ReadKey() {
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD pending = 0;
    // ReadConsoleInputA waits when the queue is empty, so it is called only while events are
    // pending.
    while (GetNumberOfConsoleInputEvents(in, &pending) != 0 && pending > 0) {
        INPUT_RECORD record{};
        DWORD read = 0;
        if (ReadConsoleInputA(in, &record, 1, &read) == 0 || read == 0) return 0;
        // Key releases and other events, such as mouse or resize, are taken off the queue and
        // dropped.
        if (record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown) continue;
        const char c = record.Event.KeyEvent.uChar.AsciiChar;
        // Keys without a character, such as the arrows, give 0 and are passed over. The cast keeps
        // characters above 127 from turning negative.
        if (c != 0) return static_cast<unsigned char>(c);
    }
    return 0;
}

}  // namespace winfmp::platform
