#pragma once

// The one alert sound, synthesised once into a buffer: a short sine beep that starts at its first
// sample, rises in about 1.5 ms, decays smoothly and ends in silence after 50 ms, at -6 dBFS. Built
// by the stream keeper when an output opens, before its stream starts; read-only on the audio
// thread afterwards.

#include <span>
#include <vector>

namespace metronome::sound {

class BeepSound
{
public:
    static constexpr double kFrequencyHz = 1000.0;
    // About -6 dBFS, and two beeps that overlap still sum below the limiter's ceiling.
    static constexpr double kPeak = 0.47;
    static constexpr double kAttackSeconds = 0.0015;
    static constexpr double kLengthSeconds = 0.050;

    explicit BeepSound(double sampleRate);

    [[nodiscard]] std::span<const float> samples() const noexcept { return m_samples; }
    [[nodiscard]] double sampleRate() const noexcept { return m_rate; }

private:
    double m_rate;
    std::vector<float> m_samples;
};

} // namespace metronome::sound
