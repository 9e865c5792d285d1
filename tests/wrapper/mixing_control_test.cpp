// MixingControl in rendering: a muted host is called exactly as before on
// every render path and only its frames are silenced; masked PCM channels go
// on playing unheard and, unmasked, continue exactly where they would have
// been; and for whole songs played by the substitute host the parts add up to
// the mix at every sample that saturates nowhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "common/files.h"
#include "demo/demo_banks.h"
#include "fixtures/host_work_image.h"
#include "songs/song_rig.h"
#include "wrapper/wrapper_rig.h"

namespace winfmp::test {
namespace {

namespace layout = host_work_layout;

// The host's getpcmdata calls, frames as offsets into base.
std::vector<std::pair<std::ptrdiff_t, int32_t>> RenderCalls(const WrapperRig& rig, const StereoFrame16* base) {
    std::vector<std::pair<std::ptrdiff_t, int32_t>> out;
    for (const HostCall& c : rig.CallsOf(HostOp::getpcmdata)) {
        out.emplace_back(reinterpret_cast<const StereoFrame16*>(c.args[0]) - base, static_cast<int32_t>(c.args[1]));
    }
    return out;
}

// A wrapper in one of the render paths: optionally a listener, optionally a
// line-marker song with PCM channel 0 keyed on at start, optionally without a
// work area. The host writes (300, -300) into every frame and ticks every 7
// frames. The listener and the bank live in a base of their own, built before
// the wrapper and let go after it (the wrapper holds a reference to the one
// and the engine the data of the other).
struct PathRigParts {
    RecordingListener listener;
    BankTree tree;
};

struct PathRig : PathRigParts, WrapperRig {
    PathRig(bool withListener, bool withDriver, bool withWork, int32_t outputRate = 44100) {
        primary()->setpcmrate(outputRate);
        if (withDriver) {
            ServeBank(tree, "path.pzi", RampSample(30000));
            EXPECT_EQ(LoadSong(SongKind::LineMarkers), 0);
            LowPartImage(work() + layout::PartRecordOffset(3))
                .pcmRoute(0x0F).lengthCount(100).partVolume(3).note(48).newNote(0x8000).voice(0);
        }
        if (withListener) extension()->setticklistener(&listener, nullptr);
        host->SetTickCounter(-1);
        primary()->start();
        host->SetWorkPresent(withWork);
        host->SetFrameValue(300, -300);
        host->SetTickPeriod(7);
        host->ClearCalls();
    }
};

constexpr StereoFrame16 kHostFrame{300, -300};

TEST(HostMuteTest, TheHostIsCalledAsBeforeOnEveryPathAndOnlyItsFramesGo) {
    struct Case {
        const char* name;
        bool listener, driver, work;
    };
    const Case cases[] = {
        {"one call: no listener, no driver", false, false, true},
        {"frame by frame: a listener, no driver", true, false, true},
        {"frame by frame: a driver", false, true, true},
        {"frame by frame: a driver and a listener", true, true, true},
        {"one call: a listener, no work area", true, false, false},
        {"one call: a driver, no work area", false, true, false},
    };
    const int32_t pulls[] = {40, 1, 0, 333, 9};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PathRig plain(c.listener, c.driver, c.work);
        PathRig muted(c.listener, c.driver, c.work);
        EXPECT_EQ(muted.mixing()->sethostmute(1), kResultOk);
        size_t pcmFrames = 0;
        for (const int32_t n : pulls) {
            SCOPED_TRACE(n);
            std::vector<StereoFrame16> a(static_cast<size_t>(n) + 1, StereoFrame16{9, 9});
            std::vector<StereoFrame16> b(a);
            plain.primary()->getpcmdata(a.data(), n);
            muted.primary()->getpcmdata(b.data(), n);
            EXPECT_EQ(RenderCalls(muted, b.data()), RenderCalls(plain, a.data())) << "the same host calls";
            EXPECT_EQ(muted.wrapper->LastTick(), plain.wrapper->LastTick());
            EXPECT_EQ(muted.host->FramesRendered(), plain.host->FramesRendered());
            EXPECT_EQ(b.back(), (StereoFrame16{9, 9})) << "nothing written past the buffer";
            for (int32_t j = 0; j < n; ++j) {
                // The host's value is small: no sum here saturates.
                EXPECT_EQ(a[j].left, b[j].left + kHostFrame.left) << "frame " << j;
                EXPECT_EQ(a[j].right, b[j].right + kHostFrame.right) << "frame " << j;
                pcmFrames += b[j].left != 0 ? 1 : 0;
            }
            plain.host->ClearCalls();
            muted.host->ClearCalls();
        }
        // The listener is told of the same chunks, and sees what the player gets.
        const auto toldPlain = plain.listener.calls;
        const auto toldMuted = muted.listener.calls;
        ASSERT_EQ(toldMuted.size(), toldPlain.size());
        for (size_t i = 0; i < toldPlain.size(); ++i) {
            EXPECT_EQ(toldMuted[i].flag, toldPlain[i].flag) << i;
            EXPECT_EQ(toldMuted[i].count, toldPlain[i].count) << i;
            ASSERT_EQ(toldMuted[i].copy.size(), toldPlain[i].copy.size());
            for (size_t j = 0; j < toldMuted[i].copy.size(); ++j) {
                EXPECT_EQ(toldMuted[i].copy[j].left + kHostFrame.left, toldPlain[i].copy[j].left) << i << " " << j;
                EXPECT_EQ(toldMuted[i].copy[j].right + kHostFrame.right, toldPlain[i].copy[j].right) << i << " " << j;
            }
        }
        if (c.listener && c.work) {
            EXPECT_GT(toldPlain.size(), 10u) << "ticks seen";
        }
        EXPECT_EQ(pcmFrames > 0, c.driver && c.work) << "what remains is the PCM output";
    }
}

// A channel masked for some calls, against the same song never masked: the
// same channel state after every call, the host's frames alone while masked,
// and from the call that unmasks it on, exactly the frames of the unmasked
// one; at equal rates and with rate conversion.
TEST(PcmMaskTest, AMaskedChannelUnmaskedLaterContinuesAsIfNeverMasked) {
    struct Case {
        int32_t outputRate;
        int32_t ppzRate;
    };
    for (const Case c : {Case{44100, 44100}, Case{22050, 44100}, Case{48000, 44100}}) {
        SCOPED_TRACE(testing::Message() << c.outputRate << " <- " << c.ppzRate);
        PathRig plain(true, true, true, c.outputRate);
        PathRig masked(true, true, true, c.outputRate);
        for (PathRig* rig : {&plain, &masked}) rig->primary()->setppzrate(c.ppzRate);
        const uint32_t masks[] = {0x01, 0xFF, 0x01, 0x00, 0xFE, 0x01, 0x00, 0x00};
        const int32_t pulls[] = {100, 57, 1, 700, 64, 3, 500, 128};
        size_t heard = 0;
        for (size_t call = 0; call < std::size(pulls); ++call) {
            SCOPED_TRACE(call);
            masked.mixing()->setpcmmask(masks[call]);
            const int32_t n = pulls[call];
            std::vector<StereoFrame16> a(static_cast<size_t>(n));
            std::vector<StereoFrame16> b(a);
            plain.primary()->getpcmdata(a.data(), n);
            masked.primary()->getpcmdata(b.data(), n);
            const PcmChannel& p = plain.wrapper->Engine().Channel(0);
            const PcmChannel& m = masked.wrapper->Engine().Channel(0);
            ASSERT_NE(p.playing, 0) << "the note sounds throughout";
            EXPECT_EQ(m.playing, p.playing);
            EXPECT_EQ(m.position, p.position);
            EXPECT_EQ(m.fraction, p.fraction);
            EXPECT_EQ(m.volume, p.volume) << "the driver ticks alike";
            if ((masks[call] & 1) != 0) {
                EXPECT_EQ(b, std::vector<StereoFrame16>(static_cast<size_t>(n), kHostFrame)) << "the host alone";
            } else {
                EXPECT_EQ(b, a);
                heard += static_cast<size_t>(
                    std::count_if(a.begin(), a.end(), [](const StereoFrame16& f) { return !(f == kHostFrame); }));
            }
        }
        EXPECT_GT(heard, 500u) << "the unmasked calls carry PCM output";
    }
}

// A mask set while a buffer renders (here from the listener, on the audio
// thread) applies from the next getpcmdata call on: one buffer is mixed
// under one mask.
TEST(PcmMaskTest, AChangeTakesEffectAtTheNextBuffer) {
    struct MaskingListener final : TickListener {
        int32_t WINFMP_STDCALL QueryInterface(const Guid*, void**) override { return kResultNoInterface; }
        uint32_t WINFMP_STDCALL AddRef() override { return 2; }
        uint32_t WINFMP_STDCALL Release() override { return 1; }
        int32_t WINFMP_STDCALL onrendered(int32_t, StereoFrame16*, int32_t) override {
            control->setpcmmask(kPcmMaskAll);
            control->sethostmute(1);
            return 0;
        }
        MixingControl* control = nullptr;
    };
    MaskingListener setter;
    PathRig plain(false, true, true);
    PathRig rig(false, true, true);
    setter.control = rig.mixing();
    rig.extension()->setticklistener(&setter, nullptr);
    std::vector<StereoFrame16> a(200);
    std::vector<StereoFrame16> b(200);
    plain.primary()->getpcmdata(a.data(), 200);
    rig.primary()->getpcmdata(b.data(), 200);
    EXPECT_EQ(b, a) << "the whole buffer as it began";
    EXPECT_EQ(rig.mixing()->getpcmmask(), kPcmMaskAll);
    rig.primary()->getpcmdata(b.data(), 200);
    EXPECT_EQ(b, std::vector<StereoFrame16>(200, StereoFrame16{0, 0})) << "the next one under the new settings";
}

// ---- Whole songs ----

const std::string kSongs = WINFMP_SONGS_DIR;

std::string SongText(const std::string& name) {
    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_TRUE(tools::ReadFileBytes(kSongs + "/" + name + ".txt", bytes, error)) << error;
    return std::string(bytes.begin(), bytes.end());
}

// One render of a song through a fresh wrapper and substitute host, as a
// player makes it, with the mixing settings made before init (they last).
struct Settings {
    uint32_t pcmMask;
    int32_t hostMute;
};

std::vector<StereoFrame16> RenderSong(const std::vector<uint8_t>& image, const std::string& bankDir, int32_t rate,
                                      int32_t frames, Settings settings) {
    WrapperRig rig;
    rig.host->SetLogFrameCalls(false);
    rig.mixing()->setpcmmask(settings.pcmMask);
    rig.mixing()->sethostmute(settings.hostMute);
    EXPECT_TRUE(rig.primary()->init(0));
    rig.primary()->setpcmrate(rate);
    rig.primary()->setpcmdir(reinterpret_cast<HostValue>(bankDir.c_str()));
    EXPECT_EQ(rig.primary()->load2(image.data(), static_cast<int32_t>(image.size())), 0);
    EXPECT_NE(rig.wrapper->SelectedDriver(), nullptr);
    rig.primary()->start();
    std::vector<StereoFrame16> out(static_cast<size_t>(frames));
    for (int32_t at = 0; at < frames;) {
        const int32_t n = std::min(frames - at, 3001);  // buffers that end anywhere in a tick
        rig.primary()->getpcmdata(out.data() + at, n);
        at += n;
    }
    return out;
}

bool Extreme(int32_t v) { return v == 32767 || v == -32768; }

struct StemCheck {
    size_t samples = 0;        // left and right values compared
    size_t saturated = 0;      // where the mix or a part sits at the 16-bit limits
    size_t differing = 0;      // where the parts do not add up to the mix
    size_t unexplained = 0;    // differing where nothing saturates
    size_t soundingStems = 0;  // PCM stems with any sound
};

// The host alone (every PCM channel masked) and each PCM channel alone (the
// host muted, the other channels masked), against the mix.
StemCheck CheckStems(const std::vector<uint8_t>& image, const std::string& bankDir, int32_t rate, int32_t frames,
                     const std::vector<int32_t>& channels) {
    const auto mix = RenderSong(image, bankDir, rate, frames, {kPcmMaskNone, 0});
    std::vector<std::vector<StereoFrame16>> parts;
    parts.push_back(RenderSong(image, bankDir, rate, frames, {kPcmMaskAll, 0}));
    StemCheck check;
    for (const int32_t n : channels) {
        parts.push_back(RenderSong(image, bankDir, rate, frames, {kPcmMaskAll & ~(1u << n), 1}));
        const bool sounds = std::any_of(parts.back().begin(), parts.back().end(),
                                        [](const StereoFrame16& f) { return f.left != 0 || f.right != 0; });
        check.soundingStems += sounds ? 1 : 0;
    }
    for (size_t j = 0; j < mix.size(); ++j) {
        for (const bool left : {true, false}) {
            const auto value = [&](const std::vector<StereoFrame16>& v) -> int32_t {
                return left ? v[j].left : v[j].right;
            };
            int64_t sum = 0;
            bool saturated = Extreme(value(mix));
            for (const auto& part : parts) {
                sum += value(part);
                saturated = saturated || Extreme(value(part));
            }
            ++check.samples;
            check.saturated += saturated ? 1 : 0;
            if (sum != value(mix)) {
                ++check.differing;
                check.unexplained += saturated ? 0 : 1;
            }
        }
    }
    return check;
}

class SongStemsTest : public testing::Test {
protected:
    void SetUp() override {
        bankDir = tree.Directory("pcm");
        tree.Put(bankDir, "DEMO.PZI", tools::DemoPzi());
        tree.Put(bankDir, "DEMO.PVI", tools::DemoPvi());
    }
    BankTree tree;
    std::string bankDir;
};

TEST_F(SongStemsTest, TheDemoSongsPartsAddUpToTheMix) {
    struct Case {
        const char* song;
        int32_t rate;
        double seconds;  // past the intro, where every part has come in
        std::vector<int32_t> channels;
    };
    const Case cases[] = {
        {"tarq-demo", 44100, 6.0, {0, 1, 2, 3, 4, 5, 6}},
        {"lines-demo", 48000, 5.0, {0, 1, 2}},  // with rate conversion
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.song);
        const auto image = ImageOf(SongText(c.song));
        const StemCheck check =
            CheckStems(image, bankDir, c.rate, static_cast<int32_t>(c.seconds * c.rate), c.channels);
        EXPECT_EQ(check.unexplained, 0u) << check.differing << " differing of " << check.samples;
        EXPECT_EQ(check.differing, 0u) << "the demos do not saturate";
        EXPECT_EQ(check.soundingStems, c.channels.size()) << "every channel has sounded";
    }
}

