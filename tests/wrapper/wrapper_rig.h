// Shared set-up of the wrapper tests: a substitute host and a WrappedDriver
// around it, songs that carry the markers of each extension driver, PCM bank
// files in directories named in the host's work area, and a TickListener that
// records what it is told.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "extension/host_work.h"
#include "fixtures/pcm_bank_files.h"
#include "fixtures/temp_file.h"
#include "substitute_host/substitute_host.h"
#include "wrapper/wrapped_driver.h"

namespace winfmp::test {

using substitute::HostCall;
using substitute::HostOp;
using substitute::SubstituteHost;

// Songs for SelectExtension: the first 16-bit word is 0x10, so the text
// region starts at offset 20, where both drivers look for their markers.
enum class SongKind { Tarq, LineMarkers, Both, Neither };
std::vector<uint8_t> MakeSong(SongKind kind);
const char* SongKindName(SongKind kind);

// A directory tree of its own under the tests' temporary directory, removed
// with the object. Bank files are written where the wrapper forms their path:
// directory, a backslash, name ("%s\%s"). On Windows that is a file inside
// the directory; natively the backslash is part of the file's name and the
// file lies beside the directory. Either way the same string opens it.
class BankTree {
public:
    BankTree();
    ~BankTree();
    BankTree(const BankTree&) = delete;
    BankTree& operator=(const BankTree&) = delete;

    const std::string& base() const { return base_; }
    // A directory path (created) under the base.
    std::string Directory(const std::string& name) const;
    // Writes bytes at directory + "\" + name; the path written.
    std::string Put(const std::string& directory, const std::string& name,
                    const std::vector<uint8_t>& bytes) const;

private:
    std::string base_;
};

// Writes entry i of the host work area's PCM directory list: the path's
// bytes, NUL-padded to 260 bytes (a path of 260 bytes leaves no NUL).
void WriteDirectory(uint8_t* work, int32_t i, const std::string& path);
void ClearDirectories(uint8_t* work);

// A PZI bank whose sample 0 holds the given bytes; tag tells banks apart.
std::vector<uint8_t> BankWithSample(const std::vector<uint8_t>& sample, uint8_t tag = 0);
// A sample of n bytes rising through 1..254 and back, so that neighbouring
// engine frames differ.
std::vector<uint8_t> RampSample(size_t n);

// A host and a wrapper around it. The rig holds the host's creation
// reference and the wrapper's; both are dropped at the end.
struct WrapperRig {
    WrapperRig();
    ~WrapperRig();
    WrapperRig(const WrapperRig&) = delete;
    WrapperRig& operator=(const WrapperRig&) = delete;

    HostDriver* primary() { return wrapper->PrimaryInterface(); }
    ExtensionInfo* extension() { return wrapper->ExtensionInterface(); }
    MixingControl* mixing() { return wrapper->MixingInterface(); }
    uint8_t* work() { return host->WorkArea(); }
    // The calls the host saw of one operation.
    std::vector<HostCall> CallsOf(HostOp op) const;

    // Loads a song through load2 with no PPZ name: a complete load that only
    // selects a driver.
    int32_t LoadSong(SongKind kind);
    // Writes a bank whose sample 0 holds sample into a directory of tree,
    // lists that directory as the host's first PCM directory and lets the
    // song name the bank. Gives the bank file's path.
    std::string ServeBank(BankTree& tree, const std::string& name, const std::vector<uint8_t>& sample);

    SubstituteHost* host;
    WrappedDriver* wrapper;
};

// A listener that records every onrendered call and copies the frames it is
// shown. Counted like a COM object; destroyed flag set when the count hits 0
// (the object itself is owned by the test and outlives that).
class RecordingListener final : public TickListener {
public:
    struct Call {
        int32_t flag;
        const StereoFrame16* frames;
        int32_t count;
        std::vector<StereoFrame16> copy;
    };

    int32_t WINFMP_STDCALL QueryInterface(const Guid*, void**) override { return kResultNoInterface; }
    uint32_t WINFMP_STDCALL AddRef() override { return static_cast<uint32_t>(++refCount); }
    uint32_t WINFMP_STDCALL Release() override {
        const int32_t count = --refCount;
        if (count == 0) destroyed = true;
        return static_cast<uint32_t>(count);
    }
    int32_t WINFMP_STDCALL onrendered(int32_t flag, StereoFrame16* frames, int32_t count) override {
        Call call{flag, frames, count, {}};
        if (frames != nullptr && count > 0) call.copy.assign(frames, frames + count);
        calls.push_back(std::move(call));
        return 12345;  // ignored by the wrapper
    }

    std::atomic<int32_t> refCount{1};
    std::atomic<bool> destroyed{false};
    std::vector<Call> calls;
};

// A listener safe to call from any thread: it only counts.
class CountingListener final : public TickListener {
public:
    int32_t WINFMP_STDCALL QueryInterface(const Guid*, void**) override { return kResultNoInterface; }
    uint32_t WINFMP_STDCALL AddRef() override { return static_cast<uint32_t>(++refCount); }
    uint32_t WINFMP_STDCALL Release() override { return static_cast<uint32_t>(--refCount); }
    int32_t WINFMP_STDCALL onrendered(int32_t flag, StereoFrame16*, int32_t count) override {
        if (flag != 0) ticks.fetch_add(1, std::memory_order_relaxed);
        frames.fetch_add(count, std::memory_order_relaxed);
        return 0;
    }
    std::atomic<int32_t> refCount{1};
    std::atomic<int64_t> ticks{0};
    std::atomic<int64_t> frames{0};
};

}  // namespace winfmp::test

namespace winfmp {
// Frames compare and print by value (found by argument-dependent lookup).
inline bool operator==(const StereoFrame16& a, const StereoFrame16& b) {
    return a.left == b.left && a.right == b.right;
}
inline std::ostream& operator<<(std::ostream& os, const StereoFrame16& f) {
    return os << "{" << f.left << ", " << f.right << "}";
}
}  // namespace winfmp
