/*
 * Builds the inputs of the wrapper tests and ties the lifetimes of host and wrapper together. Song
 * images go straight into load2 from memory, while sample bytes are packed into a bank, written to
 * a temporary directory and announced through the host's work area and its defined PPZ name. A
 * BankTree must outlive the use of its files, since its destructor deletes them.
 */
#include "wrapper/wrapper_rig.h"

#include <algorithm>
#include <cstring>
#include <random>

#include "common/files.h"

namespace winfmp::test {

namespace layout = host_work_layout;

std::vector<uint8_t> MakeSong(SongKind kind) {
    std::string text;
    switch (kind) {
    case SongKind::Tarq: text = "#title x; using TARQ;"; break;
    case SongKind::LineMarkers: text = "a\r\nb\r\nc\r\nd\r\n"; break;
    case SongKind::Both: text = "; using TARQ\r\nb\r\nc\r\nd\r\n"; break;
    case SongKind::Neither: text = "plain song text"; break;
    }
    // The zero fill leaves a NUL after the text; the longest text, 23 bytes for Both, ends at
    // offset 43 of 64.
    std::vector<uint8_t> song(64, 0);
    song[0] = 0x10;
    std::copy(text.begin(), text.end(), song.begin() + 20);
    return song;
}

const char* SongKindName(SongKind kind) {
    switch (kind) {
    case SongKind::Tarq: return "using TARQ";
    case SongKind::LineMarkers: return "line markers";
    case SongKind::Both: return "both";
    case SongKind::Neither: return "neither";
    }
    return "?";
}

BankTree::BankTree() {
    static std::atomic<int> counter{0};
    std::string name = "banks-";
    // The counter separates trees within one process, the random part those of test processes
    // running side by side.
    name.append(std::to_string(counter++)).append("-").append(std::to_string(std::random_device{}() % 100000));
    const auto base = std::filesystem::path(TempDirectory()) / name;
    std::filesystem::create_directories(base);
    base_ = base.string();
}

BankTree::~BankTree() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(base_, ignored);
}

std::string BankTree::Directory(const std::string& name) const {
    const auto dir = std::filesystem::path(base_) / name;
    std::filesystem::create_directories(dir);
    return dir.string();
}

std::string BankTree::Put(const std::string& directory, const std::string& name,
                          const std::vector<uint8_t>& bytes) const {
    std::string path = directory;
    path.append("\\").append(name);
    std::string error;
    // A failed write marks the test as failed but doesn't stop it; the path is returned either
    // way.
    EXPECT_TRUE(tools::WriteFileAtomically(path, bytes, error)) << error;
    return path;
}

void WriteDirectory(uint8_t* work, int32_t i, const std::string& path) {
    uint8_t* entry = work + layout::pcmDirectoriesOffset + layout::pcmDirectoryLength * i;
    // Clearing first keeps the tail of a longer earlier path from surviving behind a shorter one.
    std::memset(entry, 0, static_cast<size_t>(layout::pcmDirectoryLength));
    std::memcpy(entry, path.data(), std::min(path.size(), static_cast<size_t>(layout::pcmDirectoryLength)));
}

void ClearDirectories(uint8_t* work) {
    std::memset(work + layout::pcmDirectoriesOffset, 0,
                static_cast<size_t>(layout::pcmDirectoryLength) * layout::pcmDirectoryCount);
}

std::vector<uint8_t> BankWithSample(const std::vector<uint8_t>& sample, uint8_t tag) {
    return BuildPzi({sample}, tag);
}

std::vector<uint8_t> RampSample(size_t n) {
    std::vector<uint8_t> s(n);
    for (size_t i = 0; i < n; ++i) {
        const size_t p = i % 508;
        // One period is 508 bytes: p = 0 gives 1, 253 and 254 both give 254, and 507 gives 1
        // again, so 0 and 255 never occur.
        s[i] = static_cast<uint8_t>(p < 254 ? 1 + p : 254 - (p - 254));
    }
    return s;
}

WrapperRig::WrapperRig() : host(new SubstituteHost()), wrapper(new WrappedDriver(host)) {}

WrapperRig::~WrapperRig() {
    // The wrapper goes first, while the rig's own reference keeps the host alive for the count
    // check. A test that releases the wrapper itself must set the pointer to null.
    if (wrapper != nullptr) wrapper->Release();
    EXPECT_EQ(host->RefCount(), 1) << "the wrapper releases its host reference exactly once";
    host->Release();
}

std::vector<HostCall> WrapperRig::CallsOf(HostOp op) const {
    std::vector<HostCall> out;
    for (const HostCall& c : host->Calls()) {
        if (c.op == op) out.push_back(c);
    }
    return out;
}

int32_t WrapperRig::LoadSong(SongKind kind) {
    const std::vector<uint8_t> song = MakeSong(kind);
    return wrapper->load2(song.data(), static_cast<int32_t>(song.size()));
}

std::string WrapperRig::ServeBank(BankTree& tree, const std::string& name,
                                  const std::vector<uint8_t>& sample) {
    const std::string dir = tree.Directory("d");
    const std::string path = tree.Put(dir, name, BankWithSample(sample));
    // Entry 0 is overwritten on each call.
    WriteDirectory(work(), 0, dir);
    host->SetDefinedPpzName(name);
    return path;
}

}  // namespace winfmp::test
