// The mixer: every playing channel adds into a run of 32-bit frames.
//
// Each channel's run is cut into segments that end where the end test fires, so
// the frame loops test nothing but their count; the pan pattern and the
// interpolation mode pick one of eighteen specialised loops once per channel
// per call. Integer work only, no allocation.
#include <cstdint>
#if defined(__i386__)
#include <cpuid.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>
#endif

#include "pcm/pcm_engine.h"

namespace winfmp {

namespace {

// Positions inside the frame loops take one of two forms, whichever runs
// faster for the loop on the machine at hand (measured; see bench/):
// - without interpolation, 16.16 fixed point in one 32-bit register, counted
//   from the byte where the run starts: one add per frame. A run is cut into
//   stretches short enough for the offset to fit its 16 bits.
// - with interpolation, a Cursor: the byte's address and the fraction in the
//   top half of a 32-bit word: an add and an add-with-carry per frame, the
//   byte read with no base register and the fraction ready for the
//   interpolating multiply. On 32-bit x86, with its seven registers, this is
//   what the interpolating loop needs.
// Pan gains: halves, quarters and three quarters truncate toward zero, and
// three quarters form 3 * s before dividing.
template <int Pan>
constexpr MixFrame32 Panned(int32_t s) {
    static_assert(Pan >= 1 && Pan <= 9);
    switch (Pan) {
        case 1: return {s, 0};
        case 2: return {s, s / 4};
        case 3: return {s, s / 2};
        case 4: return {s, 3 * s / 4};
        case 5: return {s, s};
        case 6: return {3 * s / 4, s};
        case 7: return {s / 2, s};
        case 8: return {s / 4, s};
        default: return {0, s};
    }
}

// Pans whose two gains are both 1 or 0 add the table value as it is; the
// others read both sides from a table of panned values built for the channel.
template <int Pan>
inline constexpr bool kPlainGains = Pan == 1 || Pan == 5 || Pan == 9;

template <int Pan>
inline void AddPanned(MixFrame32& frame, int32_t s) {
    const MixFrame32 g = Panned<Pan>(s);
    if constexpr (Pan != 9) frame.left += g.left;
    if constexpr (Pan != 1) frame.right += g.right;
}

// ((65536 - f) * a + f * c) >> 16 without forming either 33-bit product:
// 65536 * a is a multiple of 65536, so the floor is
// a + floor(f * (c - a) / 65536), here (c - a) * (f << 16) >> 32: one wide
// multiply whose high half is the result, the fraction taken as it stands in
// the cursor. On 32-bit x86, with the fraction halved to stay signed and the
// difference doubled, the result is the high word of one imul; seeing a
// non-negative operand, GCC would build a five-instruction mixed-sign
// multiply instead, so the one imul is spelled out there.
inline int32_t Interpolate(int32_t a, int32_t c, uint32_t fraction32) {
#if defined(__GNUC__) && defined(__i386__)
    int32_t low = 2 * (c - a);
    int32_t high;
    __asm__("imull %[half]" : "+a"(low), "=d"(high) : [half] "rm"(static_cast<int32_t>(fraction32 >> 1)) : "cc");
    return a + high;
#else
    return static_cast<int32_t>(a + (((static_cast<int64_t>(c) - a) * fraction32) >> 32));
#endif
}

// Adds the table value of the byte at p to one frame.
template <int Pan>
inline void AddFrame(MixFrame32& out, const uint8_t* p, const int32_t* row, const MixFrame32* panned) {
    if constexpr (kPlainGains<Pan>) {
        AddPanned<Pan>(out, row[p[0]]);
    } else {
        const MixFrame32 g = panned[p[0]];
        out.left += g.left;
        out.right += g.right;
    }
}

// Frames per trip through a loop: measured best with 7 registers and with 15.
constexpr int kUnroll = sizeof(void*) == 4 ? 2 : 4;

// The frame loops render their frames with no end test; the caller has
// proven that every byte read lies inside the sample (with interpolation, the
// neighbour too). Kept out of line so that each loop has the registers to
// itself.

// Without interpolation. pos and step: 16.16 from base; pos must not wrap.
// Returns pos after the run.
template <int Pan>
__attribute__((noinline)) uint32_t RenderRun(const uint8_t* base, const int32_t* row, const MixFrame32* panned,
                                             uint32_t pos, const uint32_t step, MixFrame32* out,
                                             MixFrame32* const end) {
#pragma GCC unroll kUnroll
    for (; out != end; ++out) {
        AddFrame<Pan>(*out, base + (pos >> 16), row, panned);
        pos += step;
    }
    return pos;
}

struct Cursor {
    uint32_t at;          // byte offset into the sample data
    uint32_t fraction32;  // fraction << 16
};

// With interpolation, one frame at a time; count at least 1. The cursor walks
// a pointer through the data but stops on the last frame: the step after it
// may lead past the end of the data, where no pointer may point, so that step
// is taken on the offset instead.
template <int Pan>
__attribute__((noinline)) Cursor RenderRunInterpolated(const uint8_t* data, Cursor at,
                                                       const int32_t* row, const size_t stepInteger,
                                                       const uint32_t stepFraction32, MixFrame32* out,
                                                       const uint32_t count) {
    const uint8_t* p = data + at.at;
    uint32_t fraction32 = at.fraction32;
    MixFrame32* const last = out + (count - 1);
#pragma GCC unroll kUnroll
    for (; out != last; ++out) {
        AddPanned<Pan>(*out, Interpolate(row[p[0]], row[p[1]], fraction32));
        const uint32_t next = fraction32 + stepFraction32;
        p += stepInteger + (next < fraction32 ? 1u : 0u);
        fraction32 = next;
    }
    AddPanned<Pan>(*out, Interpolate(row[p[0]], row[p[1]], fraction32));
    const uint32_t next = fraction32 + stepFraction32;
    return {static_cast<uint32_t>(p - data + stepInteger + (next < fraction32 ? 1 : 0)), next};
}

#if defined(__x86_64__) || defined(__i386__)
// 32-bit x86 may lack SSE2 (the callers ask PcmEngine::ProcessorRunsFourFrameLoop)
// and may call on a stack aligned to 4 bytes only.
#if defined(__i386__)
#define WINFMP_SSE2 __attribute__((target("sse2")))
#define WINFMP_SSE2_LOOP __attribute__((noinline, target("sse2"), force_align_arg_pointer))
#else
#define WINFMP_SSE2
#define WINFMP_SSE2_LOOP __attribute__((noinline))
#endif

// With interpolation on x86 with SSE2: four frames per trip, the bytes and
// their table values read one by one but the arithmetic done four frames at a
// time in SSE2, so that the pan's gains cost a few vector operations per four
// frames instead of several per frame on the integer units (measured with
// bench/). SSE2 multiplies unsigned only, so the difference of the two table
// values is lifted by kDifferenceBias to be non-negative:
// floor((d + B) * F / 2^32) = floor(d * F / 2^32) + B * F / 2^32, where F is
// the fraction << 16 and B * F / 2^32 = F >> 8 is a whole number for B = 2^24.
// Exact while every table value lies within kVectorTableLimit.
constexpr int32_t kDifferenceBias = 2 * kVectorTableLimit;
static_assert(kDifferenceBias == 1 << 24, "the correction F >> 8 below is B * F / 2^32 for B = 2^24");

// The pan's gains on four values at once, truncating toward zero as Panned.
WINFMP_SSE2 inline __m128i QuarterOf(__m128i s) {
    return _mm_srai_epi32(_mm_add_epi32(s, _mm_srli_epi32(_mm_srai_epi32(s, 31), 30)), 2);
}
WINFMP_SSE2 inline __m128i HalfOf(__m128i s) { return _mm_srai_epi32(_mm_add_epi32(s, _mm_srli_epi32(s, 31)), 1); }
WINFMP_SSE2 inline __m128i ThreeQuartersOf(__m128i s) { return QuarterOf(_mm_add_epi32(_mm_add_epi32(s, s), s)); }

template <int Pan>
WINFMP_SSE2 inline void AddPanned4(MixFrame32* out, __m128i s) {
    __m128i left = s, right = s;
    switch (Pan) {
        case 1: right = _mm_setzero_si128(); break;
        case 2: right = QuarterOf(s); break;
        case 3: right = HalfOf(s); break;
        case 4: right = ThreeQuartersOf(s); break;
        case 6: left = ThreeQuartersOf(s); break;
        case 7: left = HalfOf(s); break;
        case 8: left = QuarterOf(s); break;
        case 9: left = _mm_setzero_si128(); break;
        default: break;
    }
    __m128i* const o = reinterpret_cast<__m128i*>(out);
    _mm_storeu_si128(o, _mm_add_epi32(_mm_loadu_si128(o), _mm_unpacklo_epi32(left, right)));
    _mm_storeu_si128(o + 1, _mm_add_epi32(_mm_loadu_si128(o + 1), _mm_unpackhi_epi32(left, right)));
}

// Renders 4 * groups frames and returns the cursor after them; the caller
// leaves at least one frame after them to the one-frame loop, so the cursor
// never walks past the data.
template <int Pan>
WINFMP_SSE2_LOOP Cursor RenderRunInterpolated4(const uint8_t* data, Cursor at, const int32_t* row,
                                                        const size_t stepInteger, const uint32_t stepFraction32,
                                                        MixFrame32* out, const uint32_t groups) {
    const uint8_t* p = data + at.at;
    uint32_t fraction32 = at.fraction32;
    const auto fractionAt = [&](uint32_t k) { return static_cast<int32_t>(fraction32 + k * stepFraction32); };
    // The fractions of the four frames, and those of frames 0, 1 and of 2, 3
    // in the even lanes, as the multiplies read them.
    __m128i fractions = _mm_setr_epi32(fractionAt(0), fractionAt(1), fractionAt(2), fractionAt(3));
    __m128i fractions01 = _mm_setr_epi32(fractionAt(0), 0, fractionAt(1), 0);
    __m128i fractions23 = _mm_setr_epi32(fractionAt(2), 0, fractionAt(3), 0);
    const __m128i fractionStep = _mm_set1_epi32(static_cast<int32_t>(4 * stepFraction32));
    const __m128i bias = _mm_set1_epi32(kDifferenceBias);
    for (MixFrame32* const end = out + 4 * static_cast<size_t>(groups); out != end; out += 4) {
        __m128i a[4], c[4];
        for (int k = 0; k < 4; ++k) {
            a[k] = _mm_cvtsi32_si128(row[p[0]]);
            c[k] = _mm_cvtsi32_si128(row[p[1]]);
            p += stepInteger + (__builtin_add_overflow(fraction32, stepFraction32, &fraction32) ? 1u : 0u);
        }
        // Frames 0, 1 and frames 2, 3 in the even lanes: each multiply gives
        // two 64-bit products, and one shuffle gathers their high halves.
        const __m128i a01 = _mm_unpacklo_epi64(a[0], a[1]);
        const __m128i a23 = _mm_unpacklo_epi64(a[2], a[3]);
        const __m128i products01 =
            _mm_mul_epu32(_mm_add_epi32(_mm_sub_epi32(_mm_unpacklo_epi64(c[0], c[1]), a01), bias), fractions01);
        const __m128i products23 =
            _mm_mul_epu32(_mm_add_epi32(_mm_sub_epi32(_mm_unpacklo_epi64(c[2], c[3]), a23), bias), fractions23);
        const __m128i high = _mm_castps_si128(
            _mm_shuffle_ps(_mm_castsi128_ps(products01), _mm_castsi128_ps(products23), _MM_SHUFFLE(3, 1, 3, 1)));
        const __m128i av =
            _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(a01), _mm_castsi128_ps(a23), _MM_SHUFFLE(2, 0, 2, 0)));
        const __m128i s = _mm_sub_epi32(_mm_add_epi32(av, high), _mm_srli_epi32(fractions, 8));
        fractions = _mm_add_epi32(fractions, fractionStep);
        fractions01 = _mm_add_epi32(fractions01, fractionStep);
        fractions23 = _mm_add_epi32(fractions23, fractionStep);
        AddPanned4<Pan>(out, s);
    }
    return {static_cast<uint32_t>(p - data), fraction32};
}
#endif

