/*
 * Turns tick records into bars and the bars into one SVG string. NoteBars walks the records in
 * order with at most one open bar per channel, closing it when the channel's state differs;
 * RollSvg then derives the scale from the frame count and the pitch range from the bars, and
 * appends the elements back to front: background, legend, grid, notes, loop marks. Nothing is
 * written to disk here and no state outlives a call. Records must come in time order, as a bar's
 * end is simply the frame of the record that closes it.
 */
#include "player/roll.h"

#include <algorithm>
#include <cstdio>

namespace winfmp::player {

namespace {

// Text for XML: the five special characters escaped, control characters and
// bytes that are no UTF-8 replaced by '?', so that any song name gives a
// well-formed document.
std::string XmlText(const std::string& text) {
    std::string out;
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            switch (c) {
                case '&': out += "&amp;"; break;
                case '<': out += "&lt;"; break;
                case '>': out += "&gt;"; break;
                case '"': out += "&quot;"; break;
                case '\'': out += "&apos;"; break;
                default: out += c < 0x20 ? '?' : static_cast<char>(c);
            }
            ++i;
            continue;
        }
        // A whole, shortest-form sequence of a scalar value, or '?'.
        size_t length = 0;
        uint32_t value = 0;
        // 0xC0 and 0xC1 could only begin overlong forms, and bytes above 0xF4 only values past
        // 0x10FFFF, so these keep length 0 and end up as '?', as does a stray continuation byte.
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
            value = c & 0x1Fu;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            value = c & 0x0Fu;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            value = c & 0x07u;
        }
        // The length is checked before the loop reads on, so a sequence cut off by the end of the
        // text is not read past it.
        bool valid = length > 0 && i + length <= n;
        for (size_t k = 1; valid && k < length; ++k) {
            if ((s[i + k] & 0xC0u) != 0x80u) valid = false;
            value = (value << 6) | (s[i + k] & 0x3Fu);
        }
        if (valid) {
            // U+FFFE and U+FFFF are well-formed in UTF-8 but are not characters XML allows, hence
            // the last two tests.
            valid = !(length == 3 && value < 0x800) && !(length == 4 && (value < 0x10000 || value > 0x10FFFF)) &&
                    !(value >= 0xD800 && value <= 0xDFFF) && value != 0xFFFE && value != 0xFFFF;
        }
        if (valid) {
            out.append(text, i, length);
            i += length;
        } else {
            // Only one byte is skipped, so reading resumes at the very next one. The surrogate ED
            // A0 80 gives three '?', and a '<' straight after a broken lead byte is still escaped.
            out += '?';
            ++i;
        }
    }
    return out;
}

// One colour per channel, apart on the wheel and dark enough on white.
constexpr const char* kColours[kPcmChannels] = {"#d62728", "#1f77b4", "#2ca02c", "#9467bd",
                                                "#ff7f0e", "#17becf", "#8c564b", "#e377c2"};

std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

}  // namespace

std::vector<NoteBar> NoteBars(const std::vector<TickRecord>& changes, int32_t channels, int64_t frames) {
    std::vector<NoteBar> bars;
    // Indices rather than pointers, because push_back may move the bars already stored.
    std::array<int64_t, kPcmChannels> open;  // index into bars, -1 for none
    open.fill(-1);
    channels = std::clamp(channels, 0, kPcmChannels);
    for (const TickRecord& r : changes) {
        for (int32_t c = 0; c < channels; ++c) {
            const ChannelView& v = r.channels[c];
            if (open[c] >= 0) {
                NoteBar& bar = bars[static_cast<size_t>(open[c])];
                // A change of volume alone does not split a bar, which keeps the volume it began
                // with.
                if (v.sounding && v.note == bar.note && v.sample == bar.sample) continue;
                bar.end = r.frame;
                open[c] = -1;
            }
            if (!v.sounding) continue;
            open[c] = static_cast<int64_t>(bars.size());
            // The end starts out as the song's length, so a bar still open after the last record
            // needs no closing step. Note 48 at frame 1000, note 50 at 3000 and silence at 5000
            // give the bars 1000 to 3000 and 3000 to 5000.
            bars.push_back({c, v.note, v.sample, v.volume, r.frame, frames});
        }
    }
    // A bar that begins past the song's length would otherwise end before it begins; it becomes an
    // empty one.
    for (NoteBar& bar : bars) bar.end = std::max(bar.end, bar.begin);
    return bars;
}

