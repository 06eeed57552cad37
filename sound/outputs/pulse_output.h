#pragma once

// The output on PulseAudio's asynchronous API, for desktops whose sound server is PulseAudio: a
// mono stream that keeps about a second of silence queued ahead of the sink, refilled half a
// second at a time, with each beep written over the frames it is to be heard on as its tick comes
// (a writing output). Its place is read from the server's timing answers, each taken for the frame
// being heard when it came. open, start, pause and close on the Keeper's thread; write on the
// Window's. The stream's callbacks run under the loop's lock on the output's own loop thread
// (pulse_loop.h: Output), or on the Window's when a write runs the loop's pending work; the loop
// only refills silence and reads answers, and so needs no real-time priority.

#include "audio_output.h"

#include <memory>

namespace metronome::sound {

/// Keeper.
std::unique_ptr<AudioOutput> makePulseOutput();

} // namespace metronome::sound
