// Where a song's rendering ends, the same for a file and for live playback:
// the song's loop played a number of times, then a fade of its own length;
// or a limit in seconds; or, with neither a length nor a limit, a default
// limit. The loop count is read at fixed points of the output, every tenth
// of a second, and no getpcmdata call crosses one: where the fade begins then
// depends on the song alone, not on the size of the calls.
#pragma once

#include <cstdint>
#include <optional>

#include <winfmp/winfmp.h>

namespace winfmp::player {

// Where the song ends, as the player has worked it out from the song's
// length and the options.
struct ScheduleSettings {
    int32_t rate = 44100;        // of the frames delivered
    bool loopsActive = false;    // the loop count ends the song
    int32_t loops = 2;           // loops before the fade
    int64_t limit = 0;           // frames at most
    bool defaultLimit = false;   // the limit is the default one: no length bounds the song
    int64_t expectedEnd = 0;     // the frame at which the loops are over (kMaxWavFrames: not known)
    double fadeSeconds = 3.0;
};

class RenderSchedule {
public:
    explicit RenderSchedule(const ScheduleSettings& settings);

    // The frames of the next getpcmdata call, at most max; 0 once the song
    // has ended.
    int32_t Next(int32_t max) const;
    // After a call of n frames (as Next gave): at a reading point the loop
    // count is read and, once the loops are played, the fade begins.
    void Played(HostDriver& driver, int32_t n);
    // The loop count at the end, read once more.
    int32_t FinalLoopCount(HostDriver& driver);

    int64_t position() const { return position_; }
    // What the song will take in all (0: not known beforehand).
    int64_t total() const;
    int32_t loopCount() const { return loopCount_; }
    bool fading() const { return fading_; }
    // Ended at the default limit, with no length from the host to go by.
    bool stoppedAtDefaultLimit() const { return defaultLimit_ && position_ >= limit_ && !fading_; }

private:
    bool loopsActive_;
    int32_t loops_;
    bool defaultLimit_;
    int64_t limit_;
    int64_t expectedEnd_;
    int64_t fadeFrames_;
    int32_t fadeMs_;
    int64_t checkFrames_;
    int64_t nextCheck_;
    int64_t position_ = 0;
    int32_t loopCount_ = 0;
    bool fading_ = false;
    bool ended_ = false;
    int64_t fadeEnd_;
};

// The largest WAV file's data: 4 bytes per frame under the 32-bit RIFF sizes.
inline constexpr int64_t kMaxWavFrames = (int64_t{0xFFFFFFFF} - 36) / 4;

// Seconds as frames at rate, rounded to the nearest, at most kMaxWavFrames.
int64_t FramesOf(double seconds, int32_t rate);

}  // namespace winfmp::player
