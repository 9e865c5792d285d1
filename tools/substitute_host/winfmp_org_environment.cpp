// The WINFMP_ORG_ environment variables of winfmp_org.h: read once when the
// library is attached (a static initialiser of the DLL) and applied through
// the control functions themselves, so that each means exactly what its
// setter means. For programs that only load WinFMP.dll and cannot call the
// controls, such as fmpplay under test.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "extension/host_work.h"
#include "substitute_host/winfmp_org.h"

extern "C" {
#define WINFMP_ORG_DECLARE(Result, name, params) Result name params;
WINFMP_ORG_CONTROLS(WINFMP_ORG_DECLARE)
#undef WINFMP_ORG_DECLARE
}

namespace {

bool Variable(const char* name, std::string& value) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return false;
    value = text;
    return true;
}

// Whole decimal numbers separated by sep; false when anything else is there.
bool Numbers(const std::string& text, char sep, std::vector<int64_t>& out) {
    out.clear();
    size_t at = 0;
    while (at <= text.size()) {
        const size_t end = std::min(text.find(sep, at), text.size());
        const std::string item = text.substr(at, end - at);
        char* stop = nullptr;
        const long long v = std::strtoll(item.c_str(), &stop, 10);
        if (item.empty() || stop == nullptr || *stop != '\0') return false;
        out.push_back(v);
        at = end + 1;
    }
    return true;
}

bool ReadBytes(const std::string& path, std::vector<uint8_t>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    uint8_t buffer[4096];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + got);
    const bool ok = std::ferror(f) == 0;
    std::fclose(f);
    return ok;
}

// WINFMP_ORG_TICK_IMAGES: the work area images to install at given ticks.
std::vector<std::pair<int64_t, std::vector<uint8_t>>>& TickImages() {
    static std::vector<std::pair<int64_t, std::vector<uint8_t>>> images;
    return images;
}

// The host's tick counter stays as the host has just moved it.
void InstallTickImage(uint8_t* work, int32_t size, int64_t frame, void*) {
    constexpr auto counter = winfmp::host_work_layout::tickCounter;
    for (const auto& [at, image] : TickImages()) {
        if (at != frame || size < counter.offset + 4) continue;
        uint8_t kept[4];
        std::memcpy(kept, work + counter.offset, sizeof kept);
        std::memset(work, 0, static_cast<size_t>(size));
        std::memcpy(work, image.data(), std::min(image.size(), static_cast<size_t>(size)));
        std::memcpy(work + counter.offset, kept, sizeof kept);
    }
}

bool ApplyEnvironment() {
    std::string text;
    std::vector<int64_t> n;
    if (Variable("WINFMP_ORG_TICK_PERIOD", text) && Numbers(text, ',', n) && n.size() == 1) {
        subhost_set_tick_period(static_cast<int32_t>(n[0]));
    }
    if (Variable("WINFMP_ORG_TICK_FRAMES", text) && Numbers(text, ',', n)) {
        subhost_set_tick_frames(n.data(), static_cast<int32_t>(n.size()));
    }
    if (Variable("WINFMP_ORG_WORK_IMAGE", text)) {
        std::vector<uint8_t> image;
        if (ReadBytes(text, image)) subhost_set_work_image(image.data(), static_cast<int32_t>(image.size()));
    }
    if (Variable("WINFMP_ORG_TICK_IMAGES", text)) {
        size_t at = 0;
        while (at < text.size()) {
            const size_t end = std::min(text.find(';', at), text.size());
            const std::string item = text.substr(at, end - at);
            const size_t eq = item.find('=');
            std::vector<uint8_t> image;
            if (eq != std::string::npos && Numbers(item.substr(0, eq), ',', n) && n.size() == 1 &&
                ReadBytes(item.substr(eq + 1), image)) {
                TickImages().emplace_back(n[0], std::move(image));
            }
            at = end + 1;
        }
        if (!TickImages().empty()) subhost_set_tick_hook(&InstallTickImage, nullptr);
    }
    if (Variable("WINFMP_ORG_PPZ_NAME", text)) subhost_set_defined_ppz_name(text.c_str());
    if (Variable("WINFMP_ORG_LENGTH", text) && Numbers(text, ',', n) && n.size() == 2) {
        subhost_set_length(static_cast<int32_t>(n[0]), static_cast<int32_t>(n[1]));
    }
    if (Variable("WINFMP_ORG_FRAME_VALUE", text) && Numbers(text, ',', n) && n.size() == 2) {
        subhost_set_frame_value(static_cast<int16_t>(n[0]), static_cast<int16_t>(n[1]));
    }
    if (Variable("WINFMP_ORG_LOAD2_RESULT", text) && Numbers(text, ',', n) && n.size() == 1) {
        subhost_set_load2_result(static_cast<int32_t>(n[0]));
    }
    if (Variable("WINFMP_ORG_INIT_RESULT", text) && Numbers(text, ',', n) && n.size() == 1) {
        subhost_set_init_result(static_cast<int32_t>(n[0]));
    }
    if (Variable("WINFMP_ORG_LOG_FRAME_CALLS", text) && Numbers(text, ',', n) && n.size() == 1) {
        subhost_set_log_frame_calls(static_cast<int32_t>(n[0]));
    }
    if (Variable("WINFMP_ORG_LOG_CALLS", text) && Numbers(text, ',', n) && n.size() == 1) {
        subhost_set_log_calls(static_cast<int32_t>(n[0]));
    }
    if (Variable("WINFMP_ORG_LOOP_FRAMES", text) && Numbers(text, ',', n) && n.size() == 1) {
        subhost_set_loop_frames(static_cast<int32_t>(n[0]));
    }
    return true;
}

// Runs when the library is attached, before any caller can reach it.
const bool environmentApplied = ApplyEnvironment();

}  // namespace
