#pragma once

// The output on PipeWire's own stream API, the Linux desktop's usual sound server: a mono stream
// that PipeWire pulls a buffer from each graph cycle, with PipeWire's own timestamp of that cycle
// and the delay to the device, which say exactly when each buffer will be heard. Called on the
// Keeper's thread; its process callback runs on PipeWire's data thread, the Audio thread, and its
// state and error callbacks on PipeWire's loop thread (Output).

#include "audio_output.h"

#include <memory>

namespace metronome::sound {

/// Keeper.
std::unique_ptr<AudioOutput> makePipeWireOutput();

} // namespace metronome::sound
