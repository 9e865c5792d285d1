/*
 * Averages interleaved channels into one, then changes the sample rate by interpolation. Both
 * steps round through FloorDiv, because plain division truncates toward zero and would round
 * negative samples differently from positive ones.
 */
#include "common/sample_convert.h"

namespace winfmp::tools {

namespace {

// floor(a / b) for b > 0.
int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

}  // namespace

std::vector<int16_t> MixDownToMono(const WavAudio& audio) {
    const size_t frames = audio.Frames();
    const int64_t n = audio.channels;
    std::vector<int16_t> out(frames);
    for (size_t f = 0; f < frames; ++f) {
        int64_t sum = 0;
        for (int64_t c = 0; c < n; ++c) sum += audio.samples[f * static_cast<size_t>(n) + static_cast<size_t>(c)];
        // Stereo sums of 3 and -3 give 8 / 4 = 2 and floor(-4 / 4) = -1: halves go up on both
        // sides of zero.
        out[f] = static_cast<int16_t>(FloorDiv(2 * sum + n, 2 * n));  // stays within the inputs' range
    }
    return out;
}

std::vector<int16_t> Resample(const std::vector<int16_t>& in, int32_t fromRate, int32_t toRate) {
    if (fromRate == toRate || in.empty() || fromRate <= 0 || toRate <= 0) return in;
    const uint64_t from = static_cast<uint64_t>(fromRate);
    const uint64_t to = static_cast<uint64_t>(toRate);
    const uint64_t count = (in.size() * to + from - 1) / from;
    std::vector<int16_t> out(count);
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t at = i * from;  // source position in 1/to samples
        const size_t index = static_cast<size_t>(at / to);
        const int64_t fraction = static_cast<int64_t>(at % to);
        const int64_t a = in[index];
        // The last outputs can lie past the final input, which is then held: 3 samples from rate 2
        // to 3 give 5, the last at 8/3.
        const int64_t b = index + 1 < in.size() ? in[index + 1] : a;
        const int64_t t = static_cast<int64_t>(to);
        out[i] = static_cast<int16_t>(a + FloorDiv(2 * (b - a) * fraction + t, 2 * t));
    }
    return out;
}

}  // namespace winfmp::tools
