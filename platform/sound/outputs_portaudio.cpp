// Where no native output is written (macOS): PortAudio's default device.

#include "audio_output.h"
#include "portaudio_output.h"

namespace metronome::platform {

std::vector<OutputFactory> platformOutputs()
{
    return {&makePortAudioOutput};
}

} // namespace metronome::platform
