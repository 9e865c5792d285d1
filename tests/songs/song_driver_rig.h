// A song played as the wrapper plays it: the substitute host's sequencer
// ticks a work area, and after every host tick the extension driver that the
// song asks for reads it and commands a recording engine. Commands are kept
// with the tick after which they came (-1: the Reset and first Tick that a
// start gives before the host's first tick).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "extension/line_marker_driver.h"
#include "extension/tarq_driver.h"
#include "fixtures/engine_recorder.h"
#include "songs/song_rig.h"

namespace winfmp::test {

struct TimedCommand {
    int32_t tick;
    Command command;
};

class SongDriverRig {
public:
    explicit SongDriverRig(const std::string& text) : rig_(text) {
        const tools::SongDriver kind = rig_.Sequencer().Song().driver;
        if (kind == tools::SongDriver::Tarq) driver_ = std::make_unique<TarqDriver>();
        if (kind == tools::SongDriver::LineMarker) driver_ = std::make_unique<LineMarkerDriver>();
        if (driver_) {
            driver_->Reset(engine_);
            HostWork view = rig_.View();
            driver_->Tick(view, engine_);
        }
        Keep(-1);
    }

    // Plays host ticks 0 to last, the driver reacting after each.
    void PlayTo(int32_t last) {
        for (; next_ <= last; ++next_) {
            rig_.TickTo(next_);
            if (driver_) {
                HostWork view = rig_.View();
                driver_->Tick(view, engine_);
            }
            Keep(next_);
        }
    }

    // The commands of one channel and operation, with their ticks.
    std::vector<TimedCommand> Of(int32_t channel, Op op) const {
        std::vector<TimedCommand> out;
        for (const TimedCommand& c : log_) {
            if (c.command.channel == channel && c.command.op == op) out.push_back(c);
        }
        return out;
    }
    // Ticks at which channel got op.
    std::vector<int32_t> TicksOf(int32_t channel, Op op) const {
        std::vector<int32_t> ticks;
        for (const TimedCommand& c : Of(channel, op)) ticks.push_back(c.tick);
        return ticks;
    }
    // The last value of op sent to channel at or before tick (a of the
    // command), or -1 when none was sent.
    int64_t ValueAt(int32_t channel, Op op, int32_t tick) const {
        int64_t value = -1;
        for (const TimedCommand& c : Of(channel, op)) {
            if (c.tick <= tick) value = c.command.a;
        }
        return value;
    }

    SongRig& Rig() { return rig_; }

private:
    void Keep(int32_t tick) {
        for (const Command& c : engine_.Take()) log_.push_back({tick, c});
    }

    SongRig rig_;
    EngineRecorder engine_;
    std::unique_ptr<SongExtension> driver_;
    std::vector<TimedCommand> log_;
    int32_t next_ = 0;
};

}  // namespace winfmp::test
