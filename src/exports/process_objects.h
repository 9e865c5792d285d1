// The process-wide objects behind the exports, created at process attach and
// released at detach.
#pragma once

#include "host/host_library.h"
#include "wrapper/counted_ref.h"
#include "wrapper/interfaces.h"
#include "wrapper/wrapped_driver.h"

// C linkage for the host library record: the jump thunks name it directly.
extern "C" winfmp::HostLibrary processHostLibrary;

namespace winfmp {

// The host library's entries that the exports and attach call, typed as the
// exports of the same name are: the host library has this library's boundary.
using HostInterfaceVersion = WinfmpProc_fmp_getinterfaceversion;
using HostInit = WinfmpProc_fmp_init;
using HostFactory = WinfmpProc_fmp_CoCreateInstance;

extern CountedRef<WrappedDriver> processWrapper;
extern CountedRef<HostDriver> processHostDriver;

// Attach and detach, in their steps' order; the library's entry point calls
// them. ProcessTermination is the detach at the end of the process: it calls
// nothing outside this library.
bool ProcessAttach(void* module);
void ProcessDetach();
void ProcessTermination();

}  // namespace winfmp
