#include "beep_mixer.h"

#include <algorithm>
#include <cmath>

namespace metronome::sound {

namespace {

// The peak limiter both mixes share, with an instant attack: the output never goes past the
// ceiling, and the gain comes back smoothly over about 50 ms.
float releaseFor(double rate)
{
    return float(std::exp(-1.0 / (0.050 * rate)));
}

/// Limits one sample, its peak follower @p envelope carried from the sample before.
void limit(float& sample, float& envelope, float release) noexcept
{
    envelope = std::max(std::abs(sample), envelope * release);
    if (envelope > BeepMixer::kCeiling) {
        sample = std::clamp(sample * (BeepMixer::kCeiling / envelope), -BeepMixer::kCeiling,
                            BeepMixer::kCeiling);
    }
}

/// Adds the part of a beep that starts at frame @p start which falls in the frames from @p first
/// to @p end, into @p out (whose element 0 is frame @p first).
void addBeep(float* out, std::int64_t first, std::int64_t end, std::int64_t start,
             std::span<const float> samples) noexcept
{
    const std::int64_t from = std::max(start, first);
    const std::int64_t to = std::min(start + std::int64_t(samples.size()), end);
    for (std::int64_t f = from; f < to; ++f) {
        out[f - first] += samples[std::size_t(f - start)];
    }
}

} // namespace

BeepMixer::BeepMixer(const BeepSound& sound) noexcept
    : m_sound(sound), m_release(releaseFor(sound.sampleRate()))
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
    bool sounding = false;
    for (Voice& v : m_voices) {
        if (!v.active || v.startFrame >= end) {
            continue;
        }
        sounding = true;
        addBeep(out, firstFrame, end, v.startFrame, samples);
        if (v.startFrame + length <= end) {
            v.active = false;
        }
    }

    if (!sounding) {
        // Silence, most buffers: nothing to hold back, and the peak follower only decays.
        m_envelope *= std::pow(m_release, float(frames));
        return;
    }
    for (std::size_t i = 0; i < frames; ++i) {
        limit(out[i], m_envelope, m_release);
    }
}

BeepTrack::BeepTrack(const BeepSound& sound)
    : m_sound(sound), m_out(2 * sound.samples().size()), m_envelope(2 * sound.samples().size()),
      m_release(releaseFor(sound.sampleRate()))
{}

void BeepTrack::clear() noexcept
{
    m_count = 0;
    m_envelopeKnown = false;
}

std::size_t BeepTrack::slot(std::int64_t frame) const noexcept
{
    const auto ring = std::int64_t(m_envelope.size());
    return std::size_t(((frame % ring) + ring) % ring);
}

float BeepTrack::envelopeBefore(std::int64_t frame) const noexcept
{
    if (!m_envelopeKnown) {
        return 0.0F;
    }
    const std::int64_t last = frame - 1;
    if (last < m_envelopeEnd - std::int64_t(m_envelope.size())) {
        return 0.0F; // long ago: it has decayed to nothing
    }
    if (last < m_envelopeEnd) {
        return m_envelope[slot(last)];
    }
    // Silence since the last frame written: the follower has only decayed.
    const std::int64_t tail = m_envelopeEnd - 1;
    return m_envelope[slot(tail)] * std::pow(m_release, float(last - tail));
}

std::span<const float> BeepTrack::add(std::int64_t frame) noexcept
{
    const auto samples = m_sound.samples();
    const auto length = std::int64_t(samples.size());

    // Beeps that ended before this one starts change nothing any more.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < m_count; ++i) {
        if (m_starts[i] + length > frame) {
            m_starts[kept++] = m_starts[i];
        }
    }
    m_count = kept;
    if (m_count == m_starts.size()) {
        // Far more at once than seven rows make: the one that started first gives up.
        const auto first = std::min_element(m_starts.begin(), m_starts.end());
        *first = m_starts[--m_count];
    }
    m_starts[m_count++] = frame;

    std::int64_t end = frame + length;
    for (std::size_t i = 0; i < m_count; ++i) {
        end = std::max(end, m_starts[i] + length);
    }
    const std::size_t frames = std::size_t(std::min(end - frame, std::int64_t(m_out.size())));
    std::fill_n(m_out.begin(), frames, 0.0F);
    for (std::size_t i = 0; i < m_count; ++i) {
        addBeep(m_out.data(), frame, frame + std::int64_t(frames), m_starts[i], samples);
    }

    // The limiter from where it stood at the frame before.
    float envelope = envelopeBefore(frame);
    std::size_t at = slot(frame);
    for (std::size_t i = 0; i < frames; ++i) {
        limit(m_out[i], envelope, m_release);
        m_envelope[at] = envelope;
        if (++at == m_envelope.size()) {
            at = 0;
        }
    }
    const std::int64_t written = frame + std::int64_t(frames);
    m_envelopeEnd = m_envelopeKnown ? std::max(m_envelopeEnd, written) : written;
    m_envelopeKnown = true;
    return {m_out.data(), frames};
}

} // namespace metronome::sound
