#include "beep_mixer.h"

#include <algorithm>
#include <cmath>

namespace metronome::platform {

BeepMixer::BeepMixer(const BeepSound& sound) noexcept
    : m_sound(sound), m_release(float(std::exp(-1.0 / (0.050 * sound.sampleRate()))))
{}

bool BeepMixer::schedule(BeepRequest request) noexcept
{
    if (m_pendingCount == m_pending.size()) {
        return false;
    }
    m_pending[m_pendingCount++] = request;
    return true;
}

void BeepMixer::clear() noexcept
{
    m_pendingCount = 0;
    for (Voice& v : m_voices) {
        v.active = false;
    }
    m_envelope = 0.0F;
}

bool BeepMixer::busy() const noexcept
{
    return m_pendingCount > 0 ||
           std::any_of(m_voices.begin(), m_voices.end(), [](const Voice& v) { return v.active; });
}

void BeepMixer::startVoice(std::int64_t startFrame) noexcept
{
    // Every voice is one beep long, so the one that started first ends first; with all of them
    // busy (far more beeps at once than seven rows make) it is the one to give up.
    Voice* chosen = &m_voices[0];
    for (Voice& v : m_voices) {
        if (!v.active) {
            chosen = &v;
            break;
        }
        if (v.startFrame < chosen->startFrame) {
            chosen = &v;
        }
    }
    *chosen = {startFrame, true};
}

void BeepMixer::render(float* out, std::size_t frames, std::int64_t firstFrame,
                       const OutputClock& clock) noexcept
{
    const auto end = firstFrame + std::int64_t(frames);
    for (std::size_t i = 0; i < m_pendingCount;) {
        const std::int64_t frame =
            clock.valid() ? std::llround(clock.frameAt(m_pending[i].atNs)) : firstFrame;
        if (frame < end) {
            startVoice(std::max(frame, firstFrame));
            m_pending[i] = m_pending[--m_pendingCount];
        } else {
            ++i;
        }
    }

    std::fill(out, out + frames, 0.0F);
    const auto samples = m_sound.samples();
    const auto length = std::int64_t(samples.size());
    for (Voice& v : m_voices) {
        if (!v.active || v.startFrame >= end) {
            continue;
        }
        const std::int64_t from = std::max(v.startFrame, firstFrame);
        const std::int64_t to = std::min(v.startFrame + length, end);
        for (std::int64_t f = from; f < to; ++f) {
            out[f - firstFrame] += samples[std::size_t(f - v.startFrame)];
        }
        if (v.startFrame + length <= end) {
            v.active = false;
        }
    }

    // Peak limiter with an instant attack: the output never goes past the ceiling, and the gain
    // comes back smoothly over about 50 ms.
    for (std::size_t i = 0; i < frames; ++i) {
        const float level = std::abs(out[i]);
        m_envelope = std::max(level, m_envelope * m_release);
        if (m_envelope > kCeiling) {
            out[i] = std::clamp(out[i] * (kCeiling / m_envelope), -kCeiling, kCeiling);
        }
    }
}

} // namespace metronome::platform
