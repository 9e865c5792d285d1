// The demo songs' PCM banks, synthesised: DEMO.PZI (8-bit) and DEMO.PVI (the
// same kind of instruments through the project's ADPCM encoder).
//
// Pitched instruments are made at 16000 Hz with a period of exactly 61
// samples (262.3 Hz, a few cents above middle C), so that o4c plays them at
// their source rate and a loop of whole periods joins without a click.
//
// DEMO.PZI: 0 pluck, 1 bass, 2 pad (its sustain loops over bytes 4026-15616),
//           3 kick, 4 snare, 5 hi-hat, 6 bell
// DEMO.PVI: 0 voice pad (loops over bytes 4026-15616), 1 marimba, 2 soft lead
//           (loops over bytes 2440-11590)
#pragma once

#include <cstdint>
#include <vector>

namespace winfmp::tools {

std::vector<uint8_t> DemoPzi();
std::vector<uint8_t> DemoPvi();

}  // namespace winfmp::tools
