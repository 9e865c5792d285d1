// The user programs' files: outputs written whole beside their destination,
// committed one by one or together, and the refusal of an output that is one
// of the inputs.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/files.h"
#include "common/program.h"
#include "pcmbank_test_util.h"

namespace winfmp::test {
namespace {

namespace fs = std::filesystem;
using tools::OutputFile;

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

std::string Read(const std::string& path) {
    std::vector<uint8_t> bytes;
    std::string error;
    if (!tools::ReadFileBytes(path, bytes, error)) return "(" + error + ")";
    return std::string(bytes.begin(), bytes.end());
}

void Write(const std::string& path, const std::string& text) {
    std::string error;
    ASSERT_TRUE(tools::WriteFileAtomically(path, Bytes(text), error)) << error;
}

bool OpenWith(OutputFile& f, const std::string& path, const std::string& text) {
    std::string error;
    return f.Open(path, error) && f.Write(text.data(), text.size());
}

// A file of the user's named as a temporary file once was is neither
// truncated nor removed, and two outputs to one place never share a name.
TEST(OutputFileTest, TemporaryNamesAreTheirOwn) {
    const std::string path = OutputPath("song.wav");
    Write(path + ".partial", "the user's");
    OutputFile a;
    OutputFile b;
    ASSERT_TRUE(OpenWith(a, path, "first"));
    ASSERT_TRUE(OpenWith(b, path, "second"));
    EXPECT_NE(a.TemporaryPath(), b.TemporaryPath());
    EXPECT_NE(a.TemporaryPath(), path + ".partial");
    EXPECT_EQ(a.TemporaryPath().rfind(path + ".~", 0), 0u) << a.TemporaryPath();
    std::string error;
    ASSERT_TRUE(a.Commit(error)) << error;
    b.Discard();
    EXPECT_EQ(Read(path), "first");
    EXPECT_EQ(Read(path + ".partial"), "the user's");
    EXPECT_EQ(DirectoryListing(path).size(), 2u);
}

// Header rewrites past 2 GiB: the position is 64 bits wide on every build.
TEST(OutputFileTest, RewritesBeyondTwoGigabytes) {
    const std::string path = OutputPath("large.bin");
    OutputFile f;
    ASSERT_TRUE(OpenWith(f, path, "head"));
    const uint64_t beyond = (uint64_t{3} << 30) + 5;  // 3 GiB: beyond any 32-bit signed offset
    // The file is sparse: only the last bytes are written.
    ASSERT_TRUE(f.WriteAt(beyond, "tail", 4));
    ASSERT_TRUE(f.WriteAt(0, "HEAD", 4));
    ASSERT_TRUE(f.Write("!", 1));
    std::string error;
    ASSERT_TRUE(f.Commit(error)) << error;
    EXPECT_EQ(fs::file_size(path), beyond + 5);
    fs::remove(path);
}

// Two outputs committed together: both replace what was there.
TEST(CommitAllTest, ReplacesEveryDestination) {
    const std::string wav = OutputPath("out.wav");
    const std::string trace = fs::path(wav).replace_filename("out.txt").string();
    Write(wav, "old wav");
    OutputFile a;
    OutputFile b;
    ASSERT_TRUE(OpenWith(a, wav, "new wav"));
    ASSERT_TRUE(OpenWith(b, trace, "new trace"));
    std::string error;
    ASSERT_TRUE(tools::CommitAll({&a, &b}, error)) << error;
    EXPECT_EQ(Read(wav), "new wav");
    EXPECT_EQ(Read(trace), "new trace");
    EXPECT_EQ(DirectoryListing(wav).size(), 2u);
}

// The second output fails at its commit: the first destination is as it was
// (the old file back, or no file where there was none), nothing else is left.
TEST(CommitAllTest, ASecondFailureRestoresTheFirst) {
    for (const bool firstExisted : {true, false}) {
        SCOPED_TRACE(firstExisted ? "first destination existed" : "first destination is new");
        const std::string wav = OutputPath("out.wav");
        const fs::path other = fs::path(wav).parent_path() / "other";
        fs::create_directories(other);
        const std::string trace = (other / "out.txt").string();
        if (firstExisted) Write(wav, "old wav");
        Write(trace, "old trace");
        OutputFile a;
        OutputFile b;
        ASSERT_TRUE(OpenWith(a, wav, "new wav"));
        ASSERT_TRUE(OpenWith(b, trace, "new trace"));
#ifdef _WIN32
        // The trace is held open by another program, without sharing.
        HANDLE held = CreateFileA(trace.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
#else
        // The trace's directory vanishes with the temporary file in it.
        fs::remove_all(other);
#endif
        std::string error;
        EXPECT_FALSE(tools::CommitAll({&a, &b}, error));
        EXPECT_NE(error.find(trace), std::string::npos) << error;
#ifdef _WIN32
        // The reason is the system's, from the failed call.
        EXPECT_NE(error.find("error 32"), std::string::npos) << error;
        CloseHandle(held);
        EXPECT_EQ(Read(trace), "old trace");
        EXPECT_EQ(fs::directory_iterator(other)->path().filename().string(), "out.txt");
#endif
        if (firstExisted) {
            EXPECT_EQ(Read(wav), "old wav");
        } else {
            EXPECT_FALSE(fs::exists(wav));
        }
        std::vector<std::string> left = DirectoryListing(wav);
        std::erase(left, "other");
        EXPECT_EQ(left, firstExisted ? std::vector<std::string>{"out.wav"} : std::vector<std::string>{});
    }
}

// An output is refused when it is one of the inputs under any name.
TEST(OutputIsNoInputTest, FindsTheSameFileUnderAnotherName) {
    const std::string input = OutputPath("input.wav");
    Write(input, "samples");
    const fs::path dir = fs::path(input).parent_path();
    fs::create_directories(dir / "sub");
    const std::string other = (dir / "other.wav").string();
    Write(other, "other");
    const std::string third = (dir / "third.wav").string();
    Write(third, "third");
    std::vector<std::string> linked;
    const std::string hard = (dir / "hard.wav").string();
    std::error_code ec;
    fs::create_hard_link(input, hard, ec);
    if (!ec) linked.push_back(hard);
#ifndef _WIN32
    const std::string soft = (dir / "soft.wav").string();
    fs::create_symlink(input, soft);
    linked.push_back(soft);
#else
    // Names differ only in case on Windows's file systems.
    linked.push_back((dir / "INPUT.WAV").string());
#endif
    struct Case { std::string output; bool refused; };
    std::vector<Case> cases = {
        {input, true},
        {(dir / "." / "input.wav").string(), true},
        {(dir / "sub" / ".." / "input.wav").string(), true},
        {other, false},
        {(dir / "new.wav").string(), false},
        {"-", false},
    };
    for (const std::string& l : linked) cases.push_back({l, true});
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(!tools::CheckOutputIsNoInput(c.output, {third, input}, error), c.refused) << c.output;
        if (c.refused) {
            EXPECT_NE(error.find("would be written over"), std::string::npos) << error;
        }
    }
}

// The single steps that an installer orders itself: a read held to a size
// and told apart from a missing file, an exclusive create, and a rename that
// never replaces. Each failure leaves what was there as it was.
TEST(SingleFileStepsTest, NeverReplaceAndTellAMissingFileFromAFailedRead) {
    const std::string dir = fs::path(OutputPath("x")).parent_path().string();
    const std::string kept = tools::JoinPath(dir, "kept.dll");
    const std::string other = tools::JoinPath(dir, "other.dll");
    Write(kept, "0123456789");
    Write(other, "other");
    struct Case {
        const char* what;
        std::function<bool()> step;
        bool succeeds;
        bool absent;  // when it fails: for want of the file
    } const cases[] = {
        {"read within the size", [&] { std::vector<uint8_t> b; return tools::ReadProgramFile(kept, b, 10) && b.size() == 10; },
         true, false},
        {"read over the size", [&] { std::vector<uint8_t> b; return tools::ReadProgramFile(kept, b, 9) || !b.empty(); },
         false, false},
        {"read a missing file", [&] { std::vector<uint8_t> b; return tools::ReadProgramFile(kept + ".no", b); },
         false, true},
        {"read in a missing folder",
         [&] { std::vector<uint8_t> b; return tools::ReadProgramFile(tools::JoinPath(dir + "-no", "a.dll"), b); },
         false, true},
        {"read a folder", [&] { std::vector<uint8_t> b; return tools::ReadProgramFile(dir, b); }, false, false},
        {"create over a file", [&] { return tools::WriteNewProgramFile(kept, {1, 2, 3}); }, false, false},
        {"rename over a file", [&] { return tools::RenameNew(other, kept); }, false, false},
        {"rename a missing file", [&] { return tools::RenameNew(kept + ".no", kept + ".new"); }, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.step(), c.succeeds);
        if (!c.succeeds) {
            EXPECT_EQ(tools::SystemErrorIsAbsent(), c.absent) << tools::SystemErrorText();
            EXPECT_FALSE(tools::SystemErrorText().empty());
        }
        EXPECT_EQ(Read(kept), "0123456789");
        EXPECT_EQ(Read(other), "other");
    }
    const std::string fresh = tools::JoinPath(dir, "fresh.dll");
    ASSERT_TRUE(tools::WriteNewProgramFile(fresh, Bytes("written whole"))) << tools::SystemErrorText();
    ASSERT_TRUE(tools::RenameNew(fresh, fresh + ".moved")) << tools::SystemErrorText();
    EXPECT_EQ(Read(fresh + ".moved"), "written whole");
    EXPECT_FALSE(fs::exists(fresh));
}

}  // namespace
}  // namespace winfmp::test