std::string RollSvg(const std::vector<TickRecord>& changes, const RollInput& in) {
    const std::vector<NoteBar> bars = NoteBars(changes, in.channels, in.frames);
    const double seconds = in.rate > 0 ? static_cast<double>(in.frames) / in.rate : 0.0;
    // About 40 pixels a second, within what browsers draw at ease.
    const double plotWidth = std::clamp(seconds * 40.0, 600.0, 16000.0);
    // A 60 s song is 2400 pixels wide, one under 15 s is stretched to 600, and one over 400 s is
    // squeezed into 16000. With no frames the scale is 0, which avoids the division and puts
    // everything at the left edge.
    const double pixelsPerFrame = in.frames > 0 ? plotWidth / static_cast<double>(in.frames) : 0.0;
    int32_t low = 48;
    int32_t high = 72;
    if (!bars.empty()) {
        low = high = bars.front().note;
        for (const NoteBar& bar : bars) {
            low = std::min(low, bar.note);
            high = std::max(high, bar.note);
        }
        // Two spare rows on either side: a song of note 60 alone shows rows 58 to 62.
        low -= 2;
        high += 2;
    }
    constexpr double kRow = 8.0;
    constexpr double kLeft = 56.0;
    constexpr double kTop = 40.0;
    const double plotHeight = kRow * (high - low + 1);
    const double width = kLeft + plotWidth + 16.0;
    const double height = kTop + plotHeight + 36.0;
    auto x = [&](int64_t frame) { return kLeft + static_cast<double>(frame) * pixelsPerFrame; };
    // Gives the top edge of a note's row; SVG's y grows downwards, so the highest note has the
    // smallest value.
    auto y = [&](int32_t note) { return kTop + kRow * (high - note); };

    std::string svg;
    svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Number(width) + "\" height=\"" + Number(height) +
           "\" viewBox=\"0 0 " + Number(width) + " " + Number(height) + "\" font-family=\"sans-serif\" font-size=\"11\">\n";
    svg += "<title>" + XmlText(in.title) + "</title>\n";
    svg += "<rect x=\"0\" y=\"0\" width=\"" + Number(width) + "\" height=\"" + Number(height) + "\" fill=\"white\"/>\n";
    svg += "<text x=\"" + Number(kLeft) + "\" y=\"16\" font-size=\"13\">" + XmlText(in.title) + "</text>\n";
    // The legend: one swatch per channel the driver plays.
    for (int32_t c = 0; c < std::clamp(in.channels, 0, kPcmChannels); ++c) {
        const double at = kLeft + 60.0 * c;
        svg += "<rect x=\"" + Number(at) + "\" y=\"22\" width=\"10\" height=\"10\" fill=\"" + kColours[c] + "\"/>";
        svg += "<text x=\"" + Number(at + 14) + "\" y=\"31\">ch" + std::to_string(c) + "</text>\n";
    }
    // A line at each C, named as the trace names it (C4 is note 48).
    svg += "<g class=\"grid\" stroke=\"#dddddd\" stroke-width=\"1\">\n";
    for (int32_t note = low; note <= high; ++note) {
        // The margin can take low below zero, where -12 would pass the remainder test too.
        if (note % 12 != 0 || note < 0) continue;
        // The line runs along the bottom edge of the C's row. Its label sets stroke to none, or it
        // would inherit the group's line colour as an outline.
        const double at = y(note) + kRow;
        svg += "<line x1=\"" + Number(kLeft) + "\" y1=\"" + Number(at) + "\" x2=\"" + Number(kLeft + plotWidth) +
               "\" y2=\"" + Number(at) + "\"/><text x=\"4\" y=\"" + Number(at) + "\" stroke=\"none\" fill=\"#666666\">C" +
               std::to_string(note / 12) + "</text>\n";
    }
    // Seconds along the bottom, every 10 s (every second for short songs).
    const int32_t step = seconds > 30.0 ? 10 : 1;
    for (int32_t s = 0; s <= static_cast<int32_t>(seconds); s += step) {
        // Widened before multiplying, since s times the rate could overflow 32 bits in a very long
        // song.
        const double at = x(static_cast<int64_t>(s) * in.rate);
        svg += "<line x1=\"" + Number(at) + "\" y1=\"" + Number(kTop) + "\" x2=\"" + Number(at) + "\" y2=\"" +
               Number(kTop + plotHeight) + "\"/><text x=\"" + Number(at) + "\" y=\"" + Number(kTop + plotHeight + 14) +
               "\" stroke=\"none\" fill=\"#666666\">" + std::to_string(s) + "s</text>\n";
    }
    svg += "</g>\n<g class=\"notes\">\n";
    for (const NoteBar& bar : bars) {
        // Volume 0 to 15 as opacity; a bar at volume 0 still shows faintly.
        const double opacity = 0.12 + 0.88 * std::clamp(bar.volume, 0, 15) / 15.0;
        // Bars are 6 pixels high in rows of 8, leaving a gap between neighbouring notes. The width
        // is at least one pixel, which at 40 pixels a second and 44100 Hz is about 1100 frames, so
        // very short notes stay visible.
        svg += "<rect class=\"note\" data-channel=\"" + std::to_string(bar.channel) + "\" x=\"" + Number(x(bar.begin)) +
               "\" y=\"" + Number(y(bar.note) + 1) + "\" width=\"" + Number(std::max(1.0, x(bar.end) - x(bar.begin))) +
               "\" height=\"" + Number(kRow - 2) + "\" fill=\"" + kColours[bar.channel] + "\" fill-opacity=\"" +
               Number(opacity) + "\"/>\n";
    }
    svg += "</g>\n<g class=\"loop\" stroke=\"#000000\" stroke-dasharray=\"4 3\">\n";
    auto mark = [&](int64_t frame, const std::string& label) {
        // A loopStart of -1 (no loop) draws nothing, nor does a mark past the end of the render.
        if (frame < 0 || frame > in.frames) return;
        svg += "<line class=\"loop-mark\" x1=\"" + Number(x(frame)) + "\" y1=\"" + Number(kTop - 4) + "\" x2=\"" +
               Number(x(frame)) + "\" y2=\"" + Number(kTop + plotHeight) + "\"/><text x=\"" + Number(x(frame) + 3) +
               "\" y=\"" + Number(kTop + plotHeight + 28) + "\" stroke=\"none\">" + XmlText(label) + "</text>\n";
    };
    mark(in.loopStart, "loop");
    for (size_t i = 0; i < in.loopEnds.size(); ++i) mark(in.loopEnds[i], "loop end " + std::to_string(i + 1));
    svg += "</g>\n</svg>\n";
    return svg;
}

}  // namespace winfmp::player
