// Renders a short phrase through the PCM engine from two generated banks, a
// PZI bank in bank 0 and a PVI (ADPCM) bank in bank 1, and writes it as a
// 16-bit stereo WAV file.
//
//   demo_engine <work directory> <output.wav>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/files.h"
#include "common/bank_writer.h"
#include "common/wav.h"
#include "pcm/pcm_engine.h"

namespace {

using winfmp::MixFrame32;
using winfmp::PcmEngine;

// A multiple of the 60 ticks per second: each tick is exactly 735 frames, so the score's timing
// does not drift.
constexpr int32_t kRate = 44100;
constexpr int32_t kSourceRate = 16000;
constexpr int32_t kTicksPerSecond = 60;
constexpr double kPi = 3.14159265358979323846;
constexpr uint32_t kCycle = 64;  // bytes per waveform cycle: 250 Hz at the source rate

// Maps -1..1 to an unsigned byte with silence at 128: 1 gives 255 and -1 gives 1. Louder values
// are held at the ends instead of wrapping round, so 1.2 (280 after rounding) also gives 255.
uint8_t ToByte(double v) {
    const long b = std::lround(128.0 + 127.0 * v);
    return static_cast<uint8_t>(b < 0 ? 0 : (b > 255 ? 255 : b));
}

// A waveform of whole cycles whose attack fades in; the last cycles loop.
std::vector<uint8_t> Tone(uint32_t cycles, double (*wave)(double)) {
    std::vector<uint8_t> out(cycles * kCycle);
    for (size_t i = 0; i < out.size(); ++i) {
        // The fade lasts 400 bytes, 25 ms at the source rate. It has to be over before the loop
        // begins, or the level would jump at each repeat; the loops set in main start at bytes
        // 3200 and 1920.
        const double attack = std::fmin(1.0, static_cast<double>(i) / 400.0);
        // The phase comes from the position within the cycle, so after the attack all cycles are
        // identical bytes and a loop over whole cycles joins without a step.
        out[i] = ToByte(0.8 * attack * wave(2.0 * kPi * static_cast<double>(i % kCycle) / kCycle));
    }
    return out;
}

double Organ(double x) { return 0.6 * std::sin(x) + 0.3 * std::sin(2 * x) + 0.1 * std::sin(3 * x); }
// The threshold of 0.3 keeps the wave high for about 40% of the cycle, not half.
double Pulse(double x) { return std::sin(x) > 0.3 ? 0.7 : -0.7; }

// A decaying plucked tone (for the ADPCM bank) and a noise burst.
std::vector<uint8_t> Pluck(uint32_t length) {
    std::vector<uint8_t> out(length);
    for (uint32_t i = 0; i < length; ++i) {
        const double t = static_cast<double>(i) / kSourceRate;
        const double x = 2.0 * kPi * 250.0 * t;
        // The 12000 samples made in main last 0.75 s, by which time the decay has brought the
        // level down to about 5%.
        out[i] = ToByte(std::exp(-4.0 * t) * (0.7 * std::sin(x) + 0.2 * std::sin(2 * x) + 0.1 * std::sin(5 * x)));
    }
    return out;
}

std::vector<uint8_t> Noise(uint32_t length) {
    std::vector<uint8_t> out(length);
    // A fixed seed gives the same noise, and so the same bank, on each run.
    uint32_t seed = 12345;
    for (uint32_t i = 0; i < length; ++i) {
        seed = seed * 1103515245u + 12345u;
        // Fifteen bits of the seed, 0 to 32767, become -1 up to just under 1.
        const double n = static_cast<double>((seed >> 16) & 0x7FFF) / 16384.0 - 1.0;
        // After 3000 samples the envelope is about 0.0036, less than half a byte step, so the
        // burst ends on plain 128.
        out[i] = ToByte(n * std::exp(-30.0 * i / kSourceRate));
    }
    return out;
}

// Pitch in the engine's unit (0x8000 = the source rate), semitones from it.
int32_t Pitch(int32_t semitones) { return static_cast<int32_t>(std::lround(32768.0 * std::pow(2.0, semitones / 12.0))); }

// One key-on of the score. The entries in main are written as bare value lists, so the order of
// these fields matters.
struct Note {
    int32_t tick;     // when, in 1/60 s
    int32_t channel;
    int32_t bank;
    int32_t sample;
    int32_t semitones;
    int32_t volume;
    int32_t pan;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: demo_engine <work directory> <output.wav>\n");
        return 2;
    }
    const std::string dir = argv[1];
    const std::string pziPath = dir + "/demo.pzi";
    const std::string pviPath = dir + "/demo.pvi";

    const std::vector<uint8_t> organ = Tone(60, Organ);
    const std::vector<uint8_t> pulse = Tone(40, Pulse);
    const std::vector<uint8_t> pzi = winfmp::tools::BuildPzi({organ, pulse, Noise(3000)});
    const std::vector<uint8_t> pvi = winfmp::tools::BuildPviFromPcm({Pluck(12000)});
    std::string error;
    // The engine loads banks by path, so both files have to be on disk before LoadBank is called.
    if (!winfmp::tools::WriteFileAtomically(pziPath, pzi, error) ||
        !winfmp::tools::WriteFileAtomically(pviPath, pvi, error)) {
        std::fprintf(stderr, "demo_engine: cannot write the banks into %s: %s\n", dir.c_str(), error.c_str());
        return 1;
    }

