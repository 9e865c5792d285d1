// The COM-style interfaces on the boundary (HostDriver, ExtensionInfo,
// TickListener), their identifiers and the result codes come from the public
// header that players build against; this library uses the same declarations.
#pragma once

#include <winfmp/winfmp.h>
