/*
 * Synthesizes a small set of instruments as unsigned 8-bit samples and packs them into two banks,
 * with no input files. Each generator computes in floating point around zero and ends in ToByte.
 * The pitched ones, apart from the kick and the snare, share a period of 61 samples, so the loop
 * bounds can be whole multiples of it. Noise starts from a fixed state, so a build repeats its
 * noise exactly.
 */
#include "demo/demo_banks.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include "common/bank_writer.h"

namespace winfmp::tools {

namespace {

constexpr double kRate = 16000.0;
// In samples: about 262 Hz at kRate. Being a whole number, it lets a loop hold whole periods
// exactly.
constexpr double kPeriod = 61.0;
constexpr double kPi = 3.14159265358979323846;
// The pads' loop: whole periods, inside the sample.
constexpr uint32_t kPadLoopStart = 61 * 66;   // 4026
constexpr uint32_t kPadLoopEnd = 61 * 256;    // 15616
constexpr size_t kPadLength = 61 * 260;
constexpr size_t kLeadLength = 61 * 196;  // its loop: bytes 2440-11590

// Maps 0 to 128, 1 to 255 and -1 to 1. Louder mixes are clamped, since a wrapped byte would jump
// to the opposite extreme.
uint8_t ToByte(double v) {
    const long b = std::lround(128.0 + 127.0 * v);
    return static_cast<uint8_t>(b < 0 ? 0 : (b > 255 ? 255 : b));
}

// Whole values of cycles repeat every 61 samples; a fractional one does not, so it has no place in
// a looped tone.
double Phase(size_t i, double cycles = 1.0) { return 2.0 * kPi * cycles * static_cast<double>(i) / kPeriod; }

// A small deterministic noise source.
struct Noise {
    // Must not be zero: the shifts and XORs would then yield zero forever.
    uint32_t state = 0x9E3779B9u;
    double Next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<double>(state & 0xFFFF) / 32768.0 - 1.0;
    }
};

std::vector<uint8_t> Pluck() {
    // Karplus-Strong: a noise burst in a 61-sample delay line, averaged.
    std::vector<double> line(61);
    Noise n;
    for (double& v : line) v = n.Next();
    std::vector<uint8_t> out(16000);
    for (size_t i = 0; i < out.size(); ++i) {
        const size_t k = i % line.size();
        const double v = line[k];
        // Each pass blends a value with its neighbour, so high frequencies fade first, and 0.996
        // adds an overall loss. At k = 60 the neighbour wraps to line[0], already renewed in this
        // pass.
        line[k] = 0.5 * (v + line[(k + 1) % line.size()]) * 0.996;
        out[i] = ToByte(0.9 * v);
    }
    return out;
}

std::vector<uint8_t> Bass() {
    std::vector<uint8_t> out(12000);
    for (size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        // The 40-sample rise (2.5 ms) avoids a click at the start.
        const double env = std::exp(-t * 2.5) * std::fmin(1.0, static_cast<double>(i) / 40.0);
        const double v = std::sin(Phase(i)) + 0.45 * std::sin(Phase(i, 2)) + 0.2 * std::sin(Phase(i, 3));
        // The weights add up to 1.65, which 0.6 brings to 0.99, just under clipping.
        out[i] = ToByte(0.6 * env * v);
    }
    return out;
}

// A pad: a slow attack into a steady tone of whole periods, so that the loop
// region repeats seamlessly.
std::vector<uint8_t> Pad(double brightness) {
    std::vector<uint8_t> out(kPadLength);
    for (size_t i = 0; i < out.size(); ++i) {
        // Reaches 1 exactly at the loop start, so the level does not jump when the loop returns
        // there.
        const double attack = std::fmin(1.0, static_cast<double>(i) / static_cast<double>(kPadLoopStart));
        const double v = std::sin(Phase(i)) + brightness * std::sin(Phase(i, 2)) + 0.3 * std::sin(Phase(i, 3)) +
                         0.15 * brightness * std::sin(Phase(i, 5));
        out[i] = ToByte(0.5 * attack * v);
    }
    return out;
}

std::vector<uint8_t> Kick() {
    std::vector<uint8_t> out(4000);
    double phase = 0.0;
    for (size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        // The pitch falls from 165 Hz toward 45 Hz. The phase is summed step by step because the
        // frequency changes with each sample.
        phase += 2.0 * kPi * (45.0 + 120.0 * std::exp(-t * 30.0)) / kRate;
        out[i] = ToByte(0.95 * std::exp(-t * 9.0) * std::sin(phase));
    }
    return out;
}

std::vector<uint8_t> Snare() {
    std::vector<uint8_t> out(3200);
    Noise n;
    for (size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double v = 0.7 * n.Next() * std::exp(-t * 18.0) + 0.4 * std::sin(2.0 * kPi * 190.0 * t) * std::exp(-t * 30.0);
        out[i] = ToByte(0.9 * v);
    }
    return out;
}

std::vector<uint8_t> HiHat() {
    std::vector<uint8_t> out(1400);
    Noise n;
    double previous = 0.0;
    for (size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double white = n.Next();
        const double high = white - previous;  // a first difference: the highs
        previous = white;
        // The difference of two noise values can reach almost 2, so it is halved to fit.
        out[i] = ToByte(0.5 * high * std::exp(-t * 45.0));
    }
    return out;
}

std::vector<uint8_t> Bell(double decay, double inharmonic) {
    std::vector<uint8_t> out(14000);
    for (size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        // Higher partials die two and three times as fast, so the tone grows purer as it fades.
        const double v = std::sin(Phase(i)) * std::exp(-t * decay) +
                         0.5 * std::sin(Phase(i, inharmonic)) * std::exp(-t * decay * 2.0) +
                         0.25 * std::sin(Phase(i, 4.0)) * std::exp(-t * decay * 3.0);
        out[i] = ToByte(0.55 * v * std::fmin(1.0, static_cast<double>(i) / 20.0));
    }
    return out;
}

// A soft square that holds steady after its attack, so that its sustain can
// loop over whole periods.
std::vector<uint8_t> Lead() {
    std::vector<uint8_t> out(kLeadLength);
    for (size_t i = 0; i < out.size(); ++i) {
        const double env = std::fmin(1.0, static_cast<double>(i) / 300.0);
        double v = 0.0;
        // Odd harmonics weighted 1/h are the start of a square wave's series; stopping at 7 keeps
        // its edges soft.
        for (int h = 1; h <= 7; h += 2) v += std::sin(Phase(i, h)) / h;
        out[i] = ToByte(0.6 * env * v);
    }
    return out;
}

}  // namespace

std::vector<uint8_t> DemoPzi() {
    const std::vector<std::vector<uint8_t>> samples = {Pluck(), Bass(), Pad(0.6), Kick(), Snare(), HiHat(), Bell(3.0, 2.76)};
    std::vector<PziEntry> entries;
    std::vector<uint8_t> data;
    for (size_t i = 0; i < samples.size(); ++i) {
        PziEntry e;
        // Taken before the bytes are appended, so it is this sample's offset: the pad starts at
        // 16000 + 12000 = 28000.
        e.start = static_cast<uint32_t>(data.size());
        e.length = static_cast<uint32_t>(samples[i].size());
        // Index 2 is the pad in the list above, so reordering the list means changing this too.
        // The loop bounds count from the pad's own first byte, not from the start of data.
        if (i == 2) {
            e.loopStart = kPadLoopStart;
            e.loopEnd = kPadLoopEnd;
        }
        entries.push_back(e);
        data.insert(data.end(), samples[i].begin(), samples[i].end());
    }
    return BuildPziFile(entries, data);
}

std::vector<uint8_t> DemoPvi() { return BuildPviFromPcm({Pad(0.25), Bell(5.0, 4.0), Lead()}); }

}  // namespace winfmp::tools
