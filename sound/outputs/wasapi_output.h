#pragma once

// The Windows output: the default render device through WASAPI in shared mode, event-driven. Each
// buffer's time comes from the device's own clock (IAudioClock: the position being played and the
// performance-counter time it was read at), so a buffer is placed by where playback really is, not
// by when the thread happened to wake. The stream follows the default device: when the user picks
// another one, the output reports itself lost and the stream keeper opens it anew on the new
// device. A paused output holds no stream: an idle program leaves the device and the audio engine
// alone.
//
// Threads (docs/threads.md): open, start, pause and close on the Keeper's, which makes the stream
// at each start and lets it go at each pause; while it runs, a thread of the output's own (at the
// multimedia scheduler's "Pro Audio" priority) alone fills it, started by start and joined by
// pause. The device watch is called on threads of the system's choosing: it marks the output
// lost, which sets the lost flag and wakes the keeper.

#include "audio_output.h"

#include <memory>

namespace metronome::sound {

/// Keeper.
std::unique_ptr<AudioOutput> makeWasapiOutput();

} // namespace metronome::sound
