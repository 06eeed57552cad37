// The Linux desktop's outputs, the preferred first: PipeWire's own API, then PulseAudio's (both
// time their buffers by the server's own account), then the device itself where no server runs.
// Each is a module of its own, loaded when it is first tried: on a PipeWire desktop the program
// never maps PulseAudio's or ALSA's client library.

#include "audio_output.h"
#include "output_module.h"

namespace metronome::platform {

std::vector<OutputFactory> platformOutputs()
{
    return {outputModule("pipewire"), outputModule("pulse"), outputModule("alsa")};
}

} // namespace metronome::platform
