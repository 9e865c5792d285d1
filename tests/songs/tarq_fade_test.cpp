// A TARQ song played by the substitute host's sequencer, its records followed
// by the TARQ driver into a real PCM engine: a fade-out reaches the rhythm on
// PCM channel 6 as it reaches the parts.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "extension/tarq_driver.h"
#include "pcm/pcm_engine.h"
#include "songs/song_rig.h"

namespace winfmp::test {
namespace {

constexpr int32_t kRhythmChannel = 6;

TEST(TarqFadeTest, AFadeSilencesTheRhythm) {
    struct Case {
        const char* name;
        int32_t level;  // the bass drum's rhythm level
    };
    const Case cases[] = {
        {"a quiet drum, silent early in the fade", 5},
        {"a drum at full level, silent at the fade's last step", 15},
        {"the quietest audible drum", 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string song = "#driver tarq\n#tempo 96\n"
                                 "E %route 255 %rhythm 3,3,48,0 %rhythmon 1 L c1\n"
                                 "R %level 0," + std::to_string(k.level) + " L [b8]8\n";
        SongRig rig(song);
        TarqDriver driver;
        PcmEngine pcm;
        driver.Reset(pcm);

        auto tick = [&](int32_t t) {
            rig.TickTo(t);
            HostWork work = rig.View();
            driver.Tick(work, pcm);
        };
        // A second of the song before the fade: the drum plays at its level.
        for (int32_t t = 0; t < 96; ++t) tick(t);
        ASSERT_EQ(pcm.Channel(kRhythmChannel).volume, k.level);

        // 16 steps of 9 ticks; the song stops with the last one.
        rig.Sequencer().Fadeout(1600);
        int32_t t = 96;
        int32_t lastVolumeDown = 0;
        while ((rig.View().statusWord() & 0x8000u) == 0) {
            tick(t);
            const int32_t volumeDown = rig.View().volumeDown();
            if ((rig.View().statusWord() & 0x8000u) == 0) {
                EXPECT_EQ(pcm.Channel(kRhythmChannel).volume, std::max(k.level - volumeDown, 0))
                    << "tick " << t << ", volumeDown " << volumeDown;
                lastVolumeDown = volumeDown;
            }
            ++t;
            ASSERT_LT(t, 96 + 9 * 17) << "the fade ends the song";
        }
        EXPECT_EQ(lastVolumeDown, 15) << "the last step before the stop";
        EXPECT_EQ(pcm.Channel(kRhythmChannel).volume, 0) << "silent when the song stops";
    }
}

}  // namespace
}  // namespace winfmp::test
