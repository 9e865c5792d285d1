/*
 * Works out which parts of a song are heard and writes its stems and piano roll together with the
 * mix. The list parsers turn channel names into a MixSettings, while KeepChanges and
 * SoundingChannels reduce the tick records to what the roll and the choice of stems need. PlayKept
 * ties this together: it renders the mix, then the host and each sounding channel alone, draws the
 * roll from the mix's records, and commits the files in one step before it prints anything.
 */
#include "player/stems.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "common/files.h"
#include "player/roll.h"

namespace winfmp::player {

bool ParseChannelList(const std::string& list, MixSettings& named, std::string& error) {
    named = {};
    size_t at = 0;
    while (true) {
        const size_t comma = list.find(',', at);
        const std::string item = list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        // Items are matched exactly, so a space, an empty list or a trailing comma is an error,
        // while a repeated name does no harm. "0,2,host" gives pcmMask 5 and hostMute true. On
        // failure, named keeps the items read so far.
        if (item == "host") {
            named.hostMute = true;
        } else if (item.size() == 1 && item[0] >= '0' && item[0] < '0' + kPcmChannels) {
            named.pcmMask |= 1u << (item[0] - '0');
        } else {
            error = (item.empty() ? std::string("an empty name") : "\"" + item + "\"") + " in \"" + list +
                    "\": name PCM channels 0 to 7 and host, comma-separated";
            return false;
        }
        if (comma == std::string::npos) return true;
        at = comma + 1;
    }
}

bool MixFromLists(const std::string& mute, const std::string& solo, MixSettings& mix, std::string& error) {
    mix = {};
    if (!mute.empty() && !solo.empty()) {
        error = "--mute and --solo: give one of them";
        return false;
    }
    MixSettings named;
    if (!mute.empty()) {
        if (!ParseChannelList(mute, named, error)) {
            error = "--mute: " + error;
            return false;
        }
        mix = named;
    } else if (!solo.empty()) {
        if (!ParseChannelList(solo, named, error)) {
            error = "--solo: " + error;
            return false;
        }
        // Solo is the complement: "1,host" leaves only bit 1 clear in the mask and hostMute false,
        // so channel 1 and the host are heard.
        mix.pcmMask = kPcmMaskAll & ~named.pcmMask;
        mix.hostMute = !named.hostMute;
    }
    return true;
}

void KeepChanges(const std::vector<TickRecord>& records, int32_t channels, std::vector<TickRecord>& kept) {
    // The trace begins from every channel idle.
    static const ChannelViews kIdle{};
    for (const TickRecord& r : records) {
        // The comparison is with the last record kept, not the last one seen, and kept carries
        // over between calls, so records can be passed in batches. States A, A, B, A leave A, B,
        // A, and idle records at the very start are dropped.
        const ChannelViews& last = kept.empty() ? kIdle : kept.back().channels;
        if (SameChannels(r.channels, last, channels)) continue;
        kept.push_back(r);
    }
}

uint32_t SoundingChannels(const std::vector<TickRecord>& changes, int32_t channels) {
    uint32_t sounding = 0;
    for (const TickRecord& r : changes) {
        for (int32_t c = 0; c < std::min(channels, kPcmChannels); ++c) {
            if (r.channels[c].sounding) sounding |= 1u << c;
        }
    }
    return sounding;
}

bool CheckStemsOptions(const Options& o, std::string& error) {
    if (!o.output.empty()) {
        error = "--stems writes the mix as mix.wav in its folder: it takes no -o";
        return false;
    }
    if (o.mix.Any()) {
        error = "--stems renders every part heard and each alone: it takes no --mute or --solo";
        return false;
    }
    return true;
}

// Gives each name a song's stems folder can receive, including channels the song may never use;
// PlayKept writes only those that sound.
std::vector<std::string> StemFileNames() {
    std::vector<std::string> names{"mix.wav", "host.wav"};
    for (int32_t c = 0; c < kPcmChannels; ++c) names.push_back("pcm" + std::to_string(c) + ".wav");
    return names;
}

namespace {

// The stems folder, made with its parents when missing (by the UTF-8 name).
// A song that fails leaves no empty folder of its own behind.
class StemsFolder {
public:
    bool Make(const std::string& folder, std::string& error) {
        const std::u8string name(folder.begin(), folder.end());
        path_ = std::filesystem::path(name);
        std::error_code failed;
        // True only when the folder was newly created, so one that existed before is never removed
        // by the destructor.
        made_ = std::filesystem::create_directories(path_, failed);
        if (failed) {
            error = "cannot make the folder " + folder + ": " + failed.message();
            return false;
        }
        return true;
    }
    // Must be called once the files are in place; until then the destructor tries to remove a
    // folder made here.
    void Keep() { made_ = false; }
    ~StemsFolder() {
        std::error_code ignored;
        if (made_) std::filesystem::remove(path_, ignored);  // only when empty
    }

private:
    std::filesystem::path path_;
    bool made_ = false;
};

}  // namespace

int PlayKept(const Options& o, const Job& job, const RenderFunction& render) {
    std::string error;
    // Declared before the renders and the roll, so it is destroyed after them: whatever they clear
    // away on an early return is gone before the folder is tested for being empty.
    StemsFolder folder;
    if (!job.stems.empty() && !folder.Make(job.stems, error)) return SongFailed(o, job, kExitOutput, error);

    // The mix first: its records say which channels sound.
    std::vector<Rendered> renders(1);
    std::vector<std::string> names{"mix"};
    // A failing render's code is passed on as it is, with no message added here.
    if (const int code = render(job, renders[0]); code != kExitOk) return code;
    // Good only until the reserve below, which may move the elements; after that the mix is read
    // as renders[0].
    const Rendered& mix = renders[0];
    if (!job.stems.empty()) {
        // "Sounds in the song": keyed on at least once in the mix's render.
        const uint32_t sounding = SoundingChannels(mix.changes, mix.channels);
        // The host stem masks the PCM channels, and a channel's stem masks the others and mutes
        // the host. With channels 0 and 2 sounding, this gives host, pcm0 and pcm2, so four
        // renders with the mix.
        std::vector<std::pair<std::string, MixSettings>> stems{{"host", {kPcmMaskAll, false}}};
        for (int32_t c = 0; c < kPcmChannels; ++c) {
            if ((sounding >> c & 1u) != 0) {
                stems.push_back({"pcm" + std::to_string(c), {kPcmMaskAll & ~(1u << c), true}});
            }
        }
        renders.reserve(1 + stems.size());
        for (const auto& [name, mixing] : stems) {
            // A stem has no trace, stems folder or roll of its own; those belong to the mix.
            Job stem{job.song, job.stems + name + ".wav", "", mixing, "", ""};
            Rendered& into = renders.emplace_back();
            if (const int code = render(stem, into); code != kExitOk) return code;
            // Deterministic renders end where the mix ends; a stem of another
            // length would not add up to it.
            if (into.frames != renders[0].frames) {
                return SongFailed(o, job, kExitOutput,
                              stem.output + " came out " + std::to_string(into.frames) + " frames long, the mix " +
                                  std::to_string(renders[0].frames) + ": no stems written");
            }
            names.push_back(name);
        }
    }

    const Rendered& first = renders[0];
    tools::OutputFile roll;
    if (!job.roll.empty()) {
        RollInput input{job.song, first.channels, first.rate, first.frames, first.loopStart, first.loopEnds};
        const std::string svg = RollSvg(first.changes, input);
        if (!roll.Open(job.roll, error) || !roll.Write(svg.data(), svg.size())) {
            // Write reports no reason through error, so a failed write gets a general message.
            return SongFailed(o, job, kExitOutput, error.empty() ? "cannot write " + job.roll : error);
        }
    }

    // Every file of the song appears, or none.
    std::vector<tools::OutputFile*> outputs;
    for (Rendered& r : renders) {
        // A render that returned kExitOk must have set wav; the trace is optional.
        outputs.push_back(&r.wav->Output());
        if (r.trace) outputs.push_back(&r.trace->Output());
    }
    if (roll.IsOpen()) outputs.push_back(&roll);
    if (!tools::CommitAll(outputs, error)) return SongFailed(o, job, kExitOutput, error);
    folder.Keep();

    if (o.json) {
        nlohmann::ordered_json summary = first.summary;
        summary["roll"] = job.roll.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(job.roll);
        if (!job.stems.empty()) {
            nlohmann::ordered_json stems = nlohmann::ordered_json::array();
            // Starts at 1 to leave out the mix; names and renders run in parallel, so names[i]
            // belongs to renders[i].
            for (size_t i = 1; i < renders.size(); ++i) {
                stems.push_back({{"stem", names[i]},
                                 {"output", renders[i].summary["output"]},
                                 {"peakDbfs", renders[i].summary["peakDbfs"]},
                                 {"clippedFrames", renders[i].summary["clippedFrames"]}});
            }
            summary["stems"] = stems;
        }
        // With the replace handler, bytes that are not UTF-8, as a file name may contain, are
        // substituted; the default handler would throw here, after the files were committed.
        std::fprintf(first.stream, "%s\n",
                     summary.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
    } else {
        for (const Rendered& r : renders) std::fprintf(r.stream, "%s\n", r.line.c_str());
        if (!job.roll.empty()) std::fprintf(first.stream, "%s: piano roll of the PCM parts\n", job.roll.c_str());
    }
    return kExitOk;
}

}  // namespace winfmp::player
