/*
 * Decides how many frames the next getpcmdata call may take and when the song stops. A caller
 * alternates Next, which only reads the state, with Played, which moves the position on, polls the
 * driver's loop count and starts the fade. Both must work with the same frame count, since Played
 * moves its reading point on by a single step and relies on Next having stopped there.
 */
#include "player/render_schedule.h"

#include <algorithm>
#include <cmath>

#include "player/player.h"

namespace winfmp::player {

int64_t FramesOf(double seconds, int32_t rate) {
    const double frames = std::floor(seconds * rate + 0.5);
    return frames >= static_cast<double>(kMaxWavFrames) ? kMaxWavFrames : static_cast<int64_t>(frames);
}

RenderSchedule::RenderSchedule(const ScheduleSettings& s)
    : loopsActive_(s.loopsActive),
      loops_(s.loops),
      defaultLimit_(s.defaultLimit),
      limit_(s.limit),
      expectedEnd_(s.expectedEnd),
      fadeFrames_(FramesOf(s.fadeSeconds, s.rate)),
      // The host is given the fade's length in milliseconds.
      fadeMs_(static_cast<int32_t>(std::lround(s.fadeSeconds * 1000.0))),
      // The loop count is read every tenth of a second of output.
      checkFrames_(std::max<int64_t>(1, s.rate / 10)),
      nextCheck_(checkFrames_),
      fadeEnd_(kMaxWavFrames) {}

int32_t RenderSchedule::Next(int32_t max) const {
    if (ended_ || position_ >= limit_ || (fading_ && position_ >= fadeEnd_)) return 0;
    int64_t stopAt = fading_ ? std::min(limit_, fadeEnd_) : limit_;
    // At 44100 Hz with a max of 1024 and no nearer end, the calls give 1024 four times and then
    // 314, so Played reads the loop count at frame 4410 exactly.
    if (!fading_ && loopsActive_) stopAt = std::min({stopAt, expectedEnd_, nextCheck_});
    return static_cast<int32_t>(std::clamp<int64_t>(stopAt - position_, 0, std::max(max, 0)));
}

void RenderSchedule::Played(HostDriver& d, int32_t n) {
    position_ += n;
    if (fading_ || !loopsActive_ || (position_ < nextCheck_ && position_ < expectedEnd_)) return;
    if (position_ >= nextCheck_) nextCheck_ += checkFrames_;
    loopCount_ = std::max(loopCount_, d.getloopcount());
    // Reaching the expected end starts the fade even if the driver's count is still short of
    // loops_.
    if (loopCount_ >= loops_ || position_ >= expectedEnd_) {
        if (fadeFrames_ == 0) {
            ended_ = true;
            return;
        }
        d.fadeout(static_cast<HostValue>(fadeMs_));
        fading_ = true;
        fadeEnd_ = position_ + fadeFrames_;
    }
}

int32_t RenderSchedule::FinalLoopCount(HostDriver& d) {
    loopCount_ = std::max(loopCount_, d.getloopcount());
    return loopCount_;
}

int64_t RenderSchedule::total() const {
    const int64_t t = std::min(limit_, expectedEnd_ == kMaxWavFrames ? kMaxWavFrames : expectedEnd_ + fadeFrames_);
    return t == kMaxWavFrames ? 0 : t;
}

}  // namespace winfmp::player
