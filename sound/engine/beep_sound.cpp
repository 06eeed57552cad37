#include "beep_sound.h"

#include <cmath>
#include <cstddef>
#include <numbers>

namespace metronome::sound {

BeepSound::BeepSound(double sampleRate) : m_rate(sampleRate)
{
    const auto length = std::size_t(std::lround(kLengthSeconds * sampleRate));
    const double attack = kAttackSeconds * sampleRate;
    const double decay = (kLengthSeconds - kAttackSeconds) * sampleRate;
    m_samples.resize(length);
    for (std::size_t n = 0; n < length; ++n) {
        const double x = double(n);
        // Linear rise from the very first sample, so the onset is the buffer's start.
        double envelope = x < attack ? (x + 1.0) / (attack + 1.0) : 1.0;
        if (x >= attack) {
            // A raised-cosine fall to exactly zero at the end: no click when the beep ends.
            const double d = (x - attack) / decay;
            envelope = std::exp(-3.0 * d) * 0.5 * (1.0 + std::cos(std::numbers::pi * d));
        }
        // Cosine phase: the first sample is at the top of the wave, not at a zero crossing.
        const double wave = std::cos(2.0 * std::numbers::pi * kFrequencyHz * x / sampleRate);
        m_samples[n] = float(kPeak * envelope * wave);
    }
}

} // namespace metronome::sound
