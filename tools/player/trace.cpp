#include "player/trace.h"

#include <algorithm>
#include <cstdio>

#include <cstddef>
#include <cstring>

namespace winfmp::player {

namespace {

// The channels that each driver plays: TARQ parts on 0-5 and its rhythm on
// 6, the line-marker parts on 0-2.
constexpr int32_t kTarqChannels = 7;
constexpr int32_t kLineChannels = 3;
constexpr uint8_t kRestCode = 0xFF;  // a line-marker noteCode after a rest

// A field of the host's work area, by its offset in the public record (the
// host's block carries no alignment promise, hence the copy). The two cases
// whose records keep no sent frequency, the line-marker channels and the TARQ
// rhythm channel, take their pitch from the public note-pitch rules with it.
template <typename T>
T HostField(const uint8_t* host, size_t offset) {
    T value;
    std::memcpy(&value, host + offset, sizeof value);
    return value;
}

ChannelView Idle() { return ChannelView{}; }

}  // namespace

std::string DriverName(int32_t kind) {
    if (kind == kKindTarq) return "TARQ";
    if (kind == kKindLineMarker) return "line markers";
    return "none";
}

int32_t ChannelReader::Channels() const {
    if (kind_ == kKindTarq && tarq_ != nullptr) return kTarqChannels;
    if (kind_ == kKindLineMarker && line_ != nullptr) return kLineChannels;
    return 0;
}

void ChannelReader::Read(ChannelViews& out) const {
    out.fill(Idle());
    if (kind_ == kKindTarq && tarq_ != nullptr) {
        const auto* work = static_cast<const TarqWork*>(tarq_);
        for (int32_t c = 0; c < 6; ++c) {
            const ChannelState& s = work->channels[c];
            if ((s.flags & tarq_flags::sounding) == 0) continue;
            out[c] = ChannelView{true, s.note, s.voice, s.volumeSent, static_cast<int8_t>(s.panSent),
                                 s.frequencySent};
        }
        // The rhythm channel: the instrument last chosen, from the values of
        // record 4 (even instruments) or 5 (odd ones) that the driver keeps.
        const TarqSharedBlock& r = work->shared;
        if (r.rhythmEnabled != 0) {
            const int32_t i = std::min<int32_t>(r.rhythmInstrument, 5);
            const int32_t side = i & 1;
            bool sampleB = false;
            if (host_ != nullptr) {
                const size_t level = offsetof(HostWorkArea, rhythmLevel) + sizeof(uint32_t) * static_cast<size_t>(i);
                sampleB = (HostField<uint8_t>(host_, level) & 0x10) != 0;
            }
            const int32_t pan = std::clamp<int32_t>(r.rhythmPanSent + 5, 1, 9);
            out[6] = ChannelView{true, r.rhythmNoteOf[side], sampleB ? r.sampleB[side] : r.sampleA[side],
                                 r.rhythmVolumeSent, pan, TarqNotePitch(r.rhythmNoteOf[side])};
        }
        return;
    }
    if (kind_ == kKindLineMarker && line_ != nullptr) {
        const auto* work = static_cast<const LineMarkerWork*>(line_);
        for (int32_t c = 0; c < kLineChannels; ++c) {
            const LineChannelState& s = work->channels[c];
            const bool sounding = (s.flags & (line_flags::sounding | line_flags::release)) != 0;
            if (!sounding || s.noteCode == kRestCode) continue;
            // What the record leaves to the part: the voice keyed and the detune.
            int32_t voice = 0;
            int32_t detune = 0;
            if (host_ != nullptr) {
                const size_t part = offsetof(HostWorkArea, parts) + sizeof(HostPartRecord) * static_cast<size_t>(3 + c);
                voice = static_cast<int32_t>(HostField<uint32_t>(host_, part + offsetof(HostPartRecord, voice)) & 0x7F);
                detune = HostField<int32_t>(host_, part + offsetof(HostPartRecord, detune));
            }
            int32_t volume = s.baseVolume;
            if ((s.flags & line_flags::envelope) != 0) {
                volume = std::clamp<int32_t>(static_cast<int16_t>(s.baseVolume - s.envOffset), 0, 15);
            }
            const int32_t note = (s.noteCode >> 4) * 12 + (s.noteCode & 15);
            out[c] = ChannelView{true, note, voice, volume, s.panSent,
                                 LineNotePitch(s.noteCode, static_cast<int32_t>(s.vibOffset) + detune)};
        }
    }
}

TraceListener::TraceListener(const ChannelReader& reader, int32_t maxTicksPerBlock)
    : reader_(reader), capacity_(static_cast<size_t>(std::max(maxTicksPerBlock, 1)) + 1) {
    records_.reserve(capacity_);
}

int32_t TraceListener::QueryInterface(const Guid*, void** out) {
    if (out != nullptr) *out = nullptr;
    return kResultNoInterface;
}

uint32_t TraceListener::AddRef() { return static_cast<uint32_t>(refCount_.fetch_add(1) + 1); }

uint32_t TraceListener::Release() {
    const int32_t count = refCount_.fetch_sub(1) - 1;
    if (count == 0) delete this;
    return static_cast<uint32_t>(count);
}

void TraceListener::BeginBlock(const StereoFrame16* buffer, int64_t firstFrame) {
    buffer_ = buffer;
    firstFrame_ = firstFrame;
}

void TraceListener::RecordStart() {
    TickRecord record{0, 0, {}};
    reader_.Read(record.channels);
    if (records_.size() < capacity_) records_.push_back(record);
}

int32_t TraceListener::onrendered(int32_t flag, StereoFrame16* frames, int32_t count) {
    // A chunk that a tick ends: the tick fell in the frame right after it.
    if (flag != kChunkTick || buffer_ == nullptr || frames == nullptr) return 0;
    Record(firstFrame_ + (frames - buffer_) + std::max(count, 0));
    return 0;
}

void TraceListener::Record(int64_t frame) {
    ++ticks_;
    // At most one tick per frame: the buffer reserved for a block holds them
    // all, and this never allocates.
    if (records_.size() >= capacity_) return;
    records_.push_back(TickRecord{ticks_, frame, {}});
    reader_.Read(records_.back().channels);
}

std::string FormatTraceLine(const TickRecord& record, int32_t channels) {
    static constexpr const char* kNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    char text[160];
    std::snprintf(text, sizeof text, "tick %lld frame %lld", static_cast<long long>(record.tick),
                  static_cast<long long>(record.frame));
    std::string line = text;
    for (int32_t c = 0; c < channels; ++c) {
        const ChannelView& v = record.channels[c];
        if (!v.sounding) {
            std::snprintf(text, sizeof text, " | ch%d off", c);
        } else {
            const int32_t note = std::max(v.note, 0);
            std::snprintf(text, sizeof text, " | ch%d %s%d s%d v%d p%d f0x%X", c, kNames[note % 12], note / 12,
                          v.sample, v.volume, v.pan, static_cast<uint32_t>(v.frequency));
        }
        line += text;
    }
    return line;
}

bool SameChannels(const ChannelViews& a, const ChannelViews& b, int32_t channels) {
    return std::equal(a.begin(), a.begin() + std::clamp(channels, 0, kPcmChannels), b.begin());
}

bool TraceWriter::Open(const std::string& path, const std::string& header, int32_t channels,
                       std::string& error) {
    channels_ = channels;
    last_.fill(ChannelView{});
    lines_ = 0;
    if (!file_.Open(path, error)) return false;
    const std::string text = header + "\n";
    return file_.Write(text.data(), text.size());
}

bool TraceWriter::Write(const std::vector<TickRecord>& records) {
    for (const TickRecord& r : records) {
        if (SameChannels(r.channels, last_, channels_)) continue;
        last_ = r.channels;
        const std::string line = FormatTraceLine(r, channels_) + "\n";
        if (!file_.Write(line.data(), line.size())) return false;
        ++lines_;
    }
    return true;
}

}  // namespace winfmp::player
