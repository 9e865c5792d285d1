// The one list of the host driver object's operations (WINFMP_HOST_OPERATIONS),
// the calling convention, HostValue and StereoFrame16 are part of the public
// header, so that a player and this library build from the same declarations.
// The interface declarations, the wrapper's forwarders and the exported
// functions are all expanded from the list; tests pin every slot against an
// independent table.
#pragma once

#include <winfmp/winfmp.h>
