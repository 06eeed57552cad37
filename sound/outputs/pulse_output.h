#pragma once

// The output on PulseAudio's asynchronous API, for desktops whose sound server is PulseAudio: a
// mono stream that keeps about a second of silence queued ahead of the sink, refilled half a
// second at a time, with each beep written over the frames it is to be heard on as its tick comes
// (a writing output). Its place is read from the server's timing answers, each taken for the frame
// being heard when it came. open, start, pause and close on the keeper thread; write on the
// window's thread; the stream's callbacks on the output's own loop thread (pulse_loop.h), which
// only refills silence and reads answers, and so needs no real-time priority.

#include "audio_output.h"

#include <memory>

namespace metronome::sound {

std::unique_ptr<AudioOutput> makePulseOutput();

} // namespace metronome::sound
