// The one list of the host driver object's operations, in slot order after
// QueryInterface, AddRef and Release. The interface declaration, the wrapper's
// forwarders and the exported functions are all expanded from it, so the three
// cannot drift apart; tests pin every slot against an independent table.
//
// Each entry: X(name, Result, (parameters), (arguments), role, export)
//   role    Forwards: the wrapper only passes the call on, under its lock.
//           Adds:     the wrapper has steps of its own (song loading, rendering,
//                     init, start and the rate settings).
//   export  Exported: an export fmp_<name> calls this operation of the
//                     process-wide wrapper.
//           Init:     fmp_init, which has a step of its own before the call.
//           NotExported: reached through the interface only.
#pragma once

#include <cstdint>

namespace winfmp {

// Calling convention of every operation on the boundary: stdcall on 32-bit
// Windows, the platform's own elsewhere (native builds and tests).
#if defined(_WIN32) && defined(__i386__)
#define WINFMP_STDCALL __stdcall
#else
#define WINFMP_STDCALL
#endif

// A 32-bit argument whose meaning belongs to the host. Pointer-sized, so that
// natively a pointer passed through the wrapper arrives unchanged; on Win32 it
// is exactly 32 bits.
using HostValue = uintptr_t;

// One output frame as the host writes it.
struct StereoFrame16 {
    int16_t left;
    int16_t right;
};
static_assert(sizeof(StereoFrame16) == 4);

}  // namespace winfmp

#define WINFMP_HOST_OPERATIONS(X)                                                                \
    X(init, bool, (HostValue arg), (arg), Adds, Init)                                             \
    X(load, int32_t, (const char* fileName), (fileName), Adds, Exported)                          \
    X(load2, int32_t, (const uint8_t* data, int32_t size), (data, size), Adds, Exported)          \
    X(getmusicfilename, char*, (char* destination), (destination), Adds, Exported)                \
    X(start, void, (), (), Adds, Exported)                                                        \
    X(stop, void, (), (), Forwards, Exported)                                                     \
    X(getloopcount, int32_t, (), (), Forwards, Exported)                                          \
    X(unexported1, bool, (HostValue a, HostValue b, HostValue c), (a, b, c), Forwards, NotExported) \
    X(getpos, int32_t, (), (), Forwards, Exported)                                                \
    X(setpos, void, (HostValue a), (a), Forwards, Exported)                                       \
    X(getpcmdata, void, (StereoFrame16* frames, int32_t count), (frames, count), Adds, Exported)  \
    X(loadrhythmsample, bool, (HostValue a), (a), Forwards, Exported)                             \
    X(setpcmdir, bool, (HostValue a), (a), Forwards, Exported)                                    \
    X(setpcmrate, void, (int32_t rate), (rate), Adds, Exported)                                   \
    X(setppzrate, void, (int32_t rate), (rate), Adds, Exported)                                   \
    X(setfmcalc55k, void, (HostValue a), (a), Forwards, Exported)                                 \
    X(setppzinterpolation, void, (uint32_t flag), (flag), Adds, Exported)                         \
    X(setfmwait, void, (HostValue a), (a), Forwards, Exported)                                    \
    X(setssgwait, void, (HostValue a), (a), Forwards, Exported)                                   \
    X(setrhythmwait, void, (HostValue a), (a), Forwards, Exported)                                \
    X(setadpcmwait, void, (HostValue a), (a), Forwards, Exported)                                 \
    X(fadeout, void, (HostValue a), (a), Forwards, Exported)                                      \
    X(fadeout2, void, (HostValue a), (a), Forwards, Exported)                                     \
    X(unexported2, bool, (HostValue a, HostValue b, HostValue c), (a, b, c), Forwards, NotExported) \
    X(getpos2, int32_t, (), (), Forwards, Exported)                                               \
    X(setpos2, void, (HostValue a), (a), Forwards, Exported)                                      \
    X(getpcmfilename, int32_t, (HostValue a), (a), Forwards, Exported)                            \
    X(getppzfilename, int32_t, (HostValue a, HostValue b), (a, b), Forwards, Exported)            \
    X(maskon, int32_t, (HostValue a, HostValue b), (a, b), Forwards, Exported)                    \
    X(maskoff, int32_t, (HostValue a, HostValue b), (a, b), Forwards, Exported)                   \
    X(setfmvoldown, void, (HostValue a), (a), Forwards, Exported)                                 \
    X(setssgvoldown, void, (HostValue a), (a), Forwards, Exported)                                \
    X(setrhythmvoldown, void, (HostValue a), (a), Forwards, Exported)                             \
    X(setadpcmvoldown, void, (HostValue a), (a), Forwards, Exported)                              \
    X(setppzvoldown, void, (HostValue a), (a), Forwards, Exported)                                \
    X(getfmvoldown, int32_t, (), (), Forwards, Exported)                                          \
    X(getssgvoldown, int32_t, (), (), Forwards, Exported)                                         \
    X(getrhythmvoldown, int32_t, (), (), Forwards, Exported)                                      \
    X(getadpcmvoldown, int32_t, (), (), Forwards, Exported)                                       \
    X(getppzvoldown, int32_t, (), (), Forwards, Exported)                                         \
    X(getcomment, int32_t, (HostValue a, HostValue b, HostValue c), (a, b, c), Forwards, Exported) \
    X(getcomment2, int32_t, (HostValue a, HostValue b, HostValue c), (a, b, c), Forwards, Exported) \
    X(getcomment3, int32_t, (HostValue a, HostValue b, HostValue c), (a, b, c), Forwards, Exported) \
    X(fgetcomment, int32_t, (HostValue a, HostValue b), (a, b), Forwards, Exported)               \
    X(fgetcomment2, int32_t, (HostValue a, HostValue b), (a, b), Forwards, Exported)              \
    X(fgetcomment3, int32_t, (HostValue a, HostValue b), (a, b), Forwards, Exported)              \
    X(getdefinedpcmfilename, int32_t, (HostValue a, HostValue b, HostValue c), (a, b, c), Forwards, Exported) \
    X(getdefinedppzfilename, int32_t, (HostValue a, HostValue b, HostValue c, HostValue d), (a, b, c, d), Forwards, Exported) \
    X(fgetdefinedpcmfilename, int32_t, (HostValue a, HostValue b), (a, b), Forwards, Exported)    \
    X(fgetdefinedppzfilename, int32_t, (HostValue a, HostValue b, HostValue c), (a, b, c), Forwards, Exported) \
    X(getsyncscnt, int32_t, (), (), Forwards, Exported)                                           \
    X(getlastsyncexttime, int32_t, (), (), Forwards, Exported)                                    \
    X(getworks, uint8_t*, (), (), Forwards, Exported)                                             \
    X(setadpcmppz8emulate, void, (HostValue a), (a), Forwards, Exported)
