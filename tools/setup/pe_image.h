// Reading a Windows PE image from its bytes, without loading or running it:
// the names in its export table and the bytes of a named RCDATA resource.
// winfmp-setup tells this library from a host by these alone, so a file that
// is not what its name says never gets to run any of its code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace winfmp::setup {

class PeImage {
public:
    // False, with a short reason, when bytes are not a PE image whose headers
    // and section table lie within them.
    bool Parse(const uint8_t* data, size_t size, std::string& error);

    bool IsDll() const { return dll_; }
    // The exported names (empty without an export table); false when the
    // table is there but does not lie within the image.
    bool ExportNames(std::vector<std::string>& names) const;
    // The first language's bytes of the RCDATA resource of this name (names
    // are compared as the resource compiler stores them, upper case).
    std::optional<std::vector<uint8_t>> NamedRcData(const std::string& name) const;

private:
    struct Section {
        uint32_t virtualAddress;
        uint32_t virtualSize;
        uint32_t rawOffset;
        uint32_t rawSize;
    };
    // The file offset of count bytes at rva, when they all lie in one
    // section's raw data.
    std::optional<size_t> Offset(uint32_t rva, uint32_t count) const;
    bool CString(uint32_t rva, std::string& text) const;

    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    bool dll_ = false;
    uint32_t exportRva_ = 0, exportSize_ = 0;
    uint32_t resourceRva_ = 0, resourceSize_ = 0;
    std::vector<Section> sections_;
};

}  // namespace winfmp::setup
