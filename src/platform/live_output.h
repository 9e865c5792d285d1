// The audio device and the console as live playback needs them (Windows
// only: waveOut and the console, live_output_win32.cpp).
//
// AudioOutput owns the audio thread. That thread asks its fill function for
// one buffer at a time, as a player's audio callback does, and queues what
// it gets; a fill that gives 0 frames ends the stream, which then plays out.
// A buffer found free while nothing else is queued means the device ran dry:
// an underrun.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace winfmp::platform {

// One frame of 16-bit stereo as the device takes it: left, then right.
struct AudioFrame {
    int16_t left;
    int16_t right;
};

class AudioOutput {
public:
    // Frames for one buffer; gives how many it wrote (0: the stream ends).
    using Fill = std::function<int32_t(AudioFrame* frames, int32_t count)>;

    virtual ~AudioOutput() = default;

    // 16-bit stereo at rate with about latencyMs of audio queued ahead;
    // nothing (and a one-line reason) when the device cannot be opened.
    static std::unique_ptr<AudioOutput> Open(int32_t rate, int32_t latencyMs, std::string& error);

    // Frames per buffer, and how many buffers are queued at most.
    virtual int32_t BufferFrames() const = 0;
    virtual int32_t BufferCount() const = 0;

    // Starts the audio thread (the buffers are filled before the device
    // starts, so that it never begins dry).
    virtual bool Start(Fill fill) = 0;
    // Holds or resumes the device; the queued buffers wait.
    virtual void Pause(bool paused) = 0;
    // The stream has ended and every buffer has played.
    virtual bool Finished() const = 0;
    // Stops at once (what is queued is dropped) and ends the audio thread.
    virtual void Stop() = 0;

    virtual int64_t Underruns() const = 0;
    // Frames queued to the device and not yet played back.
    virtual int64_t FramesQueued() const = 0;
};

// The console: whether the streams are terminals, the keys pressed, and the
// escape sequences that redraw the view.
class Console {
public:
    static bool StderrIsTerminal();
    // Whether keys can be read from the console (stdin is one).
    static bool KeysAvailable();
    // Lets a Windows console understand the cursor-moving escapes.
    static void EnableEscapes();
    // A key pressed since the last call, as a character (0: none). Never waits.
    static int ReadKey();
};

}  // namespace winfmp::platform
