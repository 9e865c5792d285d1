// The exported functions: four jump straight to the host library
// (direct_exports.cpp), fmp_init and fmp_CoCreateInstance have steps of their
// own, and the other 51 call the process-wide wrapper's operation of the same
// name, expanded from the one list of the host's operations.
#include <new>

#include "exports/process_objects.h"
#include "wrapper/no_object.h"

using winfmp::HostValue;
using winfmp::StereoFrame16;

namespace {

winfmp::WrappedDriver* Wrapper() { return winfmp::processWrapper.get(); }

// What an export gives when attach could not allocate the wrapper: what a
// wrapper without a host gives (0, false or none, refused loads, silence),
// and an empty name from getmusicfilename.
template <typename Result, typename... Args>
Result NoWrapper(Args...) {
    return winfmp::NoObjectResult<Result>();
}
template <typename Result>
Result NoWrapper(StereoFrame16* frames, int32_t count) {
    winfmp::FillSilence(frames, count);
}
template <typename Result>
Result NoWrapper(char* destination) {
    if (destination != nullptr) destination[0] = '\0';
    return destination;
}
template <typename Result>
Result NoWrapper(const char* /*fileName*/) {
    return winfmp::kNoObjectLoadResult;
}
template <typename Result>
Result NoWrapper(const uint8_t* /*data*/, int32_t /*size*/) {
    return winfmp::kNoObjectLoadResult;
}

// Attach refuses a host that lacks any of the entries called here, so while
// the library is attached none of them is empty.
template <typename Function>
Function HostFunction(winfmp::HostEntry which) {
    return reinterpret_cast<Function>(processHostLibrary.entry(which));
}

}  // namespace

extern "C" {

#define WINFMP_EXPORT_NotExported(name, Result, params, args)
#define WINFMP_EXPORT_Init(name, Result, params, args)
#define WINFMP_EXPORT_Exported(name, Result, params, args)                    \
    Result WINFMP_STDCALL fmp_##name params {                                 \
        winfmp::WrappedDriver* wrapper = Wrapper();                           \
        return wrapper != nullptr ? wrapper->name args : NoWrapper<Result> args; \
    }
#define WINFMP_EXPORT(name, Result, params, args, role, exported) \
    WINFMP_EXPORT_##exported(name, Result, params, args)
WINFMP_HOST_OPERATIONS(WINFMP_EXPORT)
#undef WINFMP_EXPORT
#undef WINFMP_EXPORT_Exported
#undef WINFMP_EXPORT_Init
#undef WINFMP_EXPORT_NotExported

// The host library's own fmp_init first, with no lock held and its result
// dropped; then the wrapper's init gives the result.
bool WINFMP_STDCALL fmp_init(HostValue arg) {
    HostFunction<winfmp::HostInit>(winfmp::HostEntry::fmp_init)(arg);
    winfmp::WrappedDriver* wrapper = Wrapper();
    return wrapper != nullptr ? wrapper->init(arg) : false;
}

// A fresh wrapper around a fresh host object; whatever iid names, the caller
// receives the wrapper's primary interface.
int32_t WINFMP_STDCALL fmp_CoCreateInstance(const winfmp::Guid* clsid, void* outer,
                                            uint32_t context, const winfmp::Guid* iid,
                                            void** out) {
    auto factory = HostFunction<winfmp::HostFactory>(winfmp::HostEntry::fmp_CoCreateInstance);
    // Nowhere to put an object: refused before the host makes one (E_POINTER,
    // as QueryInterface does), so no host object is made only to be lost.
    if (out == nullptr) return winfmp::kResultPointer;
    void* created = nullptr;
    const int32_t result = factory(clsid, outer, context, iid, &created);
    // Every failure leaves *out null, as QueryInterface does, so that a
    // caller who releases what it got back never releases a stale pointer.
    if (result < 0) {
        *out = nullptr;
        return result;
    }
    winfmp::CountedRef<winfmp::HostDriver> hostObject;
    hostObject.Adopt(static_cast<winfmp::HostDriver*>(created));
    auto* wrapper = new (std::nothrow) winfmp::WrappedDriver(hostObject.get());
    if (wrapper == nullptr) {
        *out = nullptr;
        return winfmp::kResultOutOfMemory;
    }
    *out = wrapper->PrimaryInterface();
    return result;
}

}  // extern "C"
