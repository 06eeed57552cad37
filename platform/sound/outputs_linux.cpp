// The Linux desktop's outputs, the preferred first: PipeWire's own API, then PulseAudio's (both
// time their buffers by the server's own account), then the device itself where no server runs.

#include "alsa_output.h"
#include "audio_output.h"
#include "pipewire_output.h"
#include "pulse_output.h"

namespace metronome::platform {

std::vector<OutputFactory> platformOutputs()
{
    return {&makePipeWireOutput, &makePulseOutput, &makeAlsaOutput};
}

} // namespace metronome::platform
