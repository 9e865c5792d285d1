// The built WinFMP.dll as the loader sees it: exactly the host's 57 names in
// its export directory, only Windows system libraries among its imports (the
// static runtime), and the version resource that the version word comes from.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>

#include "boundary_harness.h"

namespace winfmp::test {
namespace {

// A PE image read from its file; RVAs are mapped through the section table.
class PeFile {
public:
    // Leaves valid_ false when the file is missing, shorter than 0x40 bytes, lacks the PE
    // signature or is not PE32, so a test must check valid() before it trusts an empty list of
    // names.
    explicit PeFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (bytes_.size() < 0x40) return;
        const uint32_t pe = U32(0x3C);
        // The 24 bytes are the 4-byte signature and the 20-byte file header, which must both fit
        // before their fields are read.
        if (pe + 24 > bytes_.size() || U32(pe) != 0x00004550) return;  // "PE\0\0"
        const uint32_t sections = U16(pe + 6);
        const uint32_t optionalSize = U16(pe + 20);
        const uint32_t optional = pe + 24;
        if (U16(optional) != 0x10B) return;  // PE32
        // In PE32 the data directories start 96 bytes into the optional header.
        directories_ = optional + 96;
        for (uint32_t s = 0; s < sections; ++s) {
            const uint32_t h = optional + optionalSize + 40 * s;
            // The larger of the virtual and the raw size is kept, so an RVA inside either extent
            // still finds its section.
            sections_.push_back({U32(h + 12), std::max(U32(h + 8), U32(h + 16)), U32(h + 20)});
        }
        valid_ = true;
    }

    bool valid() const { return valid_; }
    // An entry is 8 bytes with its RVA first; index 0 is the export directory and index 1 the
    // import directory.
    uint32_t DirectoryRva(int32_t i) const { return U32(directories_ + 8 * i); }

    // Turns an RVA into a file offset: in a section at RVA 0x1000 with raw data at 0x400, RVA
    // 0x1010 gives 0x410. An RVA outside the sections gives 0, which the callers take as absent.
    uint32_t Offset(uint32_t rva) const {
        for (const Section& s : sections_) {
            if (rva >= s.rva && rva < s.rva + s.size) return rva - s.rva + s.raw;
        }
        return 0;
    }
    // Little-endian reads; one that would run past the end of the file yields 0.
    uint32_t U16(uint32_t at) const { return at + 2 <= bytes_.size() ? bytes_[at] | bytes_[at + 1] << 8 : 0; }
    uint32_t U32(uint32_t at) const { return at + 4 <= bytes_.size() ? U16(at) | U16(at + 2) << 16 : 0; }
    // Stops at the terminating zero or at the end of the file; an RVA that maps to no section
    // gives an empty string.
    std::string StringAt(uint32_t rva) const {
        std::string s;
        for (uint32_t at = Offset(rva); at != 0 && at < bytes_.size() && bytes_[at] != 0; ++at) {
            s.push_back(static_cast<char>(bytes_[at]));
        }
        return s;
    }

    std::vector<std::string> ExportNames() const {
        std::vector<std::string> names;
        const uint32_t dir = Offset(DirectoryRva(0));
        if (dir == 0) return names;
        // Offset 24 holds the number of names, not of functions, so an export by ordinal alone is
        // not listed here. Offset 32 holds the RVA of the table of 4-byte name RVAs.
        const uint32_t count = U32(dir + 24);
        const uint32_t table = Offset(U32(dir + 32));
        for (uint32_t i = 0; i < count && table != 0; ++i) names.push_back(StringAt(U32(table + 4 * i)));
        return names;
    }

    std::vector<std::string> ImportedLibraries() const {
        std::vector<std::string> names;
        uint32_t at = Offset(DirectoryRva(1));
        // Import descriptors are 20 bytes each, with the library name's RVA at offset 12; a zero
        // there ends the list.
        for (; at != 0 && U32(at + 12) != 0; at += 20) names.push_back(StringAt(U32(at + 12)));
        return names;
    }

private:
    struct Section {
        uint32_t rva, size, raw;
    };
    std::vector<uint8_t> bytes_;
    std::vector<Section> sections_;
    uint32_t directories_ = 0;
    bool valid_ = false;
};

std::string Lower(std::string s) {
    // The cast to unsigned char matters because tolower is undefined for negative values other
    // than EOF.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

TEST(ExportTableTest, ExactlyTheHostsFiftySevenNames) {
    const PeFile dll(BuiltFile("WinFMP.dll"));
    ASSERT_TRUE(dll.valid());
    std::vector<std::string> names = dll.ExportNames();
    std::vector<std::string> expected = HostExportNames();
    ASSERT_EQ(expected.size(), 57u);
    std::sort(names.begin(), names.end());
    std::sort(expected.begin(), expected.end());
    // Also catches decorated twins (fmp_init@4) and the same name twice.
    EXPECT_EQ(names, expected);
}

TEST(ExportTableTest, ImportsSystemLibrariesOnly) {
    const PeFile dll(BuiltFile("WinFMP.dll"));
    ASSERT_TRUE(dll.valid());
    const std::set<std::string> allowed = {"kernel32.dll", "msvcrt.dll", "user32.dll", "version.dll"};
    const std::vector<std::string> imports = dll.ImportedLibraries();
    // Without this check an import table that could not be read would pass, since the loop below
    // would have nothing to test.
    EXPECT_FALSE(imports.empty());
    for (const std::string& name : imports) {
        EXPECT_TRUE(allowed.count(Lower(name)) == 1)
            << name << " is not a Windows system library: the runtime must be linked statically";
    }
}

// The exports resolve to code in the loaded module, by their plain names.
TEST(ExportTableTest, EveryNameResolvesInTheLoadedModule) {
    // Unlike the tests above, which parse the file, this one goes through the loader.
    LoadedPair pair;
    ASSERT_TRUE(pair.Load());
    for (const std::string& name : HostExportNames()) {
        EXPECT_NE(pair.Export(name.c_str()), nullptr) << name;
    }
}

TEST(ExportTableTest, VersionResourceIs1108) {
    const std::string path = BuiltFile("WinFMP.dll");
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
    ASSERT_NE(size, 0u);
    std::vector<uint8_t> info(size);
    ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, info.data()));
    // Will point into info, so that buffer has to outlive the checks.
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    char root[] = "\\";
    ASSERT_TRUE(VerQueryValueA(info.data(), root, reinterpret_cast<void**>(&fixed), &length));
    // Each word packs two numbers, the higher in the upper 16 bits: 0x00010001 and 0x00000008
    // together read 1.1.0.8.
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010001u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00000008u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010001u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0x00000008u);
}

}  // namespace
}  // namespace winfmp::test
