/*
 * Does the work behind pcmbank's subcommands. To read a bank, LoadForReading parses the header by
 * itself and also loads the file into a playback engine, so that the listing, the rendering and
 * the conversion to PZI all use the samples and entries as the engine holds them. New banks go the
 * other way: WAV files are mixed down to mono, resampled where needed, packed and written. Each
 * function that writes a file calls CheckOutput before it reads an input. Failures are returned
 * with their text in error; nothing is printed here.
 */
#include "pcmbank/pcmbank.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/bank_reader.h"
#include "common/bank_writer.h"
#include "common/files.h"
#include "common/sample_convert.h"
#include "common/wav.h"
#include "extension/tarq_driver.h"
#include "pcm/pcm_engine.h"

namespace winfmp::pcmbank {

namespace {

using tools::BankHeader;
using tools::BankKind;

// A bank as the drivers would play it (the engine's own loader, bank 0) and
// what its header says beside that.
struct LoadedBank {
    std::unique_ptr<PcmEngine> engine = std::make_unique<PcmEngine>();
    // Parsed from the file's bytes apart from the engine. It keeps what the engine's bank does not
    // show here: the list of problems and a PVI's original addresses.
    BankHeader header;

    // The reference points into the engine, so it is good only as long as this LoadedBank lives.
    const PcmBank& Bank() const { return engine->Bank(0); }
    // The entries the file uses: a PVI's first count (at most 128), a PZI's
    // non-empty ones.
    bool Used(size_t i) const {
        // An entry within a PVI's count is used even when its length is zero.
        return header.kind == BankKind::Pvi ? i < header.addresses.size() : Bank().entries[i].length != 0;
    }
};

// Reads the file twice, once for the header and once through the engine. True means that the
// engine took the bank, not that the bank is sound: header.problems can still hold entries, which
// Info turns into the exit code for a damaged bank.
bool LoadForReading(const std::string& path, LoadedBank& loaded, std::string& error) {
    std::vector<uint8_t> bytes;
    if (!tools::ReadFileBytes(path, bytes, error)) return false;
    loaded.header = tools::InspectBank(bytes.data(), bytes.size());
    const BankHeader& h = loaded.header;
    // The engine's loader takes the path as the drivers give it, in the
    // system's code page.
    std::string enginePath;
    if (!tools::SystemCodePagePath(path, enginePath, error)) return false;
    // A mismatch of name and contents is worded from what InspectBank found, as the result code
    // alone does not tell which way round it is. The last two cases leave the switch for the
    // shared message below.
    switch (loaded.engine->LoadBank(enginePath.c_str(), 0)) {
        case BankLoaded:
            return true;
        case BankFileMissing:
            error = "cannot open " + path;
            return false;
        case BankBadFormat:
            // The name chose the format and the magic did not match it.
            if (h.kind == BankKind::Pzi) {
                error = path + ": a PZI bank whose name does not end in .pzi (it is read as PVI)";
            } else if (h.kind == BankKind::Pvi) {
                error = path + ": a PVI bank whose name ends in .pzi or has no extension (it is read as PZI)";
            } else {
                // front() needs an entry, so this relies on InspectBank noting at least one
                // problem for a file it recognises as neither kind.
                error = path + ": " + h.problems.front();
            }
            return false;
        case BankOutOfMemory:
        case BankAlreadyLoaded:  // a fresh engine holds nothing
            break;
    }
    // A file cut short explains the failure better than a lack of memory, so it is named first.
    error = path + ": " + (h.truncated ? h.problems.front() : std::string("cannot load the bank (out of memory)"));
    return false;
}

std::string Seconds(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", s);
    return text;
}

std::string LoopText(uint32_t v) { return v == tools::kNoLoop ? "-" : std::to_string(v); }

// Aligns to the right. Text wider than its column is kept whole and pushes the rest of the row
// along.
std::string Pad(const std::string& s, size_t width) {
    return s.size() >= width ? s : std::string(width - s.size(), ' ') + s;
}

std::string JsonString(const std::string& s) {
    std::string out = "\"";
    for (const char c : s) {
        // Where char is signed, bytes from 0x80 up are negative and would pass for control
        // characters below; as unsigned values they go through unchanged.
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04X", u);
            out += esc;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// JSON has no "-" for a missing number, so no loop becomes null.
std::string JsonLoop(uint32_t v) { return v == tools::kNoLoop ? "null" : std::to_string(v); }

}  // namespace

bool CheckOutput(const std::string& output, const std::vector<std::string>& inputs, OutputKind kind,
                 std::string& error) {
    if (!tools::CheckOutputIsNoInput(output, inputs, error)) return false;
    if (kind == OutputKind::Wav) return true;
    // Standard output has no name to choose a format by, so it does not count as a PZI name, and a
    // PZI bank sent there is refused.
    const bool pzi = output != tools::kStandardOutput && PathSelectsPzi(output.c_str());
    if (kind == OutputKind::Pzi && !pzi) {
        error = output + ": a PZI bank needs a name ending in .pzi (or no extension); this one would be read as PVI";
        return false;
    }
    if (kind == OutputKind::Pvi && pzi) {
        error = output + ": a PVI bank needs a name ending in .pvi; this one would be read as PZI";
        return false;
    }
    return true;
}

// Fills report with the complete text, as a table or as JSON. The rows are collected first because
// the totals come out of the same pass. On kExitError report is left alone and error is set.
int Info(const std::string& path, bool json, std::string& report, std::string& error) {
    LoadedBank loaded;
    if (!LoadForReading(path, loaded, error)) return kExitError;
    const BankHeader& h = loaded.header;
    const PcmBank& bank = loaded.Bank();
    const bool pvi = h.kind == BankKind::Pvi;

    uint64_t totalBytes = 0;
    double totalSeconds = 0;
    size_t used = 0;
    std::string rows;
    for (size_t i = 0; i < kSamplesPerBank; ++i) {
        if (!loaded.Used(i)) continue;
        const PcmSample& e = bank.entries[i];
        // One byte is one sample, so 8000 bytes at 16000 Hz last 0.5 s. An entry without a rate
        // adds nothing to the total time, and its own time is shown as null or "-".
        const double seconds = e.rate != 0 ? static_cast<double>(e.length) / e.rate : 0.0;
        totalBytes += e.length;
        totalSeconds += seconds;
        // Goes by the entries listed so far, not by i: when entry 0 is unused, the first one
        // listed must still have no comma before it.
        const bool first = used++ == 0;
        if (json) {
            rows += std::string(first ? "" : ",") + "\n    {\"number\": " + std::to_string(i) +
                    ", \"start\": " + std::to_string(e.start) + ", \"length\": " + std::to_string(e.length) +
                    ", \"seconds\": " + (e.rate != 0 ? Seconds(seconds) : "null") +
                    ", \"loopStart\": " + JsonLoop(e.loopStart) + ", \"loopEnd\": " + JsonLoop(e.loopEnd) +
                    ", \"rate\": " + std::to_string(e.rate);
            // For a PVI, Used() has already kept i below the number of addresses, so the index is
            // in range.
            if (pvi) {
                rows += ", \"startAddress\": " + std::to_string(h.addresses[i].startAddress) +
                        ", \"endAddress\": " + std::to_string(h.addresses[i].endAddress);
            }
            rows += "}";
        } else {
            rows += Pad(std::to_string(i), 5) + Pad(std::to_string(e.start), 10) + Pad(std::to_string(e.length), 10) +
                    Pad(e.rate != 0 ? Seconds(seconds) : "-", 9) + Pad(LoopText(e.loopStart), 11) +
                    Pad(LoopText(e.loopEnd), 10) + Pad(std::to_string(e.rate), 7);
            if (pvi) {
                rows += Pad(std::to_string(h.addresses[i].startAddress) + "-" +
                                std::to_string(h.addresses[i].endAddress), 13);
            }
            rows += "\n";
        }
    }

    if (json) {
        report = "{\n  \"file\": " + JsonString(path) + ",\n  \"format\": \"" + tools::BankKindName(h.kind) +
                 "\",\n  \"magic\": " + JsonString(h.magic) + ",\n  \"tag\": " + JsonString(h.tag) + ",\n";
        if (pvi) report += "  \"count\": " + std::to_string(h.count) + ",\n";
        // dataBytes is the size of the data in the file and sampleBytes what the engine holds
        // after loading. For a PVI these differ, since its ADPCM is decoded.
        report += "  \"fileBytes\": " + std::to_string(h.fileSize) + ",\n  \"dataBytes\": " +
                  std::to_string(h.dataBytes) + ",\n  \"sampleBytes\": " + std::to_string(bank.dataSize) +
                  ",\n  \"entries\": [" + rows + (used ? "\n  ]" : "]") + ",\n  \"totalBytes\": " +
                  std::to_string(totalBytes) + ",\n  \"totalSeconds\": " + Seconds(totalSeconds) +
                  ",\n  \"problems\": [";
        for (size_t i = 0; i < h.problems.size(); ++i) {
            report += std::string(i ? "," : "") + "\n    " + JsonString(h.problems[i]);
        }
        // An empty list closes on the same line, as [].
        report += std::string(h.problems.empty() ? "]" : "\n  ]") + "\n}\n";
    } else {
        report = path + ": " + tools::BankKindName(h.kind) + " bank, magic \"" + h.magic + "\", tag " +
                 (h.tag.empty() ? "none" : "\"" + h.tag + "\"");
        if (pvi) report += ", count " + std::to_string(h.count);
        report += ", " + std::to_string(bank.dataSize) + " bytes of samples" +
                  (pvi ? " decoded from " + std::to_string(h.dataBytes) + " ADPCM bytes" : "") + "\n";
        report += "entry     start    length  seconds loop start  loop end   rate" +
                  std::string(pvi ? "    addresses" : "") + "\n" + rows;
        report += "total: " + std::to_string(used) + (used == 1 ? " entry, " : " entries, ") +
                  std::to_string(totalBytes) + " bytes, " + Seconds(totalSeconds) + " s\n";
        for (const std::string& p : h.problems) report += "damaged: " + p + "\n";
    }
    // The problems alone decide the code; the report is complete in both cases.
    return h.problems.empty() ? kExitOk : kExitDamaged;
}

bool Render(const RenderOptions& o, std::string& error, std::vector<std::string>* warnings) {
    // The checks down to the source rate come before the output is opened, so a refused request
    // does not touch it.
    if (!CheckOutput(o.output, {o.bank}, OutputKind::Wav, error)) return false;
    if (o.sample < 0 || o.sample >= kSamplesPerBank) {
        error = "sample " + std::to_string(o.sample) + " is out of range (0 to 127)";
        return false;
    }
    if (o.rate <= 0 || o.volume < 0 || o.volume > 15 || o.pan < 1 || o.pan > 9) {
        error = "rate, volume or pan out of range";
        return false;
    }
    LoadedBank loaded;
    if (!LoadForReading(o.bank, loaded, error)) return false;
    const PcmSample& entry = loaded.Bank().entries[o.sample];
    const std::string name = o.bank + ": entry " + std::to_string(o.sample);
    // A slot may be empty, or the whole bank may hold no samples.
    if (entry.length == 0 || !loaded.Bank().HasData()) {
        error = name + " is empty";
        return false;
    }
    const uint32_t entryStart = entry.start;  // packed fields, read by value
    const auto dataSize = static_cast<uint32_t>(loaded.Bank().dataSize);
    if (entryStart >= dataSize) {
        // The engine plays nothing of it: no sound to write.
        error = name + " lies past the bank's samples (it starts at byte " + std::to_string(entryStart) +
                ", the bank holds " + std::to_string(dataSize) + ")";
        return false;
    }
    const int32_t entryRate = entry.rate;  // a packed field, read by value
    // A rate given by the caller replaces the entry's own, and it is the only way to play an entry
    // whose rate is zero.
    const int32_t sourceRate = o.sourceRate.value_or(entryRate);
    if (sourceRate <= 0) {
        error = name + " has no rate: give --source-rate";
        return false;
    }
    // 0x8000 plays the entry at its source rate. A note takes precedence over a frequency if both
    // are set.
    uint32_t frequency = 0x8000;
    if (o.note) {
        if (*o.note < 0 || *o.note >= TarqDriver::kNoteCount) {
            error = "note " + std::to_string(*o.note) + " is out of range (0 to 95)";
            return false;
        }
        frequency = TarqDriver::noteTable[static_cast<size_t>(*o.note)];
    } else if (o.frequency) {
        frequency = *o.frequency;
    }

    // The commands a driver gives for a note: loop, rate, pitch, level, key.
    PcmEngine& engine = *loaded.engine;
    engine.SetMixRate(o.rate, o.interpolation);
    engine.SetLoop(0, entry.loopStart, entry.loopEnd);
    engine.SetSourceRate(0, sourceRate);
    engine.SetFrequency(0, static_cast<int32_t>(frequency));
    engine.SetVolume(0, o.volume);
    engine.SetPan(0, o.pan);
    // The key is last, so the first mixed frame already has the loop, pitch and level set above.
    engine.KeyOn(0, 0, o.sample);

    // Asked of the channel and not of the entry: the engine drops a loop that does not end after
    // it starts, and such an entry stops by itself.
    const bool loops = engine.Channel(0).loopEnabled != 0;
    // A looping entry would go on for ever, so it gets a default length. Another one gets only the
    // upper limit and normally ends when its channel stops.
    const double seconds = std::min(o.seconds.value_or(loops ? kLoopSeconds : kMaxSeconds), kMaxSeconds);
    // Rounded to the nearest frame: 10 s at 44100 Hz is 441000. Negative lengths count as zero and
    // give no frames.
    const auto maxFrames = static_cast<uint64_t>(std::llround(std::max(seconds, 0.0) * o.rate));

    tools::WavWriter wav;
    if (!wav.Open(o.output, o.rate, 2, error)) return false;
    // One frame per Mix call: the output ends on the very frame where the
    // channel stops (a run of N frames mixes as N runs of one).
    constexpr size_t kChunk = 4096;
    std::vector<int16_t> chunk;
    // Two values per frame, 8192 in all. The chunk is emptied on reaching this, so it never has to
    // grow.
    chunk.reserve(2 * kChunk);
    uint64_t clipped = 0;
    // Holds a mixed value within 16 bits and counts each one it changes. Left and right count
    // separately, so one frame can add two.
    const auto saturate = [&clipped](int32_t v) {
        const int32_t kept = std::clamp(v, -32768, 32767);
        if (kept != v) ++clipped;
        return static_cast<int16_t>(kept);
    };
    for (uint64_t f = 0; f < maxFrames && engine.Channel(0).playing != 0; ++f) {
        MixFrame32 frame{0, 0};
        engine.Mix(&frame, 1);
        chunk.push_back(saturate(frame.left));
        chunk.push_back(saturate(frame.right));
        if (chunk.size() == 2 * kChunk) {
            // A failed write leaves the chunk full, so the check after the loop tries it once more
            // and decides whether the file is discarded.
            if (!wav.Append(chunk.data(), chunk.size())) break;
            chunk.clear();
        }
    }
    // Writes the frames left over from the last, partly filled chunk.
    if (!chunk.empty() && !wav.Append(chunk.data(), chunk.size())) {
        wav.Discard();
        error = "cannot write " + o.output;
        return false;
    }
    if (!wav.Commit(error)) return false;
    // Reached only after the commit, so the warning is about a file that exists. Callers that do
    // not want warnings pass null.
    if (clipped != 0 && warnings != nullptr) {
        warnings->push_back(std::to_string(clipped) + " samples clipped in " + o.output +
                            " (a lower --volume keeps them)");
    }
    return true;
}

bool ToPzi(const std::string& pvi, const std::string& output, std::string& error) {
    if (!CheckOutput(output, {pvi}, OutputKind::Pzi, error)) return false;
    LoadedBank loaded;
    if (!LoadForReading(pvi, loaded, error)) return false;
    // A PZI bank with a fitting name loads without error too, so the kind needs its own test.
    if (loaded.header.kind != BankKind::Pvi) {
        error = pvi + ": not a PVI bank";
        return false;
    }
    // The bank image as the engine holds it: the same entries (their starts as
    // the PVI gave them) over the same decoded samples plays the same.
    const PcmBank& bank = loaded.Bank();
    std::vector<tools::PziEntry> entries;
    // All slots are copied, the empty ones as well, so the entries keep their numbers.
    for (const PcmSample& e : bank.entries) entries.push_back({e.start, e.length, e.loopStart, e.loopEnd, e.rate});
    const uint8_t* data = bank.sampleData.get();
    const std::vector<uint8_t> samples(data, data + bank.dataSize);
    return tools::WriteFileAtomically(output, tools::BuildPziFile(entries, samples), error);
}

// Three outcomes: "-" returns true with an empty result, "100:200" returns true with start 100 and
// end 200, and anything else returns false with error set. The order of the two numbers is not
// looked at here.
bool ParseLoop(const std::string& text, std::optional<Loop>& result, std::string& error) {
    result.reset();
    if (text == "-") return true;
    Loop& loop = result.emplace();
    const size_t colon = text.find(':');
    const auto number = [](const std::string& s, uint32_t& v) {
        // Ten digits are enough for 4294967295 and still fit 64 bits, so stoull cannot throw. A
        // larger ten-digit number such as 9999999999 is refused by the comparison below.
        if (s.empty() || s.size() > 10 || s.find_first_not_of("0123456789") != std::string::npos) return false;
        const uint64_t n = std::stoull(s);
        v = static_cast<uint32_t>(n);
        return n <= UINT32_MAX;
    };
    // Only the first colon splits. In "1:2:3" the second part is "2:3", which fails the digit
    // test.
    if (colon == std::string::npos || !number(text.substr(0, colon), loop.start) ||
        !number(text.substr(colon + 1), loop.end)) {
        error = "loop \"" + text + "\" is not START:END (or - for none)";
        result.reset();
        return false;
    }
    return true;
}

namespace {

// Reads a WAV file as one channel at its own rate; resampling is left to the caller. If reading
// fails, mono and rate keep their old values.
bool ReadMono(const std::string& path, std::vector<int16_t>& mono, int32_t& rate, std::string& error) {
    tools::WavAudio audio;
    if (!tools::ReadWav(path, audio, error)) return false;
    mono = tools::MixDownToMono(audio);
    rate = audio.rate;
    return true;
}

}  // namespace

bool Pack(const PackOptions& o, std::string& error) {
    if (!CheckOutput(o.output, o.inputs, OutputKind::Pzi, error)) return false;
    // Fewer loops than inputs is fine, as the rest get none; more would have nothing to belong to.
    if (o.loops.size() > o.inputs.size()) {
        error = std::to_string(o.loops.size()) + " loops for " + std::to_string(o.inputs.size()) + " inputs";
        return false;
    }
    // The rate of a PZI entry is a 16-bit number. Inputs that keep their own rate are tested
    // against the same limit one by one below.
    if (o.rate && (*o.rate <= 0 || *o.rate > 0xFFFF)) {
        error = "rate " + std::to_string(*o.rate) + " Hz does not fit a PZI entry (1 to 65535)";
        return false;
    }
    std::vector<tools::PziSample> samples;
    for (size_t i = 0; i < o.inputs.size(); ++i) {
        std::vector<int16_t> mono;
        int32_t rate = 0;
        if (!ReadMono(o.inputs[i], mono, rate, error)) return false;
        // Resampling comes before the loop is checked, so loop positions count samples of the
        // result. With a 44100 Hz input and a rate of 22050, a loop point is given at half its
        // place in the file.
        if (o.rate) {
            mono = tools::Resample(mono, rate, *o.rate);
            rate = *o.rate;
        } else if (rate > 0xFFFF) {
            error = o.inputs[i] + ": rate " + std::to_string(rate) + " Hz does not fit a PZI entry (at most 65535): "
                    "give --rate";
            return false;
        }
        tools::PziSample& s = samples.emplace_back();
        s.data.resize(mono.size());
        std::transform(mono.begin(), mono.end(), s.data.begin(), tools::ToSample8);
        // The tests above leave no rate over 65535, so the cast keeps the value.
        s.rate = static_cast<uint16_t>(rate);
        if (i < o.loops.size() && o.loops[i]) {
            const Loop& loop = *o.loops[i];
            // 0xFFFF as a loop start means no loop, and the engine clears a loop
            // that does not end after it starts.
            if (loop.start >= loop.end || loop.end > s.data.size() || loop.start == tools::kNoLoop) {
                // The end may equal the length but not pass it: for 1000 samples, 0:1000 is
                // accepted and 0:1001 is not.
                error = o.inputs[i] + ": loop " + std::to_string(loop.start) + ":" + std::to_string(loop.end) +
                        " does not lie within its " + std::to_string(s.data.size()) +
                        " samples (start below end, start not 65535)";
                return false;
            }
            s.loopStart = loop.start;
            s.loopEnd = loop.end;
        }
    }
    std::vector<uint8_t> file;
    // If packing fails, nothing is written and the output stays as it was.
    return tools::PackPzi(samples, file, error) && tools::WriteFileAtomically(o.output, file, error);
}

bool Encode(const std::vector<std::string>& inputs, const std::string& output, std::string& error) {
    if (!CheckOutput(output, inputs, OutputKind::Pvi, error)) return false;
    std::vector<std::vector<int16_t>> samples;
    for (const std::string& input : inputs) {
        std::vector<int16_t> mono;
        int32_t rate = 0;
        if (!ReadMono(input, mono, rate, error)) return false;
        // PVI banks play at one fixed rate, so each input is brought to it whatever its own rate,
        // and the bank's entries follow the order of the inputs.
        samples.push_back(tools::Resample(mono, rate, kPviRate));
    }
    std::vector<uint8_t> file;
    return tools::EncodePvi(samples, file, error) && tools::WriteFileAtomically(output, file, error);
}

}  // namespace winfmp::pcmbank
