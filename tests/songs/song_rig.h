// Songs compiled from text and played by the substitute host's sequencer
// into a work area of their own, tick by tick.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "song/song_image.h"
#include "extension/host_work.h"
#include "song/song_compiler.h"
#include "song/song_sequencer.h"

namespace winfmp::test {

inline tools::SongImage Compile(const std::string& text) {
    tools::SongImage song;
    tools::CompileError error;
    EXPECT_TRUE(tools::CompileSong(text, "song.txt", song, error)) << error.Format() << "\n" << text;
    return song;
}

inline std::vector<uint8_t> ImageOf(const std::string& text) {
    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_TRUE(tools::WriteSongImage(Compile(text), bytes, error)) << error;
    return bytes;
}

// A sequencer on a zeroed work area, started. Tick(k) advances frames until
// host tick k (counted from 0 at the start) has been processed.
class SongRig {
public:
    explicit SongRig(const std::string& text, int32_t rate = 44100)
        : work_(static_cast<size_t>(host_work_layout::size), 0), sequencer_(Compile(text)) {
        sequencer_.SetOutputRate(rate);
        sequencer_.Start(work_.data());
    }

    void TickTo(int32_t tick) {
        while (ticks_ <= tick && sequencer_.Playing()) {
            if (sequencer_.AdvanceFrame(work_.data())) ++ticks_;
        }
        ASSERT_GT(ticks_, tick) << "the song stopped before tick " << tick;
    }
    // What a line-marker driver does after each tick: newNote bit 15 of
    // every record cleared, so that the bit reads set only at the tick of a
    // new note.
    void AcknowledgeNewNotes() {
        for (int32_t r = 0; r < host_work_layout::partRecordCount; ++r) {
            uint8_t* at = work_.data() + host_work_layout::PartRecordOffset(r) + host_work_layout::part::newNote.offset;
            at[1] = static_cast<uint8_t>(at[1] & 0x7F);
        }
    }

    HostWork View() { return HostWork(work_.data()); }
    uint8_t* Work() { return work_.data(); }
    tools::SongSequencer& Sequencer() { return sequencer_; }

private:
    std::vector<uint8_t> work_;
    tools::SongSequencer sequencer_;
    int32_t ticks_ = 0;
};

}  // namespace winfmp::test
