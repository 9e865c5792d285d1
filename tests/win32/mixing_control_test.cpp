// MixingControl through the built WinFMP.dll under the Windows loader, on
// driver objects from fmp_CoCreateInstance around the substitute host: its
// identities and counts, its four slots called with the stack checked, and a
// song played by the host whose host-only and PCM-only renders add up to the
// full mix, and whose channel, masked and unmasked again, plays on as if it
// had never been masked.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "boundary_harness.h"
#include "demo/demo_banks.h"
#include "songs/song_rig.h"

namespace winfmp {
// Frames compare by value (found by argument-dependent lookup).
inline bool operator==(const StereoFrame16& a, const StereoFrame16& b) {
    return a.left == b.left && a.right == b.right;
}
}  // namespace winfmp

namespace winfmp::test {
namespace {

// A driver object of its own, with the caller's reference.
HostDriver* Create(const LoadedPair& pair) {
    const Guid clsid = kHostDriverClassId;
    const Guid iid = kHostDriverId;
    void* out = nullptr;
    EXPECT_EQ(static_cast<int32_t>(pair.Call("fmp_CoCreateInstance", {Word(&clsid), 0, 1, Word(&iid), Word(&out)})),
              kResultOk);
    return static_cast<HostDriver*>(out);
}

MixingControl* MixingOf(HostDriver* driver) {
    void* out = nullptr;
    EXPECT_EQ(driver->QueryInterface(&kMixingControlId, &out), kResultOk);
    return static_cast<MixingControl*>(out);
}

// Calls slot `slot` of the object's table with these 32-bit arguments after
// the object pointer, and checks that the callee removed them all.
uint32_t CallSlot(void* object, int32_t slot, std::vector<uint32_t> args) {
    const void* const* table = *static_cast<const void* const* const*>(object);
    args.insert(args.begin(), Word(object));
    int32_t delta = 1;
    const uint32_t result =
        CallStdcallChecked(table[slot], args.data(), static_cast<int32_t>(args.size()), &delta);
    EXPECT_EQ(delta, 0) << "slot " << slot << ": the callee removes exactly its arguments";
    return result;
}

TEST(MixingControlDllTest, IdentitiesCountsAndSlots) {
    LoadedPair pair;
    ASSERT_TRUE(pair.hostLoaded());
    ASSERT_TRUE(pair.Load());
    HostDriver* driver = Create(pair);
    ASSERT_NE(driver, nullptr);
    MixingControl* mixing = MixingOf(driver);
    ASSERT_NE(mixing, nullptr);
    EXPECT_NE(static_cast<void*>(mixing), static_cast<void*>(driver));

    // Each identifier through MixingControl: what it gives, and the count.
    struct Case {
        const char* name;
        Guid iid;
        int32_t result;
        const void* gives;  // none: null written
    };
    void* extension = nullptr;
    ASSERT_EQ(driver->QueryInterface(&kExtensionInfoId, &extension), kResultOk);
    EXPECT_NE(extension, static_cast<void*>(mixing));
    const Case cases[] = {
        {"HostDriver", kHostDriverId, kResultOk, driver},
        {"second primary", kHostDriverId2, kResultOk, driver},
        {"third primary", kHostDriverId3, kResultOk, driver},
        {"ExtensionInfo", kExtensionInfoId, kResultOk, extension},
        {"MixingControl", kMixingControlId, kResultOk, mixing},
        {"IUnknown", kUnknownId, kResultNoInterface, nullptr},
        {"the class", kHostDriverClassId, kResultNoInterface, nullptr},
    };
    EXPECT_EQ(driver->AddRef(), 4u) << "the creation reference and two queries";
    EXPECT_EQ(driver->Release(), 3u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        void* out = &pair;
        EXPECT_EQ(mixing->QueryInterface(&c.iid, &out), c.result);
        EXPECT_EQ(out, c.gives);
        EXPECT_EQ(mixing->AddRef(), c.gives != nullptr ? 5u : 4u) << "a query that answers adds one";
        EXPECT_EQ(mixing->Release(), c.gives != nullptr ? 4u : 3u);
        if (c.gives != nullptr) {
            EXPECT_EQ(mixing->Release(), 3u);
        }
    }
    void* back = nullptr;
    ASSERT_EQ(static_cast<ExtensionInfo*>(extension)->QueryInterface(&kMixingControlId, &back), kResultOk);
    EXPECT_EQ(back, static_cast<void*>(mixing));
    EXPECT_EQ(mixing->Release(), 3u);

    // The four slots after the first three, as a C caller reaches them.
    EXPECT_EQ(CallSlot(mixing, 3, {}), 0u) << "getpcmmask: 0 at first";
    EXPECT_EQ(CallSlot(mixing, 5, {}), 0u) << "gethostmute: 0 at first";
    EXPECT_EQ(CallSlot(mixing, 4, {0x1234u}), 0u) << "setpcmmask";
    EXPECT_EQ(CallSlot(mixing, 3, {}), 0x34u) << "bits above 7 dropped";
    EXPECT_EQ(CallSlot(mixing, 6, {0xFFFFFFFFu}), 0u) << "sethostmute";
    EXPECT_EQ(CallSlot(mixing, 5, {}), 1u);
    EXPECT_EQ(mixing->getpcmmask(), 0x34u);
    EXPECT_EQ(CallSlot(mixing, 2, {}), 2u) << "Release through slot 2";

    // The last references, through each interface in turn.
    EXPECT_EQ(pair.api().subhost_live_objects(), 2) << "the attach object's host and this one's";
    EXPECT_EQ(static_cast<ExtensionInfo*>(extension)->Release(), 1u);
    EXPECT_EQ(mixing->Release(), 0u) << "the last reference, through MixingControl";
    EXPECT_EQ(pair.api().subhost_live_objects(), 1) << "the host object let go with it";
}

// A TARQ song on the substitute host with three PCM parts and the host's own.
const char* const kSong =
    "#ppz DEMO.PZI\n#driver tarq\n#tempo 96\n"
    "O @2 v11 p4 %loop 4026,15616 o4 l4 L c e g e\n"
    "P @0 v12 p6 o5 l8 L c r e r g r e r\n"
    "D %route 255 @1 v12 p5 o2 l4 L c c g g\n"
    "A v10 o3 l2 L c g\n"
    "B v9 o4 l4 L e g\n";

class MixingControlSongTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pair.hostLoaded());
        ASSERT_TRUE(pair.Load());
        pair.api().subhost_set_log_frame_calls(0);
        pcmDir = pair.dir().Subdirectory("pcm");
        pair.dir().Write("pcm\\DEMO.PZI", tools::DemoPzi());
        image = ImageOf(kSong);
        ASSERT_FALSE(image.empty());
    }

    // A fresh object plays the song; masks[i] and mutes[i] hold for the
    // i-th block of kBlock frames.
    static constexpr int32_t kBlock = 4410;
    std::vector<StereoFrame16> Render(const std::vector<uint32_t>& masks, const std::vector<int32_t>& mutes) {
        HostDriver* driver = Create(pair);
        MixingControl* mixing = MixingOf(driver);
        std::vector<StereoFrame16> out(masks.size() * kBlock);
        if (driver == nullptr || mixing == nullptr) return out;
        EXPECT_TRUE(driver->init(0));
        driver->setpcmrate(44100);
        driver->setpcmdir(reinterpret_cast<HostValue>(pcmDir.c_str()));
        EXPECT_EQ(driver->load2(image.data(), static_cast<int32_t>(image.size())), 0);
        driver->start();
        for (size_t i = 0; i < masks.size(); ++i) {
            mixing->setpcmmask(masks[i]);
            mixing->sethostmute(mutes[i]);
            driver->getpcmdata(out.data() + i * kBlock, kBlock);
        }
        mixing->Release();
        EXPECT_EQ(driver->Release(), 0u);
        return out;
    }

    LoadedPair pair;
    std::string pcmDir;
    std::vector<uint8_t> image;
};

