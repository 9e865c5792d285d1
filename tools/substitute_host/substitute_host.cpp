#include "substitute_host/substitute_host.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "extension/host_work.h"

namespace winfmp::substitute {

namespace {

template <typename Result>
Result FromValue(HostValue value) {
    if constexpr (std::is_void_v<Result>) {
        static_cast<void>(value);
    } else if constexpr (std::is_pointer_v<Result>) {
        return reinterpret_cast<Result>(value);
    } else if constexpr (std::is_same_v<Result, bool>) {
        return value != 0;
    } else {
        return static_cast<Result>(value);
    }
}

constexpr const char* kNames[] = {
#define WINFMP_SUBSTITUTE_OP(name, Result, params, args, role, exported) #name,
    WINFMP_HOST_OPERATIONS(WINFMP_SUBSTITUTE_OP)
#undef WINFMP_SUBSTITUTE_OP
};

}  // namespace

const char* HostOpName(HostOp op) {
    const auto index = static_cast<int32_t>(op);
    return index >= 0 && index < kHostOpCount ? kNames[index] : "?";
}

SubstituteHost::SubstituteHost() : work_(static_cast<size_t>(host_work_layout::size), 0) {}

int32_t WINFMP_STDCALL SubstituteHost::QueryInterface(const Guid* iid, void** out) {
    if (iid == nullptr || out == nullptr) return kResultPointer;
    if (*iid == kHostDriverId) {
        AddRef();
        *out = static_cast<HostDriver*>(this);
        return kResultOk;
    }
    *out = nullptr;
    return kResultNoInterface;
}

uint32_t WINFMP_STDCALL SubstituteHost::AddRef() {
    return static_cast<uint32_t>(refCount_.fetch_add(1) + 1);
}

uint32_t WINFMP_STDCALL SubstituteHost::Release() {
    const int32_t count = refCount_.fetch_sub(1) - 1;
    if (count == 0) delete this;
    return static_cast<uint32_t>(count);
}

// Every operation: log it with its arguments, then let Call decide.
#define WINFMP_SUBSTITUTE_OP(name, Result, params, args, role, exported)               \
    Result WINFMP_STDCALL SubstituteHost::name params {                                \
        auto call = [this](auto... values) { return Call(HostOp::name, {ToValue(values)...}); }; \
        return FromValue<Result>(call args);                                           \
    }
WINFMP_HOST_OPERATIONS(WINFMP_SUBSTITUTE_OP)
#undef WINFMP_SUBSTITUTE_OP

HostValue SubstituteHost::Call(HostOp op, std::initializer_list<HostValue> args) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    HostCall call{op};
    for (HostValue v : args) {
        if (call.argCount < static_cast<int32_t>(call.args.size())) call.args[call.argCount++] = v;
    }
    const bool frameCall = op == HostOp::getpcmdata && call.args[1] == 1;
    if (logFrameCalls_ || !frameCall) calls_.push_back(call);

    switch (op) {
    case HostOp::init:
        return initResult_ ? 1 : 0;
    case HostOp::load2: {
        const auto* data = reinterpret_cast<const uint8_t*>(call.args[0]);
        const auto size = static_cast<int32_t>(call.args[1]);
        song_.assign(data != nullptr && size > 0 ? data : nullptr,
                     data != nullptr && size > 0 ? data + size : nullptr);
        return static_cast<HostValue>(static_cast<uint32_t>(load2Result_));
    }
    case HostOp::getpcmdata:
        Render(reinterpret_cast<StereoFrame16*>(call.args[0]), static_cast<int32_t>(call.args[1]));
        return 0;
    case HostOp::getworks: {
        if (!workPresent_) return 0;
        if (rotation_.empty()) return reinterpret_cast<HostValue>(work_.data());
        std::vector<uint8_t>& copy = rotation_[rotationAt_++ % rotation_.size()];
        copy.assign(work_.begin(), work_.end());
        return reinterpret_cast<HostValue>(copy.data());
    }
    case HostOp::fgetdefinedppzfilename: {
        auto* name = reinterpret_cast<char*>(call.args[0]);
        if (name != nullptr) std::memcpy(name, ppzName_.c_str(), ppzName_.size() + 1);
        return static_cast<HostValue>(static_cast<uint32_t>(ppzResult_));
    }
    default:
        return results_[static_cast<size_t>(op)];
    }
}

