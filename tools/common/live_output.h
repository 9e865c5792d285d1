// The audio device and the console for a program that plays as it renders
// (Windows only), so that the program itself includes no platform header.
#pragma once

#include <winfmp/winfmp.h>

#include "platform/live_output.h"

namespace winfmp::tools {

using platform::AudioFrame;
using platform::AudioOutput;
using platform::Console;

// The DLL's frames are the device's frames: getpcmdata can render straight
// into a device buffer.
static_assert(sizeof(AudioFrame) == sizeof(StereoFrame16) && alignof(AudioFrame) == alignof(StereoFrame16));
inline StereoFrame16* AsStereoFrames(AudioFrame* frames) { return reinterpret_cast<StereoFrame16*>(frames); }

}  // namespace winfmp::tools
