#pragma once

// The output straight onto ALSA's default device, for a Linux machine with no sound server: a
// thread of its own writes 10 ms periods into a 40 ms device buffer, and the device's delay at
// each write says when that period will be heard. A default device that is itself only a way to
// a sound server is left alone: that server's own output has been tried already. Called on the
// Keeper's thread; its feeding thread is the Audio thread, at a real-time priority where the
// system grants one.

#include "audio_output.h"

#include <memory>

namespace metronome::sound {

/// Keeper.
std::unique_ptr<AudioOutput> makeAlsaOutput();

} // namespace metronome::sound
