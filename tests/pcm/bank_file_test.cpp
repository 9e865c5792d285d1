// LoadBank: PZI and PVI files, the result codes and the bank after each, the
// choice of format by extension, ADPCM decoding, and damaged files.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "pcm_test_util.h"

namespace winfmp::test {
namespace {

// Puts the bank's header and entry table back together as the first kPziDataOffset bytes of a PZI
// file, so that a bank can be compared with a file byte for byte. The two copies must fit in that
// size together.
std::vector<uint8_t> Image(const PcmBank& b) {
    std::vector<uint8_t> v(kPziDataOffset);
    std::memcpy(v.data(), b.headerImage, sizeof(b.headerImage));
    std::memcpy(v.data() + sizeof(b.headerImage), b.entries, sizeof(b.entries));
    return v;
}

// A bank without a buffer and a loaded bank with no samples both give an empty vector here, so
// callers check sampleData separately.
std::vector<uint8_t> Data(const PcmBank& b) {
    if (b.sampleData == nullptr) return {};
    return std::vector<uint8_t>(b.sampleData.get(), b.sampleData.get() + b.dataSize);
}

// Empty means no buffer, size 0 and a header and table of zeros. A bank loaded from a file of
// header and entries alone is not empty: it has a buffer pointer and a header.
bool IsEmpty(const PcmBank& b) {
    const auto image = Image(b);
    return b.sampleData == nullptr && b.dataSize == 0 &&
           std::all_of(image.begin(), image.end(), [](uint8_t x) { return x == 0; });
}

// The bank holds this PZI file exactly.
void ExpectHoldsPzi(const PcmBank& b, const std::vector<uint8_t>& file) {
    // The iterators below would run past the end of a shorter file. ASSERT leaves this helper
    // only, so the calling test goes on after it.
    ASSERT_GE(file.size(), kPziDataOffset);
    EXPECT_EQ(Image(b), std::vector<uint8_t>(file.begin(), file.begin() + kPziDataOffset));
    // This holds even when the file ends right after its table and dataSize is 0; the pointer is
    // what tells a loaded bank from an empty one.
    EXPECT_NE(b.sampleData, nullptr);
    EXPECT_EQ(b.dataSize, static_cast<int32_t>(file.size() - kPziDataOffset));
    EXPECT_EQ(Data(b), std::vector<uint8_t>(file.begin() + kPziDataOffset, file.end()));
}

// A PVI bank's expected image: "PZI1", zeros, converted entries.
std::vector<uint8_t> PviImage(const std::vector<uint8_t>& pvi) {
    // Entries past the count keep PziEntry's defaults. The loop and rate fields are not set below
    // either, so they come from those defaults as well; ConvertsEntriesAndDecodes expects 0xFFFF
    // for both loop fields and 16000 for the rate.
    std::vector<PziEntry> entries(kFileEntryCount);
    // A count byte above the table's size is cut to it, so 200 gives 128 entries.
    const uint32_t count = std::min<uint32_t>(pvi[kPviCountOffset], kFileEntryCount);
    for (uint32_t i = 0; i < count; ++i) {
        const size_t at = kPviEntriesOffset + i * kPviEntrySize;
        // Both addresses are 16-bit words with the low byte first.
        const uint32_t start = pvi[at] | (pvi[at + 1] << 8);
        const uint32_t end = pvi[at + 2] | (pvi[at + 3] << 8);
        entries[i].start = start * 64;
        // An address counts blocks of 32 ADPCM bytes, which give 64 samples, and the end block is
        // included. Entry (2, 2) starts at sample 128 with length 64. Entry (9, 3) starts at 576
        // with length 0; without the test the unsigned subtraction would wrap to a huge length.
        entries[i].length = end < start ? 0 : (end - start + 1) * 64;
    }
    auto image = BuildPziFile(entries, {});
    return image;
}

// Checks the bank against two separate calculations, PviImage for the table and DecodePviReference
// for the samples. The expected size is the number of decoded samples, not the sum of the entry
// lengths, since a file may end before its entries do.
void ExpectHoldsPvi(const PcmBank& b, const std::vector<uint8_t>& pvi) {
    EXPECT_EQ(Image(b), PviImage(pvi));
    const auto decoded = DecodePviReference(pvi);
    EXPECT_NE(b.sampleData, nullptr);
    EXPECT_EQ(b.dataSize, static_cast<int32_t>(decoded.size()));
    EXPECT_EQ(Data(b), decoded);
}

// Keys every entry on with a few settings and mixes it; positions must stay in
// the data (the sanitiser build also checks each read).
void PlayEveryEntry(PcmEngine& e, int32_t bank) {
    // Nothing is loaded while the entries play, so one reading of the size serves for all passes.
    const int32_t size = e.Bank(bank).dataSize;
    std::vector<MixFrame32> frames(97);
    for (int32_t pass = 0; pass < 4; ++pass) {
        e.SetMixRate(pass < 2 ? 16000 : 11025, pass % 2 == 1);
        for (int32_t i = 0; i < kSamplesPerBank; ++i) {
            // The entries take the channels in turn, so a channel keyed earlier may still be
            // playing when the next entry starts. That is why the checks below visit every channel
            // after each key-on.
            const int32_t c = i % kChannelCount;
            // The pitch differs with pass and entry, so the sample ends are reached with many step
            // sizes: in pass 0 entry 0 gets 0x8000 and entry 1 gets 0x8321.
            e.SetFrequency(c, 0x8000 + pass * 0x5555 + i * 0x321);
            // In the last pass every third entry is silent, so the position checks also cover
            // channels at volume 0.
            e.SetVolume(c, pass == 3 && i % 3 == 0 ? 0 : 15);
            e.SetPan(c, 1 + i % 9);
            // The four passes use different loops. Pass 0 takes the pair that a converted PVI
            // entry carries, and pass 1 a loop from 0 to the largest offset.
            if (pass == 0) e.SetLoop(c, 0xFFFF, 0xFFFF);
            if (pass == 1) e.SetLoop(c, 0, 0xFFFFFFFF);
            // Short loops that start below their end: entry 10 loops from 10 to 71.
            if (pass == 2) e.SetLoop(c, static_cast<uint32_t>(i), static_cast<uint32_t>(i * 7 + 1));
            // Offsets close to 2^32 can wrap when added to an entry's start: 150 + 0xFFFFFFF0
            // becomes 134 in 32 bits, which looks like a valid position.
            if (pass == 3) e.SetLoop(c, 0xFFFFFFF0u, 0xFFFFFFFFu);
            // The result is ignored on purpose, because an entry may have nothing to play. The
            // checks below skip channels that are not playing.
            e.KeyOn(c, bank, i);
            for (int32_t k = 0; k < 2; ++k) {
                std::fill(frames.begin(), frames.end(), MixFrame32{0, 0});
                // The second, shorter mix goes on from the positions that the first one left, so
                // both a fresh start and a continued note are covered.
                e.Mix(frames.data(), k == 0 ? 97 : 13);
            }
            for (int32_t ch = 0; ch < kChannelCount; ++ch) {
                const PcmChannel& s = e.Channel(ch);
                if (s.playing == 0) continue;
                const PcmSample& entry = e.Bank(bank).entries[i];
                // The message names the entry keyed last, while channel ch may still be playing
                // one keyed before it.
                const auto where = ::testing::Message()
                                   << "pass " << pass << " entry " << i << " (" << +entry.start << "+" << +entry.length
                                   << ") data " << size << " channel " << ch << " " << ChannelSnapshot::Of(s);
                // The position is the next sample to read, so it must be below the size. The two
                // end positions lie one past the last sample and may equal it: with 151 bytes a
                // position reaches 150 at most, an end 151.
                ASSERT_LT(s.position, static_cast<uint32_t>(size)) << where;
                ASSERT_LE(s.endPosition, static_cast<uint32_t>(size)) << where;
                ASSERT_LE(s.sampleEndPosition, static_cast<uint32_t>(size)) << where;
                if (s.loopEnabled != 0) {  // without a loop the loop position is never used
                    ASSERT_LT(s.loopPosition, static_cast<uint32_t>(size)) << where;
                    // A loop start at or past the end would put the jump back outside the stretch
                    // being played.
                    ASSERT_LT(s.loopPosition, s.endPosition) << where;
                }
            }
        }
    }
}

// Puts channel 0 into a recognisable playing state; after any LoadBank it must be reset.
void Disturb(PcmEngine& e) {
    // Each value differs from what ExpectChannelsReset wants: volume 3 against 8, pan 2 against 5,
    // and a loop start of 1 against 0.
    e.SetVolume(0, 3);
    e.SetPan(0, 2);
    e.SetLoop(0, 1, 2);
    // On an empty bank this key-on starts nothing, and the changed settings alone then show
    // whether the reset took place.
    e.KeyOn(0, 0, 0);
    // Channel 5 is changed without being keyed on, so a reset that visits only the playing
    // channels would be noticed.
    e.SetVolume(5, 11);
}

// After LoadBank every channel must be stopped with volume 8, pan 5 and no loop, whatever the load
// returned. The tests call Disturb first, as fresh channels could pass without any reset.
void ExpectChannelsReset(const PcmEngine& e) {
    for (int32_t c = 0; c < kChannelCount; ++c) {
        const PcmChannel& s = e.Channel(c);
        EXPECT_EQ(s.playing, 0) << c;
        EXPECT_EQ(s.volume, 8) << c;
        EXPECT_EQ(s.pan, 5) << c;
        EXPECT_EQ(s.loopEnabled, 0) << c;
        EXPECT_EQ(s.loopStartOffset, 0u) << c;
    }
}

std::vector<uint8_t> GoodPzi(uint32_t seed = 0) {
    // Entries 0 to 2 cover the 151 data bytes without a gap: 0 to 99, 100 to 149 and 150. Entry 3
    // has length 0. The seed changes both header and data, so files from two seeds do not count as
    // the same bank.
    auto file = BuildPziFile({{0, 100}, {100, 50}, {150, 1}, {10, 0}}, Ramp(151, seed));
    for (size_t i = 4; i < 32; ++i) file[i] = static_cast<uint8_t>(i * 3 + seed);  // header bytes are kept too
    return file;
}

std::vector<uint8_t> GoodPvi(uint32_t seed = 0) {
    // The entries below take 2, 1 and 2 blocks of 32 bytes, which is exactly these 160 bytes.
    std::vector<uint8_t> adpcm(96 + 64);
    // The seed changes the ADPCM and one header byte but not the entries, so files from different
    // seeds still count as the same PVI bank.
    for (size_t i = 0; i < adpcm.size(); ++i) adpcm[i] = static_cast<uint8_t>(i * 13 + seed * 7 + 5);
    auto file = BuildPviFile({{0, 1}, {2, 2}, {3, 4}}, adpcm);
    file[5] = static_cast<uint8_t>(seed);  // header bytes take no part
    return file;
}

TEST(PziFile, LoadsHeaderEntriesAndDataByteForByte) {
    Rig rig;
    const auto file = GoodPzi();
    EXPECT_EQ(rig.Load(file), BankLoaded);
    ExpectHoldsPzi(rig.engine.Bank(0), file);
    EXPECT_TRUE(IsEmpty(rig.engine.Bank(1)));
    auto other = file;
    other[3] = '7';  // the format digit is not checked
    EXPECT_EQ(rig.Load(other, 1), BankLoaded);
    ExpectHoldsPzi(rig.engine.Bank(1), other);
    // Loading bank 1 must leave the contents of bank 0 alone.
    ExpectHoldsPzi(rig.engine.Bank(0), file);
}

TEST(PziFile, ResultCodesAndTheBankAfterThem) {
    const auto good = GoodPzi();
    auto badMagic = good;
    badMagic[2] = 'X';
    const std::vector<uint8_t> header(good.begin(), good.begin() + kPziDataOffset);
    const std::vector<uint8_t> shortFile(good.begin(), good.begin() + 1000);
    // These bytes equal the header and table of an empty bank. They must still be refused for
    // their magic, not reported as already loaded.
    const std::vector<uint8_t> zeros(kPziDataOffset, 0);
    struct Case {
        const char* what;
        bool preload;  // the bank holds `good` before the call
        std::vector<uint8_t> file;
        BankLoadResult result;
    };
    // The magic is judged before the length. "PZ" is too short to hold it and gives BankBadFormat,
    // while "PZI" passes that check and then gives BankOutOfMemory because the rest of the header
    // is not there.
    const Case cases[] = {
        {"good on empty", false, good, BankLoaded},
        {"good on good", true, good, BankAlreadyLoaded},
        {"other on good", true, GoodPzi(1), BankLoaded},
        {"wrong magic on empty", false, badMagic, BankBadFormat},
        {"wrong magic on good", true, badMagic, BankBadFormat},
        {"shorter than the header", false, shortFile, BankOutOfMemory},
        {"shorter than the header, on good", true, shortFile, BankOutOfMemory},
        {"header only", false, header, BankLoaded},
        {"header only, on good", true, header, BankAlreadyLoaded},
        {"2336 zero bytes on empty", false, zeros, BankBadFormat},
        {"2336 zero bytes on good", true, zeros, BankBadFormat},
        {"empty file", false, {}, BankBadFormat},
        {"empty file on good", true, {}, BankBadFormat},
        {"PZ only", true, {'P', 'Z'}, BankBadFormat},
        {"PZI only", true, {'P', 'Z', 'I'}, BankOutOfMemory},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case has its own engine, so only its preload flag decides what the bank holds
        // before the call.
        Rig rig;
        if (c.preload) {
            ASSERT_EQ(rig.Load(good), BankLoaded);
        }
        const uint8_t* before = rig.engine.Bank(0).sampleData.get();
        // This must follow the preload, since that load resets the channels itself.
        Disturb(rig.engine);
        const BankLoadResult r = rig.Load(c.file);
        EXPECT_EQ(r, c.result);
        ExpectChannelsReset(rig.engine);
        const PcmBank& b = rig.engine.Bank(0);
        switch (c.result) {
            case BankLoaded: ExpectHoldsPzi(b, c.file); break;
            case BankAlreadyLoaded:
                ExpectHoldsPzi(b, good);
                EXPECT_EQ(b.sampleData.get(), before) << "sample data neither read nor replaced";
                break;
            // Every other result leaves the bank empty, even if it held a good file before, and a
            // key-on from it is refused.
            default: EXPECT_TRUE(IsEmpty(b)); EXPECT_FALSE(rig.engine.KeyOn(0, 0, 0));
        }
    }
}

TEST(PziFile, MissingFileEmptiesTheBank) {
    Rig rig;
    ASSERT_EQ(rig.Load(GoodPzi()), BankLoaded);
    ASSERT_EQ(rig.Load(GoodPvi(), 1, "bank.pvi"), BankLoaded);
    const std::string missing = TempDirectory() + "/no-such-bank.pzi";
    // A missing file, an empty path and a missing directory give the same code. Only the first of
    // them meets a loaded bank; the other two show that failing again on an empty bank leaves it
    // empty.
    for (const std::string& path : {missing, std::string(), TempDirectory() + "/no-such-dir/x.pvi"}) {
        Disturb(rig.engine);
        EXPECT_EQ(rig.engine.LoadBank(path.c_str(), 0), BankFileMissing) << path;
        ExpectChannelsReset(rig.engine);
        EXPECT_TRUE(IsEmpty(rig.engine.Bank(0))) << path;
        EXPECT_FALSE(rig.engine.KeyOn(0, 0, 0));
    }
    // Bank 1 was loaded from a PVI file, so this shows that a missing file empties that kind of
    // bank too, through the other bank number.
    EXPECT_EQ(rig.engine.LoadBank(missing.c_str(), 1), BankFileMissing);
    EXPECT_TRUE(IsEmpty(rig.engine.Bank(1)));
}

// Only a regular disk file is read: a device or a pipe at the path opens
// (and could block a read for ever, or pass its bytes off as a bank) but
// counts as a file that cannot be opened.
TEST(BankFileKind, DevicesAndPipesAreNotRead) {
    std::vector<std::string> paths;
#if defined(_WIN32)
    paths.push_back(TempDirectory() + "\\NUL");
    // Windows may take a reserved name for the device even with a directory before it and an
    // extension after it. If it does not, the file is simply missing and the expected code is the
    // same.
    paths.push_back(TempDirectory() + "\\nul.pzi");
    // A pipe with a server end and no data: a read would wait for ever.
    char pipeName[96];
    // The process id keeps the names apart when several test processes run at once.
    std::snprintf(pipeName, sizeof pipeName, "\\\\.\\pipe\\winfmp-bank-%lu",
                  static_cast<unsigned long>(GetCurrentProcessId()));
    // The server end has to stay open until the loads below are done, because the pipe disappears
    // with its last handle. The server only writes, so a client may open it for reading, as a bank
    // file would be.
    HANDLE pipe = CreateNamedPipeA(pipeName, PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE, 1, 4096, 4096, 0, nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    paths.push_back(pipeName);
#else
    paths.push_back("/dev/null");
    paths.push_back("/dev/zero");  // endless bytes: 2336 of zeros are no PZI header, but no file either
    // A FIFO with no writer: opening it for reading alone would wait for one.
    const std::string fifo = TempDirectory() + "/fifo.pzi";
    ::unlink(fifo.c_str());
    // mkfifo fails on a name that exists, which is why a leftover from an earlier run is unlinked
    // first.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    paths.push_back(fifo);
#endif
    paths.push_back(TempDirectory());  // a directory
    Rig rig;
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        // Each path has to empty a bank that is full. The failed load before it left the bank
        // empty, so this load gives BankLoaded each time and not BankAlreadyLoaded.
        ASSERT_EQ(rig.Load(GoodPzi()), BankLoaded);
        Disturb(rig.engine);
        EXPECT_EQ(rig.engine.LoadBank(path.c_str(), 0), BankFileMissing);
        ExpectChannelsReset(rig.engine);
        EXPECT_TRUE(IsEmpty(rig.engine.Bank(0)));
    }
#if defined(_WIN32)
    CloseHandle(pipe);
#else
    ::unlink(fifo.c_str());
#endif
}

TEST(PziFile, SameHeaderAndEntriesIsAlreadyLoadedWhateverTheData) {
    Rig rig;
    const auto first = GoodPzi();
    ASSERT_EQ(rig.Load(first), BankLoaded);
    auto longer = first;
    // The file differs from the first in its length and its first sample but has the same header
    // and entries, so the bank must keep the old samples.
    longer.resize(first.size() + 500, 7);
    longer[kPziDataOffset] ^= 0xFF;
    EXPECT_EQ(rig.Load(longer), BankAlreadyLoaded);
    ExpectHoldsPzi(rig.engine.Bank(0), first);
    auto header = first;
    header[31] ^= 1;  // a header byte differs: a new file
    EXPECT_EQ(rig.Load(header), BankLoaded);
    ExpectHoldsPzi(rig.engine.Bank(0), header);
}

TEST(PziFile, SameFileTwiceStopsTheChannelsAndKeepsTheData) {
    Rig rig;
    const auto file = GoodPzi();
    ASSERT_EQ(rig.Load(file), BankLoaded);
    const uint8_t* data = rig.engine.Bank(0).sampleData.get();
    // Entry 1 holds 50 samples, so every channel is really playing when the file is loaded again.
    for (int32_t c = 0; c < kChannelCount; ++c) ASSERT_TRUE(rig.engine.KeyOn(c, 0, 1));
    EXPECT_EQ(rig.engine.LoadBank(rig.files[0]->path(), 0), BankAlreadyLoaded);
    ExpectChannelsReset(rig.engine);
    // An equal pointer shows that the buffer was kept, and not filled again with the same bytes.
    EXPECT_EQ(rig.engine.Bank(0).sampleData.get(), data);
    ExpectHoldsPzi(rig.engine.Bank(0), file);
    // Into the other bank it is a new load.
    EXPECT_EQ(rig.engine.LoadBank(rig.files[0]->path(), 1), BankLoaded);
}

TEST(PziFile, FailedLoadsAndResetsMakeTheNextLoadReadAfresh) {
    Rig rig;
    const auto file = GoodPzi();
    // One path serves the whole test while its contents change, so an engine that remembered the
    // path instead of the contents would fail.
    TempFile f("bank.pzi", file);
    ASSERT_EQ(rig.engine.LoadBank(f.path(), 0), BankLoaded);
    // 2000 bytes end inside the entry table, so the load fails and empties the bank. After that
    // the whole file must be read afresh, although it was loaded before.
    f.Rewrite(std::vector<uint8_t>(file.begin(), file.begin() + 2000));
    EXPECT_EQ(rig.engine.LoadBank(f.path(), 0), BankOutOfMemory);
    EXPECT_TRUE(IsEmpty(rig.engine.Bank(0)));
    f.Rewrite(file);
    EXPECT_EQ(rig.engine.LoadBank(f.path(), 0), BankLoaded);
    // ResetEngine, and ReleaseBank below, must also make the bank forget its file; otherwise the
    // next load would give BankAlreadyLoaded and leave no samples to play.
    rig.engine.ResetEngine(44100, false);
    EXPECT_EQ(rig.engine.LoadBank(f.path(), 0), BankLoaded);
    rig.engine.ReleaseBank(0);
    EXPECT_EQ(rig.engine.LoadBank(f.path(), 0), BankLoaded);
    ExpectHoldsPzi(rig.engine.Bank(0), file);
}

// A load that replaces a bank may fill the old bank's buffer again; whatever
// the sizes and formats in turn, the bank holds exactly the file last loaded.
TEST(BankBuffer, EachLoadHoldsExactlyTheNewFileWhateverCameBefore) {
    const auto pzi = [](uint32_t bytes, uint32_t seed) {
        // The second entry is the latter half of the data: 6000 bytes give (3000, 3000). Each size
        // therefore has its own table, and 0 bytes give a file of header and entries alone.
        return BuildPziFile({{0, bytes}, {bytes / 2, bytes / 2}}, Ramp(bytes, seed));
    };
    struct Step {
        const char* name;
        std::vector<uint8_t> file;
        bool pvi;
    };
    // The PZI files between the two PVI files are needed. Both PVI files have the same entries, so
    // the second one right after the first would give BankAlreadyLoaded.
    const std::vector<Step> steps = {
        {"bank.pzi", pzi(6000, 1), false},  {"bank.pzi", pzi(5000, 2), false},  // fits the old buffer
        {"bank.pzi", pzi(9000, 3), false},                                      // larger: a new one
        {"bank.pzi", pzi(1000, 4), false},                                      // far smaller: a new one
        {"bank.pvi", GoodPvi(5), true},     {"bank.pzi", pzi(300, 6), false},
        {"bank.pzi", pzi(0, 7), false},     {"bank.pvi", GoodPvi(8), true},
    };
    // One engine runs through all the steps, because the subject is what a load does with the
    // buffer of the bank before it.
    PcmEngine engine;
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        TempFile f(steps[i].name, steps[i].file);
        ASSERT_EQ(engine.LoadBank(f.path(), 0), BankLoaded);
        if (steps[i].pvi) {
            ExpectHoldsPvi(engine.Bank(0), steps[i].file);
        } else {
            ExpectHoldsPzi(engine.Bank(0), steps[i].file);
        }
        // A reused buffer may be larger than its data, so the capacity is only bounded from below.
        EXPECT_GE(engine.Bank(0).sampleCapacity, engine.Bank(0).dataSize);
    }
    // A failure after a load leaves the bank empty, its buffer gone.
    TempFile bad("bank.pzi", std::vector<uint8_t>(100, 0x50));
    // The bytes are all the letter P, so the magic fails at its second character. The code is
    // therefore BankBadFormat, though the file is also shorter than a header.
    EXPECT_EQ(engine.LoadBank(bad.path(), 0), BankBadFormat);
    EXPECT_TRUE(IsEmpty(engine.Bank(0)));
    EXPECT_EQ(engine.Bank(0).sampleCapacity, 0);
}

TEST(PviFile, ConvertsEntriesAndDecodes) {
    // Entries (0, 1) and (2, 2): 96 ADPCM bytes, 192 samples.
    std::vector<uint8_t> adpcm(96);
    for (size_t i = 0; i < adpcm.size(); ++i) adpcm[i] = static_cast<uint8_t>(i * 29 + 3);
    const auto file = BuildPviFile({{0, 1}, {2, 2}}, adpcm);
    Rig rig;
    ASSERT_EQ(rig.Load(file, 0, "bank.pvi"), BankLoaded);
    const PcmBank& b = rig.engine.Bank(0);
    // A PVI bank gets a PZI header of its own; nothing of the file's header is copied.
    EXPECT_EQ(std::memcmp(b.headerImage, "PZI1", 4), 0);
    EXPECT_TRUE(std::all_of(b.headerImage + 4, b.headerImage + 32, [](uint8_t x) { return x == 0; }));
    EXPECT_EQ(+b.entries[0].start, 0u);
    // The expected numbers are written out here, so that the conversion is also checked without
    // PviImage: blocks 0 to 1 are 2 * 64 = 128 samples, and block 2 starts at 2 * 64 = 128.
    EXPECT_EQ(+b.entries[0].length, 128u);
    EXPECT_EQ(+b.entries[1].start, 128u);
    EXPECT_EQ(+b.entries[1].length, 64u);
    for (int32_t i = 0; i < kSamplesPerBank; ++i) {
        // The unary plus hands over a plain value, since EXPECT_EQ takes its arguments by
        // reference.
        EXPECT_EQ(+b.entries[i].loopStart, 0xFFFFu) << i;
        EXPECT_EQ(+b.entries[i].loopEnd, 0xFFFFu) << i;
        EXPECT_EQ(+b.entries[i].rate, 16000) << i;
        // Entries past the count have no start and no length, yet carry the same loop and rate
        // values as the converted ones.
        if (i >= 2) {
            EXPECT_EQ(+b.entries[i].start, 0u) << i;
            EXPECT_EQ(+b.entries[i].length, 0u) << i;
        }
    }
    EXPECT_EQ(b.dataSize, 192);
    ExpectHoldsPvi(b, file);
}

TEST(PviFile, DecodedSequencesFromAFreshEntry) {
    struct Case {
        uint8_t byte;
        std::vector<uint8_t> first;  // the first samples of the entry
        uint8_t then;                // every later sample up to `until`
        size_t until;
    };
    auto run = [](size_t n, uint8_t v) { return std::vector<uint8_t>(n, v); };
    auto concat = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // The sequences fit an X that starts at 128. For 0x00 the ninth sample has X = 128 + 9 * 15 =
    // 263, and 263 / 256 = 1 gives 129. Checking stops after 25 samples, as the next X would be
    // 518 and give 130. For 0x88, sample 25 has X = -247, still 128, and sample 26 has -262, which
    // gives 127.
    const Case cases[] = {
        {0x00, concat(run(8, 128), {129}), 129, 25},      // X rises by 15 per sample
        {0x88, run(25, 128), 127, 32},                   // X / 256 truncates toward zero
        {0x77, {129, 131, 136, 149, 179, 252}, 255, 64},  // X saturates at 32767, step at 24576
        {0xFF, {128, 126, 121, 108, 78, 5}, 0, 64},
    };
    // All four in one file, one entry each: the decoder starts afresh at every entry.
    std::vector<std::vector<uint8_t>> runs;
    // 32 bytes are one block, so each case becomes an entry of 64 samples and the four make 256.
    for (const Case& c : cases) runs.push_back(std::vector<uint8_t>(32, c.byte));
    const auto file = BuildPvi(runs);
    Rig rig;
    ASSERT_EQ(rig.Load(file, 0, "seq.pvi"), BankLoaded);
    const auto data = Data(rig.engine.Bank(0));
    ASSERT_EQ(data.size(), 256u);
    for (size_t k = 0; k < 4; ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(::testing::Message() << "byte 0x" << std::hex << int(c.byte));
        // Entry k begins at sample 64 * k. If decoder state were carried over, the saturated 0x77
        // run would spoil the start of the 0xFF run after it.
        const uint8_t* s = data.data() + 64 * k;
        for (size_t i = 0; i < c.first.size(); ++i) EXPECT_EQ(s[i], c.first[i]) << "sample " << i + 1;
        for (size_t i = c.first.size(); i < c.until; ++i) EXPECT_EQ(s[i], c.then) << "sample " << i + 1;
        const auto reference = DecodePviReference(file);
        // This ties the reference decoder to the sequences written out above, which matters
        // because the other PVI tests rely on it.
        EXPECT_TRUE(std::equal(s, s + 64, reference.begin() + 64 * k));
    }
}

TEST(PviFile, DecodesInTableOrderFromConsecutiveBytesIgnoringStart) {
    // Entry 0 claims address 5, entry 1 address 0: the data still comes in table order.
    std::vector<uint8_t> adpcm(200, 0x11);  // bytes beyond those the entries use are not decoded
    // The first block decodes to a rising run and the second to a falling one, so the samples show
    // which block each entry was given.
    std::fill(adpcm.begin(), adpcm.begin() + 32, 0x77);
    std::fill(adpcm.begin() + 32, adpcm.begin() + 64, 0xFF);
    const auto file = BuildPviFile({{5, 5}, {0, 0}}, adpcm);
    Rig rig;
    ASSERT_EQ(rig.Load(file, 0, "order.pvi"), BankLoaded);
    const PcmBank& b = rig.engine.Bank(0);
    // The table keeps the claimed start, 5 * 64 = 320, though the bank has only 128 samples. The
    // address takes no part in choosing which bytes are decoded.
    EXPECT_EQ(+b.entries[0].start, 320u);
    EXPECT_EQ(+b.entries[1].start, 0u);
    ASSERT_EQ(b.dataSize, 128);
    // The rising run of the first 32 bytes fills samples 0 to 63 and the falling run samples 64 to
    // 127: table order, not address order.
    EXPECT_EQ(b.sampleData[0], 129);
    EXPECT_EQ(b.sampleData[63], 255);
    EXPECT_EQ(b.sampleData[64], 128);
    EXPECT_EQ(b.sampleData[127], 0);
    ExpectHoldsPvi(b, file);
}

TEST(PviFile, RandomDataMatchesTheDecodingRule) {
    // The fixed seed repeats the same files on every run, so a failing round can be found again by
    // its number.
    std::mt19937 rng(7);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        std::vector<PviEntry> entries;
        size_t bytes = 0;
        const int n = std::uniform_int_distribution<int>(1, 128)(rng);
        for (int i = 0; i < n; ++i) {
            const auto start = static_cast<uint16_t>(rng() % 200);
            // About one entry in eight is meant to end below its start. When the start is 0 the
            // cast wraps, for instance to 0xFFFF, which gives an entry of 65536 blocks instead;
            // the test on the next lines counts it like any other.
            const auto end = static_cast<uint16_t>(rng() % 8 == 0 ? start - 1 - rng() % 3 : start + rng() % 4);
            entries.push_back({start, end});
            // An entry that ends below its start takes no bytes from the file. Any other takes 32
            // for each block, the end block included.
            if (end >= start) bytes += (end - start + 1u) * 32u;
        }
        // Up to 99 bytes more than the entries need, which must not be decoded.
        std::vector<uint8_t> adpcm(bytes + rng() % 100);
        for (auto& x : adpcm) x = static_cast<uint8_t>(rng());
        const auto file = BuildPviFile(entries, adpcm);
        Rig rig;
        ASSERT_EQ(rig.Load(file, 0, "random.pvi"), BankLoaded);
        ExpectHoldsPvi(rig.engine.Bank(0), file);
        PlayEveryEntry(rig.engine, 0);
    }
}

