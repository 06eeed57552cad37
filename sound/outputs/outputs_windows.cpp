// Windows' outputs, the preferred first: WASAPI's shared mode, timed by the device's own clock;
// then PortAudio's default device (MME), for a system whose WASAPI will not open a stream.

#include "platform_outputs.h"
#include "portaudio_output.h"
#include "wasapi_output.h"

namespace metronome::sound {

std::vector<OutputFactory> platformOutputs()
{
    return {&makeWasapiOutput, &makePortAudioOutput};
}

} // namespace metronome::sound
