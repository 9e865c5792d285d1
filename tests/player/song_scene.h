// The scene that fmpplay's tests under the Windows loader share: a TARQ song
// whose bank lies in a directory that the host's work area lists, and the
// variables that make the substitute host play it.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "boundary_harness.h"
#include "fixtures/host_work_image.h"
#include "wrapper_rig.h"

namespace winfmp::test {

inline const std::string& Player() {
    static const std::string path = BuiltFile("fmpplay.exe");
    return path;
}

// Part record 14 plays note 48 (sample 0 at its own rate) on PCM channel 0
// from the first tick on; parts 15 and 16 are off.
inline HostWorkImage NoteImage(const std::string& bankDir, uint8_t note = 48) {
    HostWorkImage image;
    image.pcmDirectory(0, bankDir);
    image.high(14).noteFlags(0).note(note).lengthCount(100).partVolume(10).voice(0);
    image.high(15).noteFlags(0x08);
    image.high(16).noteFlags(0x08);
    return image;
}

inline std::vector<uint8_t> ImageBytes(const HostWorkImage& image) {
    return std::vector<uint8_t>(image.data(), image.data() + layout::size);
}

inline constexpr int32_t kTickPeriod = 441;

struct SongScene {
    ScenarioDir dir;
    std::string bankDir = dir.Subdirectory("pcm");
    std::string song = dir.Write("song.bin", MakeSong(SongKind::Tarq));
    std::string bank = dir.Write("pcm\\SONG.PZI", BankWithSample(RampSample(20000)));
    std::string image = dir.Write("work.bin", ImageBytes(NoteImage(bankDir)));
    std::string wav = dir.File("out.wav");
    std::vector<std::string> outputs{wav};

    // The host plays the PCM part over the constant (1000, -1000), so no
    // frame of the song is silent.
    Env env() const {
        return {{"WINFMP_ORG_TICK_PERIOD", std::to_string(kTickPeriod)},
                {"WINFMP_ORG_WORK_IMAGE", image},
                {"WINFMP_ORG_PPZ_NAME", "SONG.PZI"},
                {"WINFMP_ORG_FRAME_VALUE", "1000,-1000"}};
    }
    // A second output file, removed with the scene.
    std::string Output(const std::string& name) {
        outputs.push_back(dir.File(name));
        return outputs.back();
    }
    ~SongScene() {
        for (const std::string& f : outputs) {
            DeleteFileA(f.c_str());
            DeleteFileA((f + ".partial").c_str());
        }
    }
};

}  // namespace winfmp::test