// One frame at a spot where the neighbour of the current byte may lie past
// the sample: the current byte stands in for any byte outside the sample.
template <int Pan, bool Interp>
void RenderGuarded(const uint8_t* data, const int32_t* row, uint32_t at, int32_t fraction, MixFrame32* out,
                   uint32_t sampleEnd) {
    if (at >= sampleEnd) at = sampleEnd - 1;
    int32_t s = row[data[at]];
    if constexpr (Interp) {
        const uint32_t next = at + 1 < sampleEnd ? at + 1 : at;
        s = Interpolate(s, row[data[next]], static_cast<uint32_t>(fraction) << 16);
    }
    AddPanned<Pan>(out[0], s);
}

struct ChannelRun {
    const uint8_t* data;
    const int32_t* row;
    bool fourFrameLoop;     // see PcmEngine::ProcessorRunsFourFrameLoop
    bool vectorTable;  // the table's values lie within kVectorTableLimit
    int32_t volume;
    PannedRow* panned;
    MixFrame32* frames;
    uint32_t count;
};

template <int Pan>
void PreparePanned(const ChannelRun& run) {
    PannedRow& p = *run.panned;
    if (p.volume == run.volume && p.pan == Pan) return;
    for (int32_t b = 0; b < 256; ++b) p.values[b] = Panned<Pan>(run.row[b]);
    p.volume = run.volume;
    p.pan = Pan;
}

