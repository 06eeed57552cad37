// Where no native output is written (macOS): PortAudio's default device.

#include "platform_outputs.h"
#include "portaudio_output.h"

namespace metronome::sound {

std::vector<OutputFactory> platformOutputs()
{
    return {&makePortAudioOutput};
}

} // namespace metronome::sound
