#include "player/render_schedule.h"

#include <algorithm>
#include <cmath>

#include "player/player.h"

namespace winfmp::player {

namespace {

int64_t FramesOf(double seconds, int32_t rate) {
    const double frames = std::floor(seconds * rate + 0.5);
    return frames >= static_cast<double>(kMaxFrames) ? kMaxFrames : static_cast<int64_t>(frames);
}

int64_t FramesOfMs(int64_t ms, int32_t rate) { return std::min(ms * rate / 1000, kMaxFrames); }

}  // namespace

RenderSchedule::RenderSchedule(const ScheduleSettings& s)
    // A length the host reports also bounds the loops, so that a song
    // without a loop ends too.
    : loopsActive_(s.loops.has_value() || s.lengthKnown),
      loops_(s.loops.value_or(kDefaultLoops)),
      // Without a length from the host nothing says that the loop count will
      // ever get there: a limit of its own then, unless one is given.
      defaultLimit_(!s.seconds && !s.lengthKnown),
      limit_(s.seconds ? FramesOf(*s.seconds, s.rate)
                       : (defaultLimit_ ? FramesOf(kDefaultLimitSeconds, s.rate) : kMaxFrames)),
      expectedEnd_(loopsActive_ && s.lengthKnown
                       ? FramesOfMs(static_cast<int64_t>(s.lengthMs) + static_cast<int64_t>(loops_ - 1) * s.loopMs,
                                    s.rate)
                       : kMaxFrames),
      fadeFrames_(FramesOf(s.fadeSeconds, s.rate)),
      // The host is given the fade's length in milliseconds.
      fadeMs_(static_cast<int32_t>(std::lround(s.fadeSeconds * 1000.0))),
      checkFrames_(std::max<int64_t>(1, s.rate / 10)),
      nextCheck_(checkFrames_),
      fadeEnd_(kMaxFrames) {}

int32_t RenderSchedule::Next(int32_t max) const {
    if (ended_ || position_ >= limit_ || (fading_ && position_ >= fadeEnd_)) return 0;
    int64_t stopAt = fading_ ? std::min(limit_, fadeEnd_) : limit_;
    if (!fading_ && loopsActive_) stopAt = std::min({stopAt, expectedEnd_, nextCheck_});
    return static_cast<int32_t>(std::clamp<int64_t>(stopAt - position_, 0, std::max(max, 0)));
}

void RenderSchedule::Played(HostDriver& d, int32_t n) {
    position_ += n;
    if (fading_ || !loopsActive_ || (position_ < nextCheck_ && position_ < expectedEnd_)) return;
    if (position_ >= nextCheck_) nextCheck_ += checkFrames_;
    loopCount_ = std::max(loopCount_, d.getloopcount());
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
    const int64_t t = std::min(limit_, expectedEnd_ == kMaxFrames ? kMaxFrames : expectedEnd_ + fadeFrames_);
    return t == kMaxFrames ? 0 : t;
}

}  // namespace winfmp::player