// Heard false: a masked channel. It takes the very path through its sample
// that it takes when heard (the same stretches, end tests and loop jumps), so
// that unmasking it continues where it would have been; each stretch moves it
// on in one step instead of frame by frame, and nothing is read or added.
template <int Pan, bool Interp, bool Heard = true>
void MixAudible(PcmChannel& ch, const ChannelRun& run) {
    const uint32_t step = (static_cast<uint32_t>(ch.stepInteger) << 16) | static_cast<uint32_t>(ch.stepFraction);
    // With interpolation the channel ends one byte early, so that the byte after
    // the position is still inside the sample.
    const uint32_t limit = Interp ? ch.endPosition - 1 : ch.endPosition;
    uint32_t at = ch.position;
    uint32_t fraction = static_cast<uint32_t>(ch.fraction);
    MixFrame32* out = run.frames;
    uint32_t remaining = run.count;
    if constexpr (Heard && !Interp && !kPlainGains<Pan>) PreparePanned<Pan>(run);

    while (remaining > 0) {
        uint32_t n;
        if (at >= limit) {
            if constexpr (Heard) {
                RenderGuarded<Pan, Interp>(run.data, run.row, at, static_cast<int32_t>(fraction), out,
                                           ch.sampleEndPosition);
            }
            const uint32_t moved = fraction + step;
            at += moved >> 16;
            fraction = moved & 0xFFFF;
            out += 1;
            n = 1;
        } else {
            // Frames until the end test fires: the first k with
            // at + (fraction + k * step) / 65536 >= limit.
            const uint64_t distance = (static_cast<uint64_t>(limit - at) << 16) - fraction;
            uint64_t toEnd = remaining;
            if (step != 0) {
                // A 32-bit division where it suffices: 32-bit x86 has no 64-bit one.
                toEnd = distance + step - 1 <= 0xFFFFFFFFu
                            ? static_cast<uint32_t>(distance + step - 1) / step
                            : (distance + step - 1) / step;
            }
            n = toEnd < remaining ? static_cast<uint32_t>(toEnd) : remaining;
            if constexpr (!Heard) {
                // Where the frame loops below leave the position after n frames.
                const uint64_t moved = fraction + uint64_t{n} * step;
                at += static_cast<uint32_t>(moved >> 16);
                fraction = static_cast<uint32_t>(moved & 0xFFFF);
            } else if constexpr (Interp) {
                Cursor cursor{at, fraction << 16};
                uint32_t rest = n;
#if defined(__x86_64__) || defined(__i386__)
                // Four frames at a time where the processor can; the one-frame
                // loop renders the last one to four frames of the stretch.
                if (run.fourFrameLoop && run.vectorTable && n > 4) {
                    const uint32_t groups = (n - 1) / 4;
                    cursor = RenderRunInterpolated4<Pan>(run.data, cursor, run.row, step >> 16, step << 16, out, groups);
                    out += 4 * groups;
                    rest = n - 4 * groups;
                }
#endif
                cursor = RenderRunInterpolated<Pan>(run.data, cursor, run.row, step >> 16, step << 16, out, rest);
                out += rest;
                at = cursor.at;
                fraction = cursor.fraction32 >> 16;
            } else {
                for (uint32_t left = n; left > 0;) {
                    // A stretch ends before the 16.16 offset from `at` would wrap.
                    const uint32_t fits = step != 0 ? (0xFFFFFFFFu - fraction) / step : left;
                    const uint32_t m = fits < left ? fits : left;
                    const uint32_t pos = RenderRun<Pan>(run.data + at, run.row, run.panned->values, fraction,
                                                        step, out, out + m);
                    at += pos >> 16;
                    fraction = pos & 0xFFFF;
                    out += m;
                    left -= m;
                }
            }
        }
        remaining -= n;
        if (at >= limit) {
            if (!ch.loopEnabled) {
                ch.playing = 0;
                break;
            }
            at = ch.loopPosition;  // the fraction is kept
        }
    }
    ch.position = at;
    ch.fraction = static_cast<int32_t>(fraction);
}