TEST(PviFile, ResultCodesAndTheBankAfterThem) {
    const auto good = GoodPvi();
    auto badMagic = good;
    badMagic[0] = 'Q';
    auto badMagicOther = badMagic;
    // The low byte of entry 0's end goes from 1 to 9, so the converted length changes and the bank
    // no longer matches.
    badMagicOther[kPviEntriesOffset + 2] = 9;
    auto countZero = good;
    countZero[kPviCountOffset] = 0;
    // Same converted entries, other header and ADPCM bytes.
    auto sameEntries = GoodPvi(9);
    // More data and another header must not matter, as only the converted entries are compared.
    sameEntries.resize(sameEntries.size() + 77, 0x42);
    // Same records, but a count that takes one more entry in.
    auto oneMore = BuildPviFile({{0, 1}, {2, 2}, {3, 4}, {0, 0}}, std::vector<uint8_t>(good.begin() + kPviDataOffset, good.end()));
    const std::vector<uint8_t> headerOnly(good.begin(), good.begin() + kPviDataOffset);
    const std::vector<uint8_t> shortFile(good.begin(), good.begin() + 300);
    auto shortBadMagic = shortFile;
    shortBadMagic[1] = 'X';
    struct Case {
        const char* what;
        bool preload;
        std::vector<uint8_t> file;
        BankLoadResult result;
        const std::vector<uint8_t>* held;  // the file the bank holds afterwards
    };
    // Of the files cut short, one that has its magic gives BankOutOfMemory and one without it
    // gives BankBadFormat. A file with a whole table but no data loads with no samples, unless its
    // entries match the bank, which then keeps the samples it has.
    const Case cases[] = {
        {"good on empty", false, good, BankLoaded, &good},
        {"good on good", true, good, BankAlreadyLoaded, &good},
        {"same entries on good", true, sameEntries, BankAlreadyLoaded, &good},
        {"same entries on empty", false, sameEntries, BankLoaded, &sameEntries},
        {"one entry more on good", true, oneMore, BankLoaded, &oneMore},
        // The entries are compared before the magic is looked at.
        {"wrong magic, same entries, on good", true, badMagic, BankAlreadyLoaded, &good},
        {"wrong magic, other entries, on good", true, badMagicOther, BankBadFormat, nullptr},
        {"wrong magic on empty", false, badMagic, BankBadFormat, nullptr},
        {"count 0", true, countZero, BankLoaded, &countZero},
        {"header only: data missing", false, headerOnly, BankLoaded, &headerOnly},
        {"header only, same entries on good", true, headerOnly, BankAlreadyLoaded, &good},
        {"shorter than the header", true, shortFile, BankOutOfMemory, nullptr},
        {"shorter than the header, no magic", true, shortBadMagic, BankBadFormat, nullptr},
        {"empty file", true, {}, BankBadFormat, nullptr},
        {"PVI only", true, {'P', 'V', 'I'}, BankOutOfMemory, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        if (c.preload) {
            ASSERT_EQ(rig.Load(good, 0, "bank.pvi"), BankLoaded);
        }
        const uint8_t* before = rig.engine.Bank(0).sampleData.get();
        Disturb(rig.engine);
        EXPECT_EQ(rig.Load(c.file, 0, "bank.pvi"), c.result);
        ExpectChannelsReset(rig.engine);
        const PcmBank& b = rig.engine.Bank(0);
        // A null `held` marks the failures. They empty the bank even where the preload had filled
        // it.
        if (c.held == nullptr) {
            EXPECT_TRUE(IsEmpty(b));
            EXPECT_FALSE(rig.engine.KeyOn(0, 0, 0));
        } else {
            ExpectHoldsPvi(b, *c.held);
        }
        if (c.result == BankAlreadyLoaded) {
            // The old buffer must be the very same one, not a copy with equal contents.
            EXPECT_EQ(b.sampleData.get(), before);
        }
    }
}

TEST(PviFile, CountZeroGivesALoadedBankWithoutData) {
    Rig rig;
    // The last argument sets the count byte to 0, so the record (0, 3) and the 128 bytes are in
    // the file but take no part.
    const auto file = BuildPviFile({{0, 3}}, std::vector<uint8_t>(128, 0x31), 0);
    ASSERT_EQ(rig.Load(file, 0, "zero.pvi"), BankLoaded);
    const PcmBank& b = rig.engine.Bank(0);
    EXPECT_EQ(b.dataSize, 0);
    for (int32_t i = 0; i < kSamplesPerBank; ++i) EXPECT_EQ(+b.entries[i].length, 0u) << i;
    EXPECT_EQ(Image(b), PviImage(file));
    // The bank counts as loaded, yet with no samples in it a key-on is refused.
    EXPECT_FALSE(rig.engine.KeyOn(0, 0, 0));
}

TEST(PviFile, PziBankWithTheSameEntriesCountsAsLoaded) {
    // Only the converted entries are compared, never the header.
    Rig rig;
    const auto pvi = GoodPvi();
    auto pzi = PviImage(pvi);
    std::memcpy(pzi.data(), "PZI1", 4);
    pzi[9] = 0x5A;  // a header byte that a PVI bank never has
    // The PZI bank has 10 samples where the PVI file would give 320, so the check at the end shows
    // which of the two the bank kept.
    pzi.resize(pzi.size() + 10, 0x99);
    ASSERT_EQ(rig.Load(pzi, 0, "bank.pzi"), BankLoaded);
    EXPECT_EQ(rig.Load(pvi, 0, "bank.pvi"), BankAlreadyLoaded);
    ExpectHoldsPzi(rig.engine.Bank(0), pzi);
}

TEST(PviFile, CountAboveOneHundredTwentyEightTakesTheFirst128Entries) {
    std::vector<PviEntry> entries;
    for (uint16_t i = 0; i < 128; ++i) entries.push_back({i, i});
    std::vector<uint8_t> adpcm(128 * 32);
    // Each block of 32 bytes is filled with a value of its own, so an entry decoded from the wrong
    // block would give other samples.
    for (size_t i = 0; i < adpcm.size(); ++i) adpcm[i] = static_cast<uint8_t>(i / 32 * 17);
    // The count is one byte, so 255 is the largest a file can claim.
    for (uint8_t count : {129, 200, 255}) {
        SCOPED_TRACE(int(count));
        const auto file = BuildPviFile(entries, adpcm, count);
        Rig rig;
        ASSERT_EQ(rig.Load(file, 0, "many.pvi"), BankLoaded);
        EXPECT_EQ(rig.engine.Bank(0).dataSize, 128 * 64);
        EXPECT_EQ(+rig.engine.Bank(0).entries[127].start, 127u * 64u);
        EXPECT_EQ(+rig.engine.Bank(0).entries[127].length, 64u);
        ExpectHoldsPvi(rig.engine.Bank(0), file);
    }
}

TEST(PviFile, EntryEndingBelowItsStartHasLengthZero) {
    std::vector<uint8_t> adpcm(64, 0x77);
    std::fill(adpcm.begin() + 32, adpcm.end(), 0xFF);
    // Entries 1 and 3 end below their start and take no bytes, so entry 2 is decoded from the
    // second block and the bank has 2 * 64 samples.
    const auto file = BuildPviFile({{0, 0}, {9, 3}, {1, 1}, {0xFFFF, 0}}, adpcm);
    Rig rig;
    ASSERT_EQ(rig.Load(file, 0, "neg.pvi"), BankLoaded);
    const PcmBank& b = rig.engine.Bank(0);
    EXPECT_EQ(+b.entries[1].start, 576u);
    EXPECT_EQ(+b.entries[1].length, 0u);
    // The largest start, 65535 * 64 = 4194240, still fits the 32-bit field.
    EXPECT_EQ(+b.entries[3].start, 0xFFFFu * 64u);
    EXPECT_EQ(+b.entries[3].length, 0u);
    EXPECT_EQ(b.dataSize, 128);
    EXPECT_EQ(b.sampleData[64], 128) << "entry 2 takes the bytes after entry 0's";
    EXPECT_EQ(b.sampleData[127], 0);
    ExpectHoldsPvi(b, file);
    // The bank has samples, so the key-on is accepted, but an entry of length 0 leaves the channel
    // stopped. On a bank without samples KeyOn returns false instead.
    EXPECT_TRUE(rig.engine.KeyOn(0, 0, 1));
    EXPECT_EQ(rig.engine.Channel(0).playing, 0);
}

TEST(PviFile, EntriesNeedingMoreThanTheFileHoldsAreCutWhereItEnds) {
    // Three entries of 64 samples each, but only 40 ADPCM bytes: the bank's
    // data ends with the file's bytes.
    const auto file = BuildPviFile({{0, 0}, {1, 1}, {7, 7}}, std::vector<uint8_t>(40, 0x77));
    Rig rig;
    ASSERT_EQ(rig.Load(file, 0, "short.pvi"), BankLoaded);
    const auto data = Data(rig.engine.Bank(0));
    // 40 bytes give 80 samples: 64 for entry 0, 16 for entry 1 from the last 8 bytes, and none for
    // entry 2. The table still gives each entry its full 64.
    ASSERT_EQ(data.size(), 80u);
    EXPECT_EQ(data[0], 129);
    EXPECT_EQ(data[64], 129) << "entry 1 starts afresh on byte 32";
    EXPECT_EQ(data[79], 255);
    ExpectHoldsPvi(rig.engine.Bank(0), file);
    // Entries 1 and 2 claim samples past the 80 that exist, so playback has to stop at the data
    // and not at the claimed length.
    PlayEveryEntry(rig.engine, 0);
}

TEST(PviFile, LargestEntriesTakeNoMoreMemoryThanTheFileHolds) {
    // 128 entries of 4 million samples each in a file of 628 bytes: the bank
    // holds the 200 samples that the file's bytes give, not half a gigabyte.
    const std::vector<PviEntry> entries(128, PviEntry{0, 0xFFFF});
    const auto file = BuildPviFile(entries, std::vector<uint8_t>(100, 0x77));
    Rig rig;
    ASSERT_EQ(rig.Load(file, 0, "huge.pvi"), BankLoaded);
    const PcmBank& b = rig.engine.Bank(0);
    ASSERT_EQ(b.dataSize, 200);
    // A buffer sized from the table would need 128 * 4194304 bytes. The bound leaves some room
    // above the 200 samples but none for such a size.
    EXPECT_LE(b.sampleCapacity, 1024);
    // The claimed length stays in the table uncut. PlayEveryEntry below checks that the positions
    // are limited to the real data all the same.
    EXPECT_EQ(+b.entries[0].length, 65536u * 64u);
    EXPECT_EQ(+b.entries[127].length, 65536u * 64u);
    EXPECT_EQ(b.sampleData[0], 129);
    EXPECT_EQ(b.sampleData[199], 255);
    EXPECT_EQ(Data(b), DecodePviReference(file));
    PlayEveryEntry(rig.engine, 0);
}

// Paths are built with '/', which both worlds accept.
struct FormatCase {
    std::string name;  // may hold one directory level
    // True if the name must choose the PZI reader, false for the PVI reader.
    bool pzi;
};

// A file under a fresh directory, with the name as given (which may hold a
// directory level); the directory goes with the object.
class NamedFile {
public:
    NamedFile(const std::string& name, const std::vector<uint8_t>& bytes) {
        // Every object gets a directory of its own, so a PZI and a PVI file can exist under the
        // same name at once.
        static int counter = 0;
        dir_ = TempDirectory() + "/named" + std::to_string(counter++);
        path_ = dir_ + "/" + name;
        std::filesystem::create_directories(std::filesystem::path(path_).parent_path());
        // The stream is a temporary and closes at the end of the statement, so the file is
        // complete before a test loads it.
        std::ofstream(path_, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    ~NamedFile() {
        // The overload with an error code does not throw on a failed removal, which would end the
        // program if it happened in a destructor.
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    // A copy would remove the directory while the other object still uses it.
    NamedFile(const NamedFile&) = delete;
    NamedFile& operator=(const NamedFile&) = delete;
    const char* path() const { return path_.c_str(); }

private:
    std::string dir_, path_;
};

TEST(BankFormat, ChosenByTheTextAfterTheLastDot) {
    // A name without a dot chooses PZI, and any extension other than pzi, even an empty one,
    // chooses PVI. Directories are not set apart: in "pcm.old/song" the text after the last dot is
    // "old/song", so it chooses PVI.
    const FormatCase cases[] = {
        {"bank.PZI", true},       {"bank.pzi", true},       {"bank.Pzi", true},       {"bank.pZi", true},
        {"bank.pvi", false},      {"bank.PVI", false},      {"bank", true},           {"bank.txt", false},
        {"bank.", false},         {"bank.pz", false},       {"bank.p", false},        {"bank.pvi.pzi", true},
        {"bank.pzi.pvi", false},  {".pzi", true},           {"pcm.old/song", false},  {"pcm.old/song.pzi", true},
        {"pcm/song", true},       {"bank.pzj", false},      {"bank.zpi", false},
    };
    // The last dot is looked for in the whole path, so one in the directory would change the cases
    // whose name has none.
    ASSERT_EQ(TempDirectory().find('.'), std::string::npos) << "the temporary directory must hold no dot";
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto pzi = GoodPzi();
        const auto pvi = GoodPvi();
        PcmEngine e;
        const NamedFile pziFile(c.name, pzi);
        const NamedFile pviFile(c.name, pvi);
        // The contents are the same for every name, so the result tells which reader was chosen:
        // the wrong one fails on the magic.
        EXPECT_EQ(e.LoadBank(pziFile.path(), 0), c.pzi ? BankLoaded : BankBadFormat);
        EXPECT_EQ(e.LoadBank(pviFile.path(), 1), c.pzi ? BankBadFormat : BankLoaded);
        if (c.pzi) {
            ExpectHoldsPzi(e.Bank(0), pzi);
        } else {
            ExpectHoldsPvi(e.Bank(1), pvi);
        }
    }
}

TEST(BankFormat, OnlyTheFirstThreeCharactersAfterTheDotAreCompared) {
    // "the (at most) three characters after" the last dot: a longer extension
    // or a directory name beginning with them still chooses PZI.
    const FormatCase cases[] = {{"bank.pzix", true}, {"bank.PZI2", true}, {"pcm.pzi/song", true},
                                {"pcm.pzidir/song.x", false}};
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.name);
        PcmEngine e;
        const NamedFile file(c.name, GoodPzi());
        EXPECT_EQ(e.LoadBank(file.path(), 0), c.pzi ? BankLoaded : BankBadFormat);
    }
}

TEST(BankNumbers, OtherThanZeroAndOneAreRefusedAfterResettingTheChannels) {
    Rig rig;
    ASSERT_EQ(rig.Load(GoodPzi()), BankLoaded);
    for (int32_t bank : {2, -1, INT32_MAX, INT32_MIN}) {
        Disturb(rig.engine);
        // The file exists, yet a bad bank number gives the code for a missing one. The channels
        // are reset all the same, and both banks keep what they held.
        EXPECT_EQ(rig.engine.LoadBank(rig.files[0]->path(), bank), BankFileMissing) << bank;
        ExpectChannelsReset(rig.engine);
    }
    ExpectHoldsPzi(rig.engine.Bank(0), GoodPzi());
    EXPECT_TRUE(IsEmpty(rig.engine.Bank(1)));
}

// A good file cut at many lengths: each gives its code, and a loaded bank plays
// safely whatever its entries claim.
TEST(DamagedFiles, TruncatedPzi) {
    // Apart from ordinary ranges, the entries start past the data (2000 of 300 bytes), run one
    // byte over its end (299 + 2), or have a length that overflows when added to the start.
    std::vector<PziEntry> entries = {{0, 100}, {100, 200}, {300, 0}, {2000, 50}, {50, 0xFFFFFFFF},
                                     {0xFFFFFFFF, 0xFFFFFFFF}, {299, 2}, {0, 1}};
    const auto full = BuildPziFile(entries, Ramp(300));
    std::vector<size_t> lengths;
    // Every length is tried up to 600 and from 2300 on, where the results change, at 3 and 2336
    // bytes, and where the samples are cut. The stretch between, all inside the entry table, is
    // tried at every 97th length.
    for (size_t n = 0; n <= 600; ++n) lengths.push_back(n);
    for (size_t n = 2300; n <= full.size(); ++n) lengths.push_back(n);
    for (size_t n = 601; n < 2300; n += 97) lengths.push_back(n);
    Rig rig;
    TempFile f("cut.pzi", {});
    for (size_t n : lengths) {
        SCOPED_TRACE(::testing::Message() << "length " << n);
        const std::vector<uint8_t> cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
        f.Rewrite(cut);
        const BankLoadResult r = rig.engine.LoadBank(f.path(), 0);
        // Below 3 bytes the magic is incomplete, and below the data offset the table is. From
        // there on any length loads, with as many samples as the file still has.
        const BankLoadResult want = n < 3 ? BankBadFormat : n < kPziDataOffset ? BankOutOfMemory : BankLoaded;
        ASSERT_EQ(r, want);
        if (r == BankLoaded) {
            ExpectHoldsPzi(rig.engine.Bank(0), cut);
            PlayEveryEntry(rig.engine, 0);
            rig.engine.ReleaseBank(0);  // so that the next length is not "already loaded"
        } else {
            ASSERT_TRUE(IsEmpty(rig.engine.Bank(0)));
        }
    }
}

TEST(DamagedFiles, TruncatedPvi) {
    // The entries take 2, 1, 2, 0 and 1 blocks, 192 of these 200 bytes. The cuts therefore fall
    // inside entries, between them and in the unused bytes at the end.
    std::vector<uint8_t> adpcm(5 * 32 + 40);
    for (size_t i = 0; i < adpcm.size(); ++i) adpcm[i] = static_cast<uint8_t>(i * 71 + 9);
    const auto full = BuildPviFile({{0, 1}, {2, 2}, {3, 4}, {100, 90}, {4, 4}}, adpcm);
    Rig rig;
    TempFile f("cut.pvi", {});
    for (size_t n = 0; n <= full.size(); ++n) {
        SCOPED_TRACE(::testing::Message() << "length " << n);
        const std::vector<uint8_t> cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
        f.Rewrite(cut);
        const BankLoadResult r = rig.engine.LoadBank(f.path(), 0);
        const BankLoadResult want = n < 3 ? BankBadFormat : n < kPviDataOffset ? BankOutOfMemory : BankLoaded;
        ASSERT_EQ(r, want);
        if (r == BankLoaded) {
            ExpectHoldsPvi(rig.engine.Bank(0), cut);
            if (n % 7 == 0) PlayEveryEntry(rig.engine, 0);
            // All lengths from kPviDataOffset on have the same table, so without the release the
            // next one would give BankAlreadyLoaded and keep the shorter data.
            rig.engine.ReleaseBank(0);
        } else {
            ASSERT_TRUE(IsEmpty(rig.engine.Bank(0)));
        }
    }
}

TEST(DamagedFiles, PziEntriesPointingAnywhere) {
    // The values lie around the data size of 100 and around the limits of signed and unsigned
    // 32-bit numbers. Start 101 with length 0xFFFFFFFF adds up to 100 in 32 bits, an end that
    // looks valid though the start is past the data.
    const uint32_t wild[] = {0, 1, 99, 100, 101, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFE, 0xFFFFFFFF, 0xFFFF};
    std::vector<PziEntry> entries;
    for (uint32_t s : wild) {
        for (uint32_t l : wild) {
            // The ten values give 100 pairs, which fit the table, and each pair serves as the loop
            // fields too.
            if (entries.size() < kFileEntryCount) entries.push_back({s, l, s, l});
        }
    }
    Rig rig;
    ASSERT_EQ(rig.Load(BuildPziFile(entries, Ramp(100))), BankLoaded);
    PlayEveryEntry(rig.engine, 0);
}

// Randomly damaged files from a fixed seed: every load gives a defined code and
// leaves a consistent bank, and every entry of a loaded bank plays inside it.
TEST(DamagedFiles, RandomCorruptionNeverEscapesTheData) {
    std::mt19937 rng(0x5EED);
    auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    const uint32_t interesting[] = {0, 1, 2, 63, 64, 127, 128, 255, 0x7FFF, 0xFFFF, 0x10000,
                                    0x7FFFFFFF, 0x80000000u, 0xFFFFFFFE, 0xFFFFFFFF};
    int32_t loaded = 0;
    // One engine lives through all the rounds, so each load meets whatever the earlier ones left
    // in its banks, and BankAlreadyLoaded can occur.
    Rig rig;
    TempFile pziFile("fuzz.pzi", {});
    TempFile pviFile("fuzz.pvi", {});
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(::testing::Message() << "round " << round);
        // Even rounds damage a PZI file, odd ones a PVI file.
        const bool pvi = round % 2 == 1;
        std::vector<uint8_t> file = pvi ? GoodPvi(round) : GoodPzi(round);
        const uint32_t edits = 1 + pick(12);
        for (uint32_t k = 0; k < edits; ++k) {
            switch (pick(4)) {
                case 0: file[pick(static_cast<uint32_t>(file.size()))] = static_cast<uint8_t>(rng()); break;
                case 1: {  // an entry field set to a telling value
                    // For PVI this picks the start or end word of a record, for PZI one of the
                    // first four 32-bit fields: start, length, loop start or loop end.
                    const size_t at = pvi ? kPviEntriesOffset + pick(128) * kPviEntrySize + 2 * pick(2)
                                          : kPziEntriesOffset + pick(128) * kPziEntrySize + 4 * pick(4);
                    const uint32_t v = interesting[pick(std::size(interesting))];
                    // The value is written low byte first and cut to the field's width. An earlier
                    // edit may have shortened the file into the table, hence the check against its
                    // size.
                    for (size_t b = 0; b < (pvi ? 2u : 4u) && at + b < file.size(); ++b) {
                        file[at + b] = static_cast<uint8_t>(v >> (8 * b));
                    }
                    break;
                }
                // The new size runs from 0 to 63 bytes more than the file has, so this both cuts
                // and lengthens.
                case 2: file.resize(pick(static_cast<uint32_t>(file.size()) + 64), static_cast<uint8_t>(rng())); break;
                default: if (pvi) file[kPviCountOffset] = static_cast<uint8_t>(rng()); break;
            }
        }
        // About one file in ten loses its magic, so that the refusal is met together with the
        // other damage.
        if (!file.empty() && pick(10) == 0) file[0] = 'X';
        TempFile& target = pvi ? pviFile : pziFile;
        target.Rewrite(file);
        const int32_t bank = static_cast<int32_t>(pick(2));
        const BankLoadResult r = rig.engine.LoadBank(target.path(), bank);
        const PcmBank& b = rig.engine.Bank(bank);
        // BankFileMissing is not accepted here, as the file exists and the bank number is 0 or 1.
        ASSERT_TRUE(r == BankLoaded || r == BankBadFormat || r == BankAlreadyLoaded || r == BankOutOfMemory) << r;
        if (r == BankBadFormat || r == BankOutOfMemory) {
            ASSERT_TRUE(IsEmpty(b));
            continue;
        }
        ASSERT_NE(b.sampleData, nullptr);
        ASSERT_GE(b.dataSize, 0);
        loaded += r == BankLoaded ? 1 : 0;
        // Only a new load can be compared with this round's file. After BankAlreadyLoaded the bank
        // holds the samples of an earlier one.
        if (r == BankLoaded && pvi) ExpectHoldsPvi(b, file);
        if (r == BankLoaded && !pvi) ExpectHoldsPzi(b, file);
        if (b.dataSize > 0) PlayEveryEntry(rig.engine, bank);
    }
    // If nearly every file were refused, the playing checks above would have little to test, so at
    // least 61 of the 300 rounds must load a bank.
    EXPECT_GT(loaded, 60) << "the damage should leave many files loadable";
}

}  // namespace
}  // namespace winfmp::test