// Five loud PCM parts over a loud host: the mix saturates at a few percent
// of its samples (about 4 %), and exactly there the parts no longer add up
// to it.
TEST_F(SongStemsTest, InASaturatingSongOnlyTheSaturatedSamplesDiffer) {
    const std::string text =
        "#ppz DEMO.PZI\n#driver tarq\n#tempo 96\n"
        "O @2 v12 p5 %loop 4026,15616 o4 l2 L c g\n"
        "P @0 v13 p5 o4 l8 L c r c r\n"
        "Q @2 v12 p5 %loop 4026,15616 o4 l2 L e b\n"
        "D %route 255 @1 v12 p5 o2 l4 L c c g g\n"
        "E %route 255 @2 v11 p9 %loop 4026,15616 o3 l1 L c\n"
        "A v13 o3 l4 L c e g > c <\n"
        "B v12 o2 l2 L c g\n";
    const auto image = ImageOf(text);
    const StemCheck check = CheckStems(image, bankDir, 22050, 22050 * 3, {0, 1, 2, 3, 4});
    EXPECT_EQ(check.unexplained, 0u) << "every differing sample is a saturated one";
    EXPECT_GT(check.differing, check.samples / 50) << "the song really saturates";
    EXPECT_LT(check.saturated, check.samples) << "and not everywhere";
    EXPECT_EQ(check.soundingStems, 5u);
}

}  // namespace
}  // namespace winfmp::test