using MixLoop = void (*)(PcmChannel&, const ChannelRun&);

template <bool Interp>
constexpr MixLoop kMixLoops[9] = {
    MixAudible<1, Interp>, MixAudible<2, Interp>, MixAudible<3, Interp>,
    MixAudible<4, Interp>, MixAudible<5, Interp>, MixAudible<6, Interp>,
    MixAudible<7, Interp>, MixAudible<8, Interp>, MixAudible<9, Interp>,
};

// A masked channel moves alike whatever its pan; the pan only picks how it
// would be heard.
template <bool Interp>
constexpr MixLoop kMaskedLoop = MixAudible<5, Interp, false>;

}  // namespace

bool PcmEngine::ProcessorRunsFourFrameLoop() {
#if defined(__i386__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (edx & bit_SSE2) != 0;
#else
    return true;  // every 64-bit x86 processor has SSE2; other machines widen with their own
#endif
}

void PcmEngine::AdvanceSilently(PcmChannel& ch, int32_t count) {
    // Exact for any run length: 64-bit sums, the fraction carried in one step.
    const int64_t f = static_cast<int64_t>(ch.fraction) + static_cast<int64_t>(ch.stepFraction) * count;
    const int64_t moved = static_cast<int64_t>(ch.stepInteger) * count + (f >> 16);
    ch.fraction = static_cast<int32_t>(f & 0xFFFF);
    const uint64_t position = ch.position + static_cast<uint64_t>(moved);
    const uint64_t last = ch.endPosition - 1u;
    if (position < last) {
        ch.position = static_cast<uint32_t>(position);
        return;
    }
    if (!ch.loopEnabled) {
        ch.position = position > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(position);
        ch.playing = 0;
        return;
    }
    // Taking the loop length off until the position is back below end - 1
    // leaves the overshoot modulo the loop length past the loop position. A
    // loop of length 0 would never get there; it parks on its loop position,
    // where the audible path puts it at every end as well.
    const uint64_t loopLength = last - ch.loopPosition;
    if (loopLength == 0) {
        ch.position = ch.loopPosition;
    } else {
        ch.position = static_cast<uint32_t>(ch.loopPosition + (position - last) % loopLength);
    }
}

