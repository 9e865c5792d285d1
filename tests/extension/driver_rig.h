// What every driver test needs: a work-area image, the driver, a recorder in
// place of the engine, and ticks that hand back the commands they produced.
#pragma once

#include <cstdint>
#include <vector>

#include "fixtures/engine_recorder.h"
#include "fixtures/host_work_image.h"

namespace winfmp::test {

template <typename Driver>
struct DriverRig {
    // One tick; the commands it sent.
    Commands Tick() {
        HostWork work = image.View();
        driver.Tick(work, engine);
        return engine.Take();
    }

    // One tick; only the commands for channel c.
    Commands TickOf(int32_t c) {
        HostWork work = image.View();
        driver.Tick(work, engine);
        Commands out = engine.OfChannel(c);
        engine.Clear();
        return out;
    }

    // The driver's work area as outside readers see it.
    std::vector<uint8_t> Bytes() const {
        const auto* p = reinterpret_cast<const uint8_t*>(driver.ChannelRecords());
        return std::vector<uint8_t>(p, p + sizeof(driver.Work()));
    }

    HostWorkImage image;
    Driver driver;
    EngineRecorder engine;
};

}  // namespace winfmp::test
