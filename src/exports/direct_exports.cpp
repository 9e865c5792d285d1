// The four exports that go straight to the host library. Each continues at
// the host's entry of the same name with a jump, so the caller's arguments,
// the host's result and the stack (stdcall: the host removes its arguments)
// are exactly the host's own, whatever its argument lists are. Attach refuses
// a host that lacks any of these entries, so no jump goes to nothing.
#include "exports/process_objects.h"

namespace {

using winfmp::HostEntry;
using winfmp::HostLibrary;

// The offsets written into the thunks below.
static_assert(HostLibrary::EntryOffset(HostEntry::fmp_getversion) == 4);
static_assert(HostLibrary::EntryOffset(HostEntry::fmp_getinterfaceversion) == 8);
static_assert(HostLibrary::EntryOffset(HostEntry::fmp_getlength) == 4 + 4 * 46);
static_assert(HostLibrary::EntryOffset(HostEntry::fmp_getlength2) == 4 + 4 * 47);

}  // namespace

#if !defined(__i386__)
#error "The direct exports are written for 32-bit x86"
#endif

asm(R"(
    .text
    .globl _fmp_getversion
    .p2align 4
_fmp_getversion:
    jmp *_processHostLibrary+4

    .globl _fmp_getinterfaceversion
    .p2align 4
_fmp_getinterfaceversion:
    jmp *_processHostLibrary+8

    .globl _fmp_getlength
    .p2align 4
_fmp_getlength:
    jmp *_processHostLibrary+188

    .globl _fmp_getlength2
    .p2align 4
_fmp_getlength2:
    jmp *_processHostLibrary+192
)");
