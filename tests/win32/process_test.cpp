// WinFMP.dll in processes of their own (load_probe.exe): the end of a process
// with the DLL loaded, and where the host library may come from.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "boundary_harness.h"

namespace winfmp::test {
namespace {

const char kProbe[] = "test-programs\\load_probe.exe";
const char kLeaving[] = "probe: leaving main";

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A process that ends with WinFMP.dll loaded calls nothing in the host at its
// end (the host and other libraries may be gone by then); one that frees the
// DLL first has the process-wide objects released into the host and the
// host unloaded, as at any FreeLibrary. Both exit cleanly.
TEST(ProcessEndTest, NoHostCallAtTheEndOfTheProcess) {
    struct Case {
        const char* mode;
        bool releasedBeforeLeaving;
    };
    for (const Case& c : {Case{"free", true}, Case{"exit", false}}) {
        SCOPED_TRACE(c.mode);
        ScenarioDir dir;
        ASSERT_TRUE(dir.Copy("WinFMP.dll", "WinFMP.dll"));
        ASSERT_TRUE(dir.Copy("WinFMP_Org.dll", "WinFMP_Org.dll"));
        ASSERT_TRUE(dir.Copy(kProbe, "load_probe.exe"));
        const std::string calls = dir.Write("calls.txt", {});
        const Outcome o = RunProgram(dir.File("load_probe.exe"), {c.mode, dir.File("WinFMP.dll")},
                                     {{"WINFMP_ORG_CALL_FILE", calls}}, dir);
        EXPECT_EQ(o.exitCode, 0u) << o.err;
        EXPECT_EQ(o.err, "");

        const std::vector<std::string> lines = Lines(ReadText(calls));
        const auto leaving = std::find(lines.begin(), lines.end(), kLeaving);
        ASSERT_NE(leaving, lines.end()) << ReadText(calls);
        const std::vector<std::string> before(lines.begin(), leaving);
        const std::vector<std::string> after(leaving + 1, lines.end());
        // Attach made object 1; the probe's calls reached it.
        EXPECT_TRUE(Contains(before, "fmp_getinterfaceversion"));
        EXPECT_TRUE(Contains(before, "object 1 init 00000000"));
        EXPECT_TRUE(Contains(before, "object 1 getworks"));
        EXPECT_EQ(Contains(before, "object 1 Release"), c.releasedBeforeLeaving) << ReadText(calls);
        EXPECT_TRUE(after.empty()) << "calls at the end of the process:\n" << ReadText(calls);
    }
}

// Beside WinFMP.dll first; then only the program's directory and the system
// directory. A WinFMP_Org.dll in the current directory (a song's folder, say)
// or on PATH is never loaded.
TEST(HostSearchTest, ProgramDirectoryYesCurrentDirectoryNo) {
    enum Where { Beside = 1, Program = 2, Current = 4 };
    struct Case {
        const char* name;
        int where;
        int ours;  // where a copy of WinFMP.dll lies instead of the host
        const char* boundIn;  // "lib", "app" or none: not loaded
    };
    const Case cases[] = {
        {"current directory only", Current, 0, nullptr},
        {"program directory only", Program, 0, "app"},
        {"program and current directory", Program | Current, 0, "app"},
        {"beside, program and current directory", Beside | Program | Current, 0, "lib"},
        {"a copy of this library in the program directory", Program | Current, Program, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScenarioDir dir;
        const std::string lib = dir.Subdirectory("lib");
        const std::string app = dir.Subdirectory("app");
        const std::string current = dir.Subdirectory("current");
        ASSERT_TRUE(dir.Copy("WinFMP.dll", "lib\\WinFMP.dll"));
        ASSERT_TRUE(dir.Copy(kProbe, "app\\load_probe.exe"));
        const std::pair<int, const char*> places[] = {{Beside, "lib"}, {Program, "app"}, {Current, "current"}};
        for (const auto& [bit, sub] : places) {
            if ((c.where & bit) == 0) continue;
            const char* from = (c.ours & bit) != 0 ? "WinFMP.dll" : "WinFMP_Org.dll";
            ASSERT_TRUE(dir.Copy(from, std::string(sub) + "\\WinFMP_Org.dll"));
        }
        // Headless: a message box returns at once.
        const Outcome o =
            RunProgram(dir.File("app\\load_probe.exe"), {"bound", dir.File("lib\\WinFMP.dll")}, {}, dir, current);
        if (c.boundIn == nullptr) {
            EXPECT_EQ(o.exitCode, 2u);
            EXPECT_EQ(o.out, "not loaded\n");
        } else {
            EXPECT_EQ(o.exitCode, 0u) << o.err;
            EXPECT_EQ(o.out, "loaded " + dir.File(std::string(c.boundIn) + "\\WinFMP_Org.dll") + "\n");
        }
    }
}

}  // namespace
}  // namespace winfmp::test
