#pragma once

// The output on PipeWire's own stream API, the Linux desktop's usual sound server: a mono stream
// that PipeWire pulls a buffer from each graph cycle, with PipeWire's own timestamp of that cycle
// and the delay to the device, which say exactly when each buffer will be heard. Called on the
// keeper thread; its process callback runs on PipeWire's data thread, the audio thread.

#include "audio_output.h"

#include <memory>

namespace metronome::sound {

std::unique_ptr<AudioOutput> makePipeWireOutput();

} // namespace metronome::sound
