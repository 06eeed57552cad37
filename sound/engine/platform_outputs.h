#pragma once

// The outputs this platform offers, the preferred first: one list per system, in
// outputs_linux.cpp, outputs_windows.cpp and outputs_macos.cpp. Called once, on the window's
// thread, before the beeper starts.

#include "audio_output.h"

#include <vector>

namespace metronome::sound {

std::vector<OutputFactory> platformOutputs();

} // namespace metronome::sound
