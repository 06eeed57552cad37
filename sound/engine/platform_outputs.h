#pragma once

// The outputs this platform offers, the preferred first: one list per system, in
// outputs_linux.cpp, outputs_windows.cpp and outputs_macos.cpp.

#include "audio_output.h"

#include <vector>

namespace metronome::sound {

/// Window, once, before the beeper starts.
std::vector<OutputFactory> platformOutputs();

} // namespace metronome::sound
