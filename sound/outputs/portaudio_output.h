#pragma once

// The output through PortAudio, macOS's (Core Audio) and Windows' fallback (MME): 5 ms callbacks
// over a 25 ms device buffer; the stream's own times in each callback say how far ahead that
// buffer will be heard. Called on the Keeper's thread; its callback runs on PortAudio's Audio
// thread, and its finished callback there or on the Keeper's as it stops the stream.

#include "audio_output.h"

#include <memory>

namespace metronome::sound {

/// Keeper.
std::unique_ptr<AudioOutput> makePortAudioOutput();

} // namespace metronome::sound
