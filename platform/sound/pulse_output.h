#pragma once

// The output on PulseAudio's asynchronous API, for desktops whose sound server is PulseAudio: a
// mono stream that asks for about 10 ms at a time, timed by the server's own account of where
// playback is (its timing info, kept current and interpolated by the client library). Called on
// the keeper thread; its write callback runs on the library's mainloop thread, the audio thread,
// at a real-time priority where the system grants one.

#include "audio_output.h"

#include <memory>

namespace metronome::platform {

std::unique_ptr<AudioOutput> makePulseOutput();

} // namespace metronome::platform
