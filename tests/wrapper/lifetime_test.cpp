// Object lifetimes at the edges of the interfaces: a listener that holds the
// only reference to the wrapper and is replaced through a borrowed pointer,
// and what a failed QueryInterface leaves in the caller's destination. Heap
// objects that delete themselves, so that AddressSanitizer sees any use after
// the last release.
#include <gtest/gtest.h>

#include <cstdint>

#include "wrapper/wrapper_rig.h"

namespace winfmp::test {
namespace {

constexpr int32_t kNoInterface = static_cast<int32_t>(0x80004002u);
constexpr int32_t kPointer = static_cast<int32_t>(0x80004003u);

// Owns one reference to a wrapper and gives it back when its own count
// reaches 0: the wrapper then lives as long as its registered listener does.
class OwningListener final : public TickListener {
public:
    OwningListener(WrappedDriver* owned, int32_t* alive) : owned_(owned), alive_(alive) { ++*alive_; }
    int32_t WINFMP_STDCALL QueryInterface(const Guid*, void** out) override {
        if (out != nullptr) *out = nullptr;
        return kResultNoInterface;
    }
    uint32_t WINFMP_STDCALL AddRef() override { return static_cast<uint32_t>(++refCount_); }
    uint32_t WINFMP_STDCALL Release() override {
        const int32_t count = --refCount_;
        if (count == 0) delete this;
        return static_cast<uint32_t>(count);
    }
    int32_t WINFMP_STDCALL onrendered(int32_t, StereoFrame16*, int32_t) override { return 0; }

private:
    ~OwningListener() {
        --*alive_;
        if (owned_ != nullptr) owned_->Release();
    }
    WrappedDriver* owned_;
    int32_t* alive_;
    int32_t refCount_ = 1;
};

TEST(ListenerLifetimeTest, ReplacingTheListenerThatHoldsTheLastReference) {
    // The old listener's release destroys the wrapper: the call must not
    // touch the object (its lock, its listener field) after that. previous
    // given keeps the old reference with the caller instead; both ways the
    // new listener's reference goes with the wrapper.
    struct Case {
        const char* name;
        bool withPrevious;
    };
    const Case cases[] = {{"old listener released by the call", false},
                          {"old listener handed back through previous", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* host = new SubstituteHost();
        auto* wrapper = new WrappedDriver(host);
        int32_t alive = 0;
        auto* owner = new OwningListener(wrapper, &alive);  // takes the creation reference
        ASSERT_EQ(wrapper->setticklistener(owner, nullptr), kResultNotImplemented);
        owner->Release();  // the wrapper's reference is the owner's only one
        ExtensionInfo* borrowed = wrapper->ExtensionInterface();

        auto* next = new OwningListener(nullptr, &alive);
        TickListener* previous = nullptr;
        EXPECT_EQ(borrowed->setticklistener(next, c.withPrevious ? &previous : nullptr),
                  kResultNotImplemented);
        if (c.withPrevious) {
            ASSERT_EQ(previous, owner);
            EXPECT_EQ(alive, 2) << "the caller holds the old listener now";
            EXPECT_EQ(host->RefCount(), 2) << "and through it the wrapper";
            previous->Release();
        }
        EXPECT_EQ(alive, 1) << "the owner, and with it the wrapper, is gone";
        EXPECT_EQ(host->RefCount(), 1) << "the wrapper released its host once";
        next->Release();
        EXPECT_EQ(alive, 0) << "the wrapper released the new listener at its end";
        host->Release();
    }
}

TEST(QueryInterfaceFailureTest, EveryFailureWritesNull) {
    // Callers release what a query wrote without looking at the code: a
    // failed query must leave null there, never a stale pointer.
    constexpr Guid kOtherId{0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
    struct Case {
        const char* name;
        const Guid* iid;
        bool throughExtension;
        int32_t result;
    };
    const Case cases[] = {
        {"IUnknown", &kUnknownId, false, kNoInterface},
        {"unknown id", &kOtherId, false, kNoInterface},
        {"host class id via ExtensionInfo", &kHostDriverClassId, true, kNoInterface},
        {"no identifier", nullptr, false, kPointer},
        {"no identifier via ExtensionInfo", nullptr, true, kPointer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WrapperRig rig;
        void* out = &rig;  // stale: must be overwritten
        const int32_t got = c.throughExtension ? rig.extension()->QueryInterface(c.iid, &out)
                                               : rig.primary()->QueryInterface(c.iid, &out);
        EXPECT_EQ(got, c.result);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(rig.wrapper->RefCount(), 1);
    }
    WrapperRig rig;
    EXPECT_EQ(rig.primary()->QueryInterface(&kHostDriverId, nullptr), kPointer)
        << "no destination: nothing to write, nothing counted";
    EXPECT_EQ(rig.extension()->QueryInterface(&kExtensionInfoId, nullptr), kPointer);
    EXPECT_EQ(rig.wrapper->RefCount(), 1);
}

}  // namespace
}  // namespace winfmp::test
