// What an operation gives when there is no object to carry it out: a wrapper
// without a host object, or an export without the process-wide wrapper. One
// rule for both, so that a player sees the same answers either way.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "wrapper/host_operations.h"

namespace winfmp {

// 0, false, none or nothing.
template <typename Result>
Result NoObjectResult() {
    if constexpr (!std::is_void_v<Result>) return Result{};
}

// A song that no host object holds is refused with this code: 0 would report
// a song taken that nothing holds.
inline constexpr int32_t kNoObjectLoadResult = 1;

// Rendering with nothing to render gives silence.
inline void FillSilence(StereoFrame16* frames, int32_t count) {
    if (frames != nullptr && count > 0) {
        std::memset(frames, 0, sizeof(StereoFrame16) * static_cast<size_t>(count));
    }
}

}  // namespace winfmp
