#pragma once

// The outputs this platform offers, the preferred first: one list per system, in
// outputs_linux.cpp, outputs_windows.cpp and outputs_macos.cpp. What an output is and does is the
// engine's own (sound/engine/audio_output.h); here it is only a maker of one, handed to the beeper.

#include <functional>
#include <vector>

namespace metronome::sound {

struct MadeOutput; // an output to open, or why there is none (audio_output.h)

/// Keeper: makes an output of one kind to try (the platform's list holds one for each).
using OutputFactory = std::function<MadeOutput()>;

/// Window, once, before the beeper starts.
std::vector<OutputFactory> platformOutputs();

} // namespace metronome::sound
