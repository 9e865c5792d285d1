#include "wrapper/wrapped_driver.h"

#include "wrapper/no_object.h"

namespace winfmp {

std::atomic<uint32_t> versionWord{0};

WrappedDriver::WrappedDriver(HostDriver* hostDriver) {
    host.Take(hostDriver);
    candidates[0] = &tarqDriver;
    candidates[1] = &lineMarkerDriver;
}

// Members go in reverse order: tarqDriver, lineMarkerDriver, the listener's
// reference, lock, songFileName, pcm and its sample data, and last the host
// reference, released while the host library is still loaded.
WrappedDriver::~WrappedDriver() = default;

int32_t WINFMP_STDCALL WrappedDriver::QueryInterface(const Guid* iid, void** out) {
    // A missing identifier or destination is the caller's fault; answer it
    // rather than read or write through a null pointer. Every other failure
    // leaves null in *out: callers may release what a query wrote without
    // looking at the code.
    if (out == nullptr) return kResultPointer;
    *out = nullptr;
    if (iid == nullptr) return kResultPointer;
    platform::LockGuard guard(lock);
    if (*iid == kHostDriverId || *iid == kHostDriverId2 || *iid == kHostDriverId3) {
        AddRef();
        *out = PrimaryInterface();
        return kResultOk;
    }
    if (*iid == kExtensionInfoId) {
        AddRef();
        *out = ExtensionInterface();
        return kResultOk;
    }
    if (*iid == kMixingControlId) {
        AddRef();
        *out = MixingInterface();
        return kResultOk;
    }
    return kResultNoInterface;
}

uint32_t WINFMP_STDCALL WrappedDriver::AddRef() {
    return static_cast<uint32_t>(refCount.fetch_add(1, std::memory_order_relaxed) + 1);
}

uint32_t WINFMP_STDCALL WrappedDriver::Release() {
    const int32_t count = refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (count == 0) delete this;
    return static_cast<uint32_t>(count);
}

// Plain forwarding: one line under the lock. Without a host there is nothing
// to call, and the result is 0, false, none or nothing.
#define WINFMP_FORWARD_Adds(name, Result, params, args)
#define WINFMP_FORWARD_Forwards(name, Result, params, args)  \
    Result WINFMP_STDCALL WrappedDriver::name params {       \
        platform::LockGuard guard(lock);                     \
        return host ? host->name args : NoObjectResult<Result>();            \
    }
#define WINFMP_FORWARD(name, Result, params, args, role, exported) \
    WINFMP_FORWARD_##role(name, Result, params, args)
WINFMP_HOST_OPERATIONS(WINFMP_FORWARD)
#undef WINFMP_FORWARD
#undef WINFMP_FORWARD_Forwards
#undef WINFMP_FORWARD_Adds

bool WINFMP_STDCALL WrappedDriver::init(HostValue arg) {
    platform::LockGuard guard(lock);
    selectedDriver = nullptr;
    if (!host || !host->init(arg)) return false;
    return pcm.ResetEngine(ppzRate, ppzInterpolation != 0);
}

void WINFMP_STDCALL WrappedDriver::start() {
    platform::LockGuard guard(lock);
    lastTick = -1;
    RestartConversion();
    if (host) host->start();
    if (selectedDriver == nullptr) return;
    selectedDriver->Reset(pcm);
    if (uint8_t* work = PrimaryInterface()->getworks()) {
        HostWork view(work);
        selectedDriver->Tick(view, pcm);
    }
}

uint32_t WINFMP_STDCALL WrappedDriver::getextensionversion() {
    return versionWord.load(std::memory_order_relaxed);
}

uint32_t WINFMP_STDCALL WrappedDriver::getdrivermask() {
    return driverMask.load(std::memory_order_relaxed);
}

int32_t WINFMP_STDCALL WrappedDriver::setdrivermask(uint32_t mask) {
    driverMask.store(mask, std::memory_order_relaxed);
    return kResultOk;
}

int32_t WINFMP_STDCALL WrappedDriver::getdetectedkind() {
    return detectedKind.load(std::memory_order_relaxed);
}

// A null destination gets E_POINTER, as in QueryInterface, rather than a
// write through it.
int32_t WINFMP_STDCALL WrappedDriver::gettarqwork(void** out) {
    if (out == nullptr) return kResultPointer;
    *out = tarqDriver.ChannelRecords();
    return kResultOk;
}

int32_t WINFMP_STDCALL WrappedDriver::getlinemarkerwork(void** out) {
    if (out == nullptr) return kResultPointer;
    *out = lineMarkerDriver.ChannelRecords();
    return kResultOk;
}

int32_t WINFMP_STDCALL WrappedDriver::setticklistener(TickListener* newListener,
                                                      TickListener** previous) {
    TickListener* released = nullptr;
    {
        platform::LockGuard guard(lock);
        if (newListener == nullptr) return kResultInvalidArg;
        // The registered reference passes to the caller through previous, or
        // is released; the new listener's reference is taken first, so that
        // registering the listener already held never releases it to 0
        // before it is taken again.
        newListener->AddRef();
        TickListener* old = listener.Detach();
        listener.Adopt(newListener);
        if (previous != nullptr) {
            *previous = old;
        } else {
            released = old;
        }
    }
    // Only once the lock is let go: the old listener may hold the last
    // reference to this object, which then ends inside this Release. Nothing
    // of the object is touched after it.
    if (released != nullptr) released->Release();
    // Not 0: callers of the original interface expect this code on success.
    return kResultNotImplemented;
}

uint32_t WINFMP_STDCALL WrappedDriver::getpcmmask() {
    return pcmMask.load(std::memory_order_relaxed);
}

// Only the engine's eight channels can be masked; the bits above them are
// dropped rather than kept, so that getpcmmask shows what is in force.
int32_t WINFMP_STDCALL WrappedDriver::setpcmmask(uint32_t mask) {
    pcmMask.store(mask & kPcmMaskAll, std::memory_order_relaxed);
    return kResultOk;
}

int32_t WINFMP_STDCALL WrappedDriver::gethostmute() {
    return hostMute.load(std::memory_order_relaxed);
}

int32_t WINFMP_STDCALL WrappedDriver::sethostmute(int32_t mute) {
    hostMute.store(mute != 0 ? 1 : 0, std::memory_order_relaxed);
    return kResultOk;
}

}  // namespace winfmp
