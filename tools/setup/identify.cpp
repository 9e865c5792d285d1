/*
 * Decides from a file's bytes whether it is this project's library, a host or neither. Identify
 * first parses the image as a library, then looks for a valid mark, and turns to the exports when
 * there is none. MissingHostNames parses the bytes again by itself, so it can be called without
 * Identify, and fills the list that Identify shortens with ShortList for its reason.
 */
#include "setup/identify.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include <winfmp/winfmp.h>

#include "setup/pe_image.h"
#include "winfmp_release.h"

namespace winfmp::setup {

namespace {

// The host's names, from the public header's one list of them.
constexpr const char* kHostNames[] = {
#define WINFMP_SETUP_HOST_NAME(name) #name,
    WINFMP_HOST_LIBRARY_NAMES(WINFMP_SETUP_HOST_NAME)
#undef WINFMP_SETUP_HOST_NAME
};
static_assert(std::size(kHostNames) == 57, "status and check speak of all 57 names");

// The release in an ownership mark: the prefix, then printable text up to the
// NUL. Anything else is not our mark.
bool MarkRelease(const std::vector<uint8_t>& mark, std::string& release) {
    const size_t prefix = std::strlen(WINFMP_MARK_PREFIX);
    if (mark.size() < prefix + 1 || std::memcmp(mark.data(), WINFMP_MARK_PREFIX, prefix) != 0) return false;
    release.clear();
    for (size_t i = prefix; i < mark.size(); ++i) {
        const uint8_t c = mark[i];
        if (c == 0) return !release.empty();
        // Spaces and control characters are refused, and so is a 33rd character: a release of 32
        // characters followed by the NUL is the longest that passes.
        if (c < 0x21 || c > 0x7E || release.size() >= 32) return false;
        release.push_back(static_cast<char>(c));
    }
    return false;
}

bool ParseLibrary(const std::vector<uint8_t>& bytes, PeImage& image, std::string& reason) {
    if (!image.Parse(bytes.data(), bytes.size(), reason)) return false;
    if (!image.IsDll()) {
        reason = "a program, not a library";
        return false;
    }
    return true;
}

}  // namespace

bool MissingHostNames(const std::vector<uint8_t>& bytes, std::vector<std::string>& missing, std::string& reason) {
    PeImage image;
    if (!ParseLibrary(bytes, image, reason)) return false;
    std::vector<std::string> names;
    if (!image.ExportNames(names)) {
        reason = "damaged export table";
        return false;
    }
    // Sorting serves the binary search alone; missing is still filled in the order of kHostNames.
    std::sort(names.begin(), names.end());
    missing.clear();
    for (const char* name : kHostNames) {
        if (!std::binary_search(names.begin(), names.end(), std::string(name))) missing.emplace_back(name);
    }
    return true;
}

Identity Identify(const std::vector<uint8_t>& bytes) {
    Identity id;
    PeImage image;
    if (!ParseLibrary(bytes, image, id.reason)) {
        id.kind = FileKind::unknown;
        return id;
    }
    // A valid mark settles the matter whatever the image exports, so the mark has to be looked at
    // before the names.
    if (const auto mark = image.NamedRcData(WINFMP_MARK_RESOURCE)) {
        if (MarkRelease(*mark, id.release)) {
            id.kind = FileKind::ours;
            return id;
        }
    }
    if (!MissingHostNames(bytes, id.missing, id.reason)) {
        id.kind = FileKind::unknown;
        return id;
    }
    if (id.missing.empty()) {
        id.kind = FileKind::host;
    } else {
        id.kind = FileKind::unknown;
        id.reason = "a library without the host's " + ShortList(id.missing);
    }
    return id;
}

std::string ShortList(const std::vector<std::string>& names, size_t shown) {
    std::string text;
    const size_t n = std::min(names.size(), shown);
    for (size_t i = 0; i < n; ++i) {
        // The last name gets "and" just when no names are cut off: three names give "a, b and c",
        // five give "a, b, c and 2 more".
        if (i > 0) text += (i + 1 == names.size()) ? " and " : ", ";
        text += names[i];
    }
    if (names.size() > n) text += " and " + std::to_string(names.size() - n) + " more";
    return text;
}

}  // namespace winfmp::setup
