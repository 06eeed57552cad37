// Writes the program's beep, as the outputs sound it at 48 kHz, to standard output as 32-bit
// floats: the sound tests' analysis checks its own model of the beep against it.

#include "beep_sound.h"

#include <cstdio>

int main()
{
    const metronome::sound::BeepSound beep(48000.0);
    const auto samples = beep.samples();
    return std::fwrite(samples.data(), sizeof(float), samples.size(), stdout) == samples.size() ? 0
                                                                                                : 1;
}