    PcmEngine engine;
    engine.ResetEngine(kRate, true);
    // The engine takes the format from the file name, so the .pzi and .pvi endings have to match
    // the contents.
    const int32_t pziResult = engine.LoadBank(pziPath.c_str(), 0);
    const int32_t pviResult = engine.LoadBank(pviPath.c_str(), 1);
    if (pziResult != winfmp::BankLoaded || pviResult != winfmp::BankLoaded) {
        std::fprintf(stderr, "demo_engine: bank load failed (PZI %d, PVI %d)\n", pziResult, pviResult);
        return 1;
    }

    // The organ and the pulse loop over their last ten cycles.
    engine.SetLoop(0, static_cast<uint32_t>(organ.size() - 10 * kCycle), static_cast<uint32_t>(organ.size()));
    // Loops belong to channels, not samples: channel 0 plays only the organ and channel 1 only the
    // pulse. The pulse has 2560 bytes and loops over 1920 to 2560.
    engine.SetLoop(1, static_cast<uint32_t>(pulse.size() - 10 * kCycle), static_cast<uint32_t>(pulse.size()));
    for (int32_t c = 0; c < 4; ++c) engine.SetSourceRate(c, kSourceRate);

    // Eighth notes at 120 beats per minute: 15 ticks each.
    std::vector<Note> score;
    const int32_t melody[] = {7, 9, 12, 9, 14, 12, 9, 7, 5, 7, 9, 5, 4, 5, 7, 12};
    const int32_t bass[] = {-12, -12, -7, -7, -10, -10, -5, -5};
    // Sixteen melody notes fill 240 ticks, 4 seconds. The noise on channel 2 plays two octaves up,
    // at four times its rate, and is louder on even steps to mark the beat.
    for (int32_t i = 0; i < 16; ++i) {
        score.push_back({i * 15, 0, 0, 0, melody[i], 11, 3});
        score.push_back({i * 15, 2, 0, 2, 24, i % 2 == 0 ? 9 : 6, 6});
    }
    for (int32_t i = 0; i < 8; ++i) score.push_back({i * 30, 1, 0, 1, bass[i], 12, 7});
    const int32_t chord[][3] = {{0, 4, 7}, {-3, 0, 4}, {-7, -3, 0}, {-5, -1, 2}};
    for (int32_t i = 0; i < 4; ++i) {
        for (int32_t v = 0; v < 3; ++v) {
            // Each voice of a chord enters two ticks after the one before it, like a strum, and
            // sits at its own place from left to right.
            score.push_back({i * 60 + v * 2, 3 + v, 1, 0, chord[i][v] + 12, 10, v == 0 ? 2 : (v == 1 ? 5 : 8)});
        }
    }

    // The 90 ticks after the last step leave 1.5 seconds for the tails, 5.5 seconds in all.
    const int32_t totalTicks = 16 * 15 + 90;
    const int32_t framesPerTick = kRate / kTicksPerSecond;
    std::vector<int16_t> pcm;
    pcm.reserve(static_cast<size_t>(totalTicks) * framesPerTick * 2);
    std::vector<MixFrame32> run(framesPerTick);
    for (int32_t tick = 0; tick < totalTicks; ++tick) {
        // Notes are keyed before the tick is mixed, so they sound from its first frame.
        for (const Note& n : score) {
            if (n.tick != tick) continue;
            engine.SetVolume(n.channel, n.volume);
            engine.SetPan(n.channel, n.pan);
            engine.SetFrequency(n.channel, Pitch(n.semitones));
            // The key comes last, when the channel already has this note's volume, pan and pitch.
            engine.KeyOn(n.channel, n.bank, n.sample);
        }
        if (tick == 16 * 15) {  // the end: the loops let go, the tones decay out
            // A start of 0xFFFF stands for no loop.
            engine.SetLoop(0, 0xFFFF, 0xFFFF);
            engine.SetLoop(1, 0xFFFF, 0xFFFF);
        }
        for (MixFrame32& f : run) f = MixFrame32{0, 0};
        engine.Mix(run.data(), framesPerTick);
        for (const MixFrame32& f : run) {
            // The mix is 32 bits wide and may exceed a 16-bit sample. A plain cast would turn
            // 40000 into -25536, a loud crack; this holds it at 32767.
            for (int32_t v : {f.left, f.right}) {
                pcm.push_back(static_cast<int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v)));
            }
        }
    }
    if (!winfmp::tools::WriteFileAtomically(argv[2], winfmp::tools::BuildWav16(kRate, 2, pcm), error)) {
        std::fprintf(stderr, "demo_engine: %s\n", error.c_str());
        return 1;
    }
    std::printf("demo_engine: wrote %s (%.1f s, 44100 Hz, 16-bit stereo)\n", argv[2],
                static_cast<double>(pcm.size() / 2) / kRate);
    return 0;
}
