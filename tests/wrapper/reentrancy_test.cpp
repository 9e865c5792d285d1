// Callbacks that call the object back from within onrendered, on the same
// thread: a listener that replaces itself, one that lets go of the last
// reference to the wrapper, one that renders. Each listener is a heap object
// that deletes itself at a count of 0, so that AddressSanitizer sees any use
// after that.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "wrapper/wrapper_rig.h"

namespace winfmp::test {
namespace {

class SelfDeletingListener final : public TickListener {
public:
    explicit SelfDeletingListener(std::function<void(SelfDeletingListener&, int32_t flag)> action,
                                  int32_t* alive)
        : action_(std::move(action)), alive_(alive) {
        ++*alive_;
    }
    int32_t WINFMP_STDCALL QueryInterface(const Guid*, void**) override { return kResultNoInterface; }
    uint32_t WINFMP_STDCALL AddRef() override { return static_cast<uint32_t>(++refCount_); }
    uint32_t WINFMP_STDCALL Release() override {
        const int32_t count = --refCount_;
        if (count == 0) delete this;
        return static_cast<uint32_t>(count);
    }
    int32_t WINFMP_STDCALL onrendered(int32_t flag, StereoFrame16*, int32_t) override {
        if (action_) action_(*this, flag);
        // Touches the object after the action: a use after free if the
        // action's callee destroyed it.
        ++calls;
        return 0;
    }
    int32_t calls = 0;

private:
    ~SelfDeletingListener() { --*alive_; }
    std::function<void(SelfDeletingListener&, int32_t)> action_;
    int32_t* alive_;
    int32_t refCount_ = 1;
};

TEST(ReentrancyTest, AListenerReplacingItselfLivesUntilItsCallReturns) {
    WrapperRig rig;
    int32_t alive = 0;
    auto* second = new SelfDeletingListener(nullptr, &alive);
    auto* first = new SelfDeletingListener(
        [&](SelfDeletingListener&, int32_t) {
            // The wrapper's reference was the only one: this releases it.
            rig.extension()->setticklistener(second, nullptr);
        },
        &alive);
    ASSERT_EQ(rig.extension()->setticklistener(first, nullptr), kResultNotImplemented);
    first->Release();  // the wrapper holds the only reference now
    std::vector<StereoFrame16> frames(4);
    rig.primary()->getpcmdata(frames.data(), 4);
    EXPECT_EQ(alive, 1) << "the first listener is gone once its call returned";
    second->Release();  // the wrapper holds the second one alone
    rig.primary()->getpcmdata(frames.data(), 4);
    EXPECT_EQ(alive, 1);
}

TEST(ReentrancyTest, ALastReleaseFromWithinOnrenderedEndsTheObjectAfterTheCall) {
    auto* host = new SubstituteHost();
    auto* wrapper = new WrappedDriver(host);
    host->Release();  // the wrapper holds the host now
    int32_t alive = 0;
    bool released = false;
    auto* listener = new SelfDeletingListener(
        [&](SelfDeletingListener&, int32_t) {
            if (!released) {
                released = true;
                wrapper->Release();  // the last reference to the wrapper
            }
        },
        &alive);
    wrapper->setticklistener(listener, nullptr);
    listener->Release();
    host->SetTickFrames({1, 2});
    std::vector<StereoFrame16> frames(4);
    wrapper->getpcmdata(frames.data(), 4);
    EXPECT_EQ(alive, 0) << "the wrapper, and with it the listener's reference, went at the end of the call";
}

TEST(ReentrancyTest, ANestedRenderMovesTheCounterTheOuterCallComparesWith) {
    WrapperRig rig;
    int32_t alive = 0;
    int32_t nested = 0;
    std::vector<StereoFrame16> inner(3);
    auto* listener = new SelfDeletingListener(
        [&](SelfDeletingListener&, int32_t flag) {
            if (flag == 1 && nested++ == 0) rig.primary()->getpcmdata(inner.data(), 3);
        },
        &alive);
    rig.extension()->setticklistener(listener, nullptr);
    listener->Release();
    rig.primary()->start();
    // The outer call's first frame ticks; the nested call's first frame
    // ticks again. The outer call's next frame must not count as a tick: the
    // counter has not moved since the nested call last looked.
    rig.host->SetTickFrames({0, 1});
    rig.host->ClearCalls();
    std::vector<StereoFrame16> frames(3);
    rig.primary()->getpcmdata(frames.data(), 3);
    EXPECT_EQ(rig.wrapper->LastTick(), 2);
    EXPECT_EQ(nested, 2) << "one tick in the outer call's first frame, one in the nested call's";
    EXPECT_EQ(alive, 1);
}

}  // namespace
}  // namespace winfmp::test
