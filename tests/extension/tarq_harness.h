// Shared set-up for the TARQ driver tests: a work-area image in which every
// part starts switched off, a driver, and a recorder in place of the engine.
// TarqRig serves table rows (one per row), TarqHarness sequence tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "extension/tarq_driver.h"
#include "fixtures/engine_recorder.h"
#include "fixtures/host_work_image.h"
#include "extension/driver_rig.h"

namespace winfmp::test {

struct TarqRig : DriverRig<TarqDriver> {
    TarqRig() {
        for (int32_t c = 0; c < 6; ++c) Part(c, [](auto p) { p.noteFlags(0x08); });
    }

    // Calls set on channel c's part record: records 14-16 for channels 0-2,
    // records 3-5 for channels 3-5.
    template <typename F>
    void Part(int32_t c, F&& set) {
        if (c < 3) {
            set(image.high(14 + c));
        } else {
            set(image.low(c));
        }
    }

    // A new event on channel c: the part switched on (and routed to PCM for
    // records 3-5), its note, noteFlags and a freshly loaded lengthCount.
    void Start(int32_t c, uint8_t note, uint8_t noteFlags = 0, int32_t length = 100) {
        Part(c, [&](auto p) { p.note(note).noteFlags(noteFlags).lengthCount(length); });
        if (c >= 3) image.low(c).pcmRoute(255);
        length_[c] = length;
    }

    // The loudest part volume of channel c's record kind (base volume 15).
    void FullVolume(int32_t c) {
        if (c < 3) {
            image.high(14 + c).partVolume(16);
        } else {
            image.low(c).partVolume(0);
        }
    }

    void Stop(int32_t c) {
        Part(c, [](auto p) { p.noteFlags(0x08); });
        length_[c] = -1;
    }

    // lengthCount of every started part falls by one: no new event.
    void Advance() {
        for (int32_t c = 0; c < 6; ++c) {
            if (length_[c] < 0) continue;
            length_[c] -= 1;
            Part(c, [&](auto p) { p.lengthCount(length_[c]); });
        }
    }

    // The frequency that channel c holds after each of n ticks (advancing
    // between ticks), starting with the tick made now.
    std::vector<int32_t> FrequencyTrace(int32_t c, int32_t n) {
        std::vector<int32_t> trace;
        int32_t frequency = 0;
        for (int32_t t = 0; t < n; ++t) {
            if (t > 0) Advance();
            HostWork work = image.View();
            driver.Tick(work, engine);
            for (const Command& cmd : engine.Of(c, Op::SetFrequency)) {
                frequency = static_cast<int32_t>(cmd.a);
            }
            engine.Clear();
            trace.push_back(frequency);
        }
        return trace;
    }

    // The records are packed: compare multi-byte fields as values
    // (int32_t{State(c).pitch}), never bind references to them.
    const ChannelState& State(int32_t c) const { return driver.Work().channels[c]; }
    const TarqSharedBlock& Shared() const { return driver.Work().shared; }

    int32_t length_[6] = {-1, -1, -1, -1, -1, -1};
};

class TarqHarness : public ::testing::Test, public TarqRig {};

}  // namespace winfmp::test
