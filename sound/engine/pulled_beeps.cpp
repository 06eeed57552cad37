#include "pulled_beeps.h"

#include <algorithm>
#include <utility>

namespace metronome::sound {

PulledBeeps::PulledBeeps(OutputDelay& delay, StreamActivity& activity, MonotonicNow now)
    : m_delay(delay), m_activity(activity), m_now(std::move(now))
{}

void PulledBeeps::prepare(double rate)
{
    if (!m_sound || m_sound->sampleRate() != rate) {
        m_sound = std::make_unique<BeepSound>(rate);
        m_mixer = std::make_unique<BeepMixer>(*m_sound);
        m_clock = std::make_unique<OutputClock>(rate);
    }
}

void PulledBeeps::render(float* out, std::size_t frames, BufferTiming timing) noexcept
{
    const std::int64_t at = m_now();
    m_activity.mark(at);

    if (m_restart.exchange(false, std::memory_order_acq_rel)) {
        m_requests.clear();
        m_mixer->clear();
        m_clock->reset();
        m_frame = 0;
        m_buffers = 0;
    }
    if (m_muted.load(std::memory_order_relaxed)) {
        std::fill(out, out + frames, 0.0F);
        return;
    }

    if (!timing.continuous) {
        m_clock->reset(); // the output lost its place against our frames
    }
    if (timing.heardAtNs != 0) {
        m_clock->update(m_frame, timing.heardAtNs);
        if (++m_buffers > kPrimingBuffers) {
            const auto bufferNs = std::int64_t(double(frames) * 1e9 / m_sound->sampleRate());
            m_delay.coverPulledBuffer(timing.heardAtNs - at, bufferNs);
        }
    }

    // What the mixer cannot take yet waits in the queue.
    while (m_mixer->hasRoom()) {
        const auto request = m_requests.tryPop();
        if (!request) {
            break;
        }
        m_mixer->schedule(*request);
    }
    m_mixer->render(out, frames, m_frame, *m_clock);
    m_frame += std::int64_t(frames);
}

} // namespace metronome::sound
