// The COM-style interfaces on the boundary: the host's driver object
// (HostDriver), the wrapper's second interface (ExtensionInfo) and the
// listener that players implement (TickListener). Slots are in declaration
// order; none of the interfaces has a destructor, so no compiler-specific
// destructor slots appear in a table that others call, and outside code can
// only let an object go through Release.
#pragma once

#include <cstdint>

#include "wrapper/host_operations.h"

namespace winfmp {

struct Guid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};
static_assert(sizeof(Guid) == 16);

constexpr bool operator==(const Guid& a, const Guid& b) {
    if (a.data1 != b.data1 || a.data2 != b.data2 || a.data3 != b.data3) return false;
    for (int i = 0; i < 8; ++i) {
        if (a.data4[i] != b.data4[i]) return false;
    }
    return true;
}

// COM-style result codes used on this boundary.
inline constexpr int32_t kResultOk = 0;
inline constexpr int32_t kResultNotImplemented = static_cast<int32_t>(0x80004001u);  // E_NOTIMPL
inline constexpr int32_t kResultNoInterface = static_cast<int32_t>(0x80004002u);     // E_NOINTERFACE
inline constexpr int32_t kResultPointer = static_cast<int32_t>(0x80004003u);         // E_POINTER
inline constexpr int32_t kResultInvalidArg = static_cast<int32_t>(0x80070057u);      // E_INVALIDARG
inline constexpr int32_t kResultOutOfMemory = static_cast<int32_t>(0x8007000Eu);     // E_OUTOFMEMORY

// The host's driver object interface, also the wrapper's primary interface,
// answering all three of these identifiers (the first is the host's own).
inline constexpr Guid kHostDriverId{0xB7910277, 0x0295, 0x4052, {0x9A, 0x65, 0x5A, 0xD4, 0x8D, 0x0F, 0x34, 0x77}};
inline constexpr Guid kHostDriverId2{0x81977D60, 0x9496, 0x4F20, {0xA3, 0xBB, 0x19, 0xB1, 0x99, 0x43, 0xDA, 0x6D}};
inline constexpr Guid kHostDriverId3{0x9D4D6317, 0xF40A, 0x455E, {0x9E, 0x2C, 0xCB, 0x51, 0x75, 0x56, 0xBA, 0x02}};
inline constexpr Guid kExtensionInfoId{0x72841E29, 0xEC6F, 0x45C4, {0xAA, 0xFF, 0x4F, 0x4E, 0xDE, 0x9A, 0x4F, 0x67}};
// The class that the host's factory creates at process attach.
inline constexpr Guid kHostDriverClassId{0x3E7816B4, 0xEB8F, 0x435F, {0xBC, 0x37, 0x01, 0xCE, 0xDB, 0xF4, 0x22, 0x87}};
// The standard IUnknown identifier, which none of these objects answers.
inline constexpr Guid kUnknownId{0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

class HostDriver {
public:
    virtual int32_t WINFMP_STDCALL QueryInterface(const Guid* iid, void** out) = 0;
    virtual uint32_t WINFMP_STDCALL AddRef() = 0;
    virtual uint32_t WINFMP_STDCALL Release() = 0;

#define WINFMP_DECLARE_OPERATION(name, Result, params, args, role, exported) \
    virtual Result WINFMP_STDCALL name params = 0;
    WINFMP_HOST_OPERATIONS(WINFMP_DECLARE_OPERATION)
#undef WINFMP_DECLARE_OPERATION

protected:
    ~HostDriver() = default;
};

// Implemented by players; told of every rendered chunk.
class TickListener {
public:
    virtual int32_t WINFMP_STDCALL QueryInterface(const Guid* iid, void** out) = 0;
    virtual uint32_t WINFMP_STDCALL AddRef() = 0;
    virtual uint32_t WINFMP_STDCALL Release() = 0;
    // flag: 1 for a chunk that a host tick ends, 0 for the rest of a buffer.
    // The result is ignored.
    virtual int32_t WINFMP_STDCALL onrendered(int32_t flag, StereoFrame16* frames, int32_t count) = 0;

protected:
    ~TickListener() = default;
};

class ExtensionInfo {
public:
    virtual int32_t WINFMP_STDCALL QueryInterface(const Guid* iid, void** out) = 0;
    virtual uint32_t WINFMP_STDCALL AddRef() = 0;
    virtual uint32_t WINFMP_STDCALL Release() = 0;
    virtual uint32_t WINFMP_STDCALL getextensionversion() = 0;
    virtual uint32_t WINFMP_STDCALL getdrivermask() = 0;
    virtual int32_t WINFMP_STDCALL setdrivermask(uint32_t mask) = 0;
    virtual int32_t WINFMP_STDCALL getdetectedkind() = 0;
    virtual int32_t WINFMP_STDCALL gettarqwork(void** out) = 0;
    virtual int32_t WINFMP_STDCALL getlinemarkerwork(void** out) = 0;
    virtual int32_t WINFMP_STDCALL setticklistener(TickListener* listener, TickListener** previous) = 0;

protected:
    ~ExtensionInfo() = default;
};

}  // namespace winfmp
