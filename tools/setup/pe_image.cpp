/*
 * Reads parts of a PE image straight from its file bytes. Parse checks the headers and records the
 * sections and the places of the export and resource tables; ExportNames and NamedRcData then
 * follow those tables. Addresses in the tables are relative to the loaded image, so they pass
 * through Offset, which turns them into file positions and refuses ranges the file does not hold.
 * Parse must succeed first, and since the object keeps a pointer to the bytes and no copy, they
 * must outlive its use.
 */
#include "setup/pe_image.h"

#include <algorithm>

namespace winfmp::setup {

namespace {

// Built byte by byte, so the position need not be aligned and the machine's own byte order does
// not matter.
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Whether [offset, offset + count) lies within size, in 64 bits.
bool Within(uint64_t offset, uint64_t count, uint64_t size) { return offset <= size && count <= size - offset; }

constexpr uint32_t kRcData = 10;              // RT_RCDATA
constexpr uint32_t kSubdirectory = 0x80000000u;  // the entry points to a directory, not to data
constexpr uint32_t kNamedEntry = 0x80000000u;    // the entry's name is a string, not an id
// Names, ordinals and sections beyond these are not a library we know.
constexpr uint32_t kMaxNames = 65536;
constexpr uint16_t kMaxSections = 96;

}  // namespace

bool PeImage::Parse(const uint8_t* data, size_t size, std::string& error) {
    data_ = data;
    size_ = size;
    sections_.clear();
    if (size < 0x40 || data[0] != 'M' || data[1] != 'Z') {
        error = "not a Windows program or library";
        return false;
    }
    const uint32_t pe = U32(data + 0x3C);
    // The 24 bytes are the 4-byte signature and the 20-byte COFF header, so the fields read from
    // coff below are covered by this one test.
    if (!Within(pe, 24, size) || U32(data + pe) != 0x00004550u) {
        error = "not a PE image";
        return false;
    }
    const uint8_t* coff = data + pe + 4;
    const uint16_t sectionCount = U16(coff + 2);
    const uint16_t optionalSize = U16(coff + 16);
    dll_ = (U16(coff + 18) & 0x2000u) != 0;
    const uint64_t optional = static_cast<uint64_t>(pe) + 24;
    if (!Within(optional, optionalSize, size) || optionalSize < 2 || sectionCount > kMaxSections) {
        error = "damaged PE headers";
        return false;
    }
    const uint8_t* opt = data + optional;
    const uint16_t magic = U16(opt);
    // Where the data directories begin: PE32 or PE32+.
    const uint32_t directories = magic == 0x10B ? 96 : magic == 0x20B ? 112 : 0;
    if (directories == 0 || optionalSize < directories) {
        error = "damaged PE headers";
        return false;
    }
    // The stated count is cut to what the optional header has room for: a PE32 header of 224 bytes
    // leaves (224 - 96) / 8 = 16 entries of 8 bytes.
    const uint32_t directoryCount =
        std::min<uint32_t>(U32(opt + directories - 4), (optionalSize - directories) / 8);
    if (directoryCount > 0) {
        exportRva_ = U32(opt + directories);
        exportSize_ = U32(opt + directories + 4);
    }
    if (directoryCount > 2) {
        resourceRva_ = U32(opt + directories + 16);
        resourceSize_ = U32(opt + directories + 20);
    }
    const uint64_t table = optional + optionalSize;
    if (!Within(table, static_cast<uint64_t>(sectionCount) * 40, size)) {
        error = "damaged section table";
        return false;
    }
    for (uint16_t i = 0; i < sectionCount; ++i) {
        const uint8_t* s = data + table + static_cast<uint64_t>(i) * 40;
        // The section header stores the virtual size before the address, so the offsets are out of
        // order here to match the fields of Section.
        sections_.push_back({U32(s + 12), U32(s + 8), U32(s + 20), U32(s + 16)});
    }
    return true;
}

std::optional<size_t> PeImage::Offset(uint32_t rva, uint32_t count) const {
    for (const Section& s : sections_) {
        const uint64_t span = std::max(s.virtualSize, s.rawSize);
        // The first test keeps the subtraction from wrapping. With a section at address 0x1000
        // whose raw data starts at 0x400, rva 0x1010 gives file offset 0x410.
        if (rva < s.virtualAddress || !Within(rva - s.virtualAddress, count, span)) continue;
        const uint64_t inSection = rva - s.virtualAddress;
        // Bytes past the raw data are zero fill in memory, not in the file.
        if (!Within(inSection, count, s.rawSize)) return std::nullopt;
        const uint64_t at = static_cast<uint64_t>(s.rawOffset) + inSection;
        if (!Within(at, count, size_)) return std::nullopt;
        return static_cast<size_t>(at);
    }
    return std::nullopt;
}

bool PeImage::CString(uint32_t rva, std::string& text) const {
    const auto at = Offset(rva, 1);
    if (!at) return false;
    // The string may run to the end of its section's raw data at most.
    text.clear();
    for (size_t i = *at; i < size_; ++i) {
        if (data_[i] == 0) return true;
        if (!Offset(rva + static_cast<uint32_t>(i - *at), 1)) return false;
        text.push_back(static_cast<char>(data_[i]));
        // 4096 characters are accepted and the next one fails the read, which bounds the work on a
        // string without an end.
        if (text.size() > 4096) return false;
    }
    return false;
}

bool PeImage::ExportNames(std::vector<std::string>& names) const {
    names.clear();
    if (exportRva_ == 0 || exportSize_ == 0) return true;
    const auto dir = Offset(exportRva_, 40);
    if (!dir) return false;
    const uint32_t count = U32(data_ + *dir + 24);
    const uint32_t namesRva = U32(data_ + *dir + 32);
    // The limit comes before the multiplication below: 65536 * 4 fits easily in 32 bits, where an
    // unchecked count could wrap to a small table.
    if (count > kMaxNames) return false;
    if (count == 0) return true;
    const auto table = Offset(namesRva, count * 4);
    if (!table) return false;
    for (uint32_t i = 0; i < count; ++i) {
        std::string name;
        // One unreadable name fails the whole table, so a damaged file is not taken for one that
        // merely lacks names.
        if (!CString(U32(data_ + *table + i * 4), name)) return false;
        names.push_back(std::move(name));
    }
    return true;
}

std::optional<std::vector<uint8_t>> PeImage::NamedRcData(const std::string& wanted) const {
    if (resourceRva_ == 0 || resourceSize_ < 16) return std::nullopt;
    const auto base = Offset(resourceRva_, 16);
    if (!base) return std::nullopt;
    // Offsets inside the resource tree count from its start.
    auto at = [&](uint32_t offset, uint32_t count) -> std::optional<size_t> {
        if (!Within(offset, count, resourceSize_)) return std::nullopt;
        return Offset(resourceRva_ + offset, count);
    };
    // The entries of the directory at offset: (name-or-id, target).
    auto entries = [&](uint32_t offset) {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        const auto d = at(offset, 16);
        if (!d) return out;
        // Named entries and id entries stand in one list with separate counts; 16-bit counts keep
        // n * 8 within 32 bits.
        const uint32_t n = static_cast<uint32_t>(U16(data_ + *d + 12)) + U16(data_ + *d + 14);
        const auto list = at(offset + 16, n * 8);
        if (!list) return out;
        for (uint32_t i = 0; i < n; ++i) out.emplace_back(U32(data_ + *list + i * 8), U32(data_ + *list + i * 8 + 4));
        return out;
    };
    auto nameIs = [&](uint32_t entryName) {
        if ((entryName & kNamedEntry) == 0) return false;
        const uint32_t offset = entryName & ~kNamedEntry;
        const auto length = at(offset, 2);
        if (!length) return false;
        const uint16_t n = U16(data_ + *length);
        // The stored length counts UTF-16 units, not bytes, hence the doubling below.
        if (n != wanted.size()) return false;
        const auto chars = at(offset + 2, n * 2u);
        if (!chars) return false;
        for (uint16_t i = 0; i < n; ++i) {
            if (U16(data_ + *chars + i * 2u) != static_cast<uint8_t>(wanted[i])) return false;
        }
        return true;
    };
    // The tree has three levels: type, name, language. The high bit of a target says whether it
    // leads to a directory, and is masked off to get the offset.
    for (const auto& [type, typeTarget] : entries(0)) {
        if (type != kRcData || (typeTarget & kSubdirectory) == 0) continue;
        for (const auto& [name, nameTarget] : entries(typeTarget & ~kSubdirectory)) {
            if (!nameIs(name) || (nameTarget & kSubdirectory) == 0) continue;
            const auto languages = entries(nameTarget & ~kSubdirectory);
            if (languages.empty() || (languages.front().second & kSubdirectory) != 0) return std::nullopt;
            const auto entry = at(languages.front().second, 16);
            if (!entry) return std::nullopt;
            // Unlike the offsets in the tree, this address is relative to the image, so it goes
            // through Offset and not through at.
            const uint32_t dataRva = U32(data_ + *entry);
            const uint32_t dataSize = U32(data_ + *entry + 4);
            const auto bytes = Offset(dataRva, dataSize);
            if (!bytes || dataSize > (1u << 20)) return std::nullopt;
            return std::vector<uint8_t>(data_ + *bytes, data_ + *bytes + dataSize);
        }
    }
    return std::nullopt;
}

}  // namespace winfmp::setup
