// libFuzzer target: arbitrary bytes as a song image given to the substitute
// host's load2. The reader must refuse what it cannot play, and what it
// takes must play (every tick of a few seconds, at a low rate so that many
// ticks pass) without a read or write outside the image or the work area.
#include <cstddef>
#include <optional>
#include <cstdint>
#include <string>
#include <vector>

#include "song/song_image.h"
#include "extension/host_work.h"
#include "song/song_sequencer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string error;
    std::optional<winfmp::tools::SongImage> song = winfmp::tools::ReadSongImage(data, size, error);
    if (!song) return 0;
    std::vector<uint8_t> work(static_cast<size_t>(winfmp::host_work_layout::size), 0);
    winfmp::tools::SongSequencer sequencer(std::move(*song));
    sequencer.SetOutputRate(8000);
    sequencer.Start(work.data());
    for (int32_t frame = 0; frame < 8000 * 3; ++frame) {
        sequencer.AdvanceFrame(work.data());
        static_cast<void>(sequencer.RenderFrame());
        if (frame == 4000) sequencer.Fadeout(500);
    }
    static_cast<void>(sequencer.LoopCount());
    static_cast<void>(sequencer.PositionMs());
    return 0;
}