void SubstituteHost::Render(StereoFrame16* frames, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        const int64_t frame = framesRendered_++;
        const bool listed = std::binary_search(tickFrames_.begin(), tickFrames_.end(), frame);
        if (listed || (tickPeriod_ > 0 && frame % tickPeriod_ == 0)) Tick(frame);
        if (frames != nullptr) frames[i] = StereoFrame16{frameLeft_, frameRight_};
    }
}

void SubstituteHost::Tick(int64_t frame) {
    uint8_t* counter = work_.data() + host_work_layout::tickCounter.offset;
    int32_t value;
    std::memcpy(&value, counter, sizeof value);
    value = static_cast<int32_t>(static_cast<uint32_t>(value) + 1u);
    std::memcpy(counter, &value, sizeof value);
    if (tickHook_) tickHook_(*this, frame);
}

void SubstituteHost::SetInitResult(bool result) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    initResult_ = result;
}
void SubstituteHost::SetLoad2Result(int32_t result) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    load2Result_ = result;
}
void SubstituteHost::SetWorkRotation(int32_t count) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    rotation_.assign(count > 0 ? static_cast<size_t>(count) : 0, std::vector<uint8_t>(work_.size()));
    rotationAt_ = 0;
}
void SubstituteHost::SetDefinedPpzName(const std::string& name) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    ppzName_ = name;
}
void SubstituteHost::SetDefinedPpzResult(int32_t result) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    ppzResult_ = result;
}
void SubstituteHost::SetResult(HostOp op, HostValue result) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    const auto index = static_cast<int32_t>(op);
    if (index >= 0 && index < kHostOpCount) results_[static_cast<size_t>(index)] = result;
}
void SubstituteHost::SetWorkPresent(bool present) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    workPresent_ = present;
}
void SubstituteHost::SetWorkSize(int32_t size) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    work_.resize(static_cast<size_t>(std::max(size, host_work_layout::size)), 0);
}
void SubstituteHost::SetTickCounter(int32_t value) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    std::memcpy(work_.data() + host_work_layout::tickCounter.offset, &value, sizeof value);
}
void SubstituteHost::SetTickFrames(std::vector<int64_t> frames) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    std::sort(frames.begin(), frames.end());
    tickFrames_ = std::move(frames);
}
void SubstituteHost::SetTickPeriod(int32_t period) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    tickPeriod_ = period;
}
void SubstituteHost::SetTickHook(std::function<void(SubstituteHost&, int64_t)> hook) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    tickHook_ = std::move(hook);
}
void SubstituteHost::SetFrameValue(int16_t left, int16_t right) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    frameLeft_ = left;
    frameRight_ = right;
}
void SubstituteHost::SetLogFrameCalls(bool log) {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    logFrameCalls_ = log;
}

std::vector<HostCall> SubstituteHost::Calls() const {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return calls_;
}
int32_t SubstituteHost::CallCount(HostOp op) const {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return static_cast<int32_t>(
        std::count_if(calls_.begin(), calls_.end(), [op](const HostCall& c) { return c.op == op; }));
}
void SubstituteHost::ClearCalls() {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    calls_.clear();
}
int64_t SubstituteHost::FramesRendered() const {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return framesRendered_;
}
std::vector<uint8_t> SubstituteHost::LastSong() const {
    std::lock_guard<std::recursive_mutex> guard(mutex_);
    return song_;
}

}  // namespace winfmp::substitute