bool Extreme(int32_t v) { return v == 32767 || v == -32768; }

TEST_F(MixingControlSongTest, HostOnlyAndPcmOnlyAddUpToTheMix) {
    constexpr size_t kBlocks = 20;  // two seconds
    const auto mix = Render(std::vector<uint32_t>(kBlocks, kPcmMaskNone), std::vector<int32_t>(kBlocks, 0));
    const auto host = Render(std::vector<uint32_t>(kBlocks, kPcmMaskAll), std::vector<int32_t>(kBlocks, 0));
    const auto pcm = Render(std::vector<uint32_t>(kBlocks, kPcmMaskNone), std::vector<int32_t>(kBlocks, 1));
    ASSERT_EQ(mix.size(), kBlocks * kBlock);
    size_t compared = 0;
    size_t hostSounds = 0;
    size_t pcmSounds = 0;
    for (size_t j = 0; j < mix.size(); ++j) {
        const bool saturated = Extreme(mix[j].left) || Extreme(mix[j].right) || Extreme(pcm[j].left) ||
                               Extreme(pcm[j].right);
        if (saturated) continue;
        ++compared;
        ASSERT_EQ(host[j].left + pcm[j].left, mix[j].left) << "frame " << j;
        ASSERT_EQ(host[j].right + pcm[j].right, mix[j].right) << "frame " << j;
        hostSounds += host[j].left != 0 ? 1 : 0;
        pcmSounds += pcm[j].left != 0 ? 1 : 0;
    }
    EXPECT_EQ(compared, mix.size()) << "this song does not saturate";
    EXPECT_GT(hostSounds, mix.size() / 2) << "the host's parts sound";
    EXPECT_GT(pcmSounds, mix.size() / 2) << "the PCM parts sound";
}

TEST_F(MixingControlSongTest, AChannelUnmaskedAgainPlaysOnAsIfNeverMasked) {
    // PCM channel 0 masked for blocks 2 to 5 (the host muted throughout, so
    // that only the PCM parts are compared), then heard again.
    const std::vector<uint32_t> masks = {0, 0, 1, 1, 1, 1, 0, 0, 0, 0};
    const std::vector<int32_t> mutes(masks.size(), 1);
    const auto plain = Render(std::vector<uint32_t>(masks.size(), 0), mutes);
    const auto masked = Render(masks, mutes);
    const auto others = Render(std::vector<uint32_t>(masks.size(), 0x01), mutes);
    for (size_t i = 0; i < masks.size(); ++i) {
        SCOPED_TRACE(i);
        const auto block = [&](const std::vector<StereoFrame16>& v) {
            return std::vector<StereoFrame16>(v.begin() + static_cast<std::ptrdiff_t>(i * kBlock),
                                              v.begin() + static_cast<std::ptrdiff_t>((i + 1) * kBlock));
        };
        EXPECT_TRUE(block(masked) == block(masks[i] != 0 ? others : plain))
            << (masks[i] != 0 ? "channel 0 unheard" : "as if never masked");
    }
    EXPECT_FALSE(plain == others) << "channel 0 sounds in the song";
}

}  // namespace
}  // namespace winfmp::test