void PcmEngine::Mix(MixFrame32* frames, int32_t count) {
    if (frames == nullptr || count <= 0) return;
    for (PcmChannel& ch : channels_) {
        if (!ch.playing) continue;
        // Volumes outside 0..15 are limited to the table's rows.
        const int32_t volume = ch.volume < 0 ? 0 : (ch.volume > 15 ? 15 : ch.volume);
        if (volume == 0) {
            AdvanceSilently(ch, count);
            continue;
        }
        if (ch.pan == 0) {
            ch.playing = 0;
            continue;
        }
        if (ch.pan < 1 || ch.pan > 9) continue;  // held where it is until a pan of 1..9
        const PcmBank& bank = banks_[ch.bank];
        if (!bank.HasData()) {  // cannot happen: releasing a bank stops its channels
            ch.playing = 0;
            continue;
        }
        const auto index = static_cast<int32_t>(&ch - channels_);
        PannedRow& panned = pannedRows_[index];
        const ChannelRun run{bank.sampleData.get(), volumeTable_[volume], fourFrameLoop_, vectorTable_,
                             volume, &panned, frames, static_cast<uint32_t>(count)};
        // A masked channel has passed every test above as a heard one does:
        // it stops, holds and advances silently alike.
        if ((channelMask_ >> index & 1) != 0) {
            (interpolate_ ? kMaskedLoop<true> : kMaskedLoop<false>)(ch, run);
        } else {
            (interpolate_ ? kMixLoops<true> : kMixLoops<false>)[ch.pan - 1](ch, run);
        }
    }
}

}  // namespace winfmp
