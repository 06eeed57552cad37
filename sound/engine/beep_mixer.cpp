/*
 * Sums copies of one beep sound by stream frame and holds the sum under a ceiling with a peak
 * follower. Voices does this work for two users. BeepMixer goes forward buffer by buffer, turning
 * requests into voices as they fall due. BeepTrack renders a stretch again from a given frame when
 * a beep is added or taken back, and keeps the follower's value per frame so that the limiter can
 * resume in mid-stream.
 */
#include "beep_mixer.h"

#include <algorithm>
#include <cmath>

namespace metronome::sound {

Voices::Voices(const BeepSound& sound) noexcept
    // An instant attack: the output never goes past the ceiling, and the gain comes back smoothly
    // over about 50 ms.
    : m_sound(sound), m_release(float(std::exp(-1.0 / (0.050 * sound.sampleRate()))))
{}

void Voices::start(std::int64_t frame, std::size_t row) noexcept
{
    // When full, the voice that started earliest gives up its place; the array's order carries no
    // meaning, so the last voice fills the gap.
    if (m_count == m_voices.size()) {
        const auto first =
            std::min_element(m_voices.begin(), m_voices.end(),
                             [](const Voice& a, const Voice& b) { return a.start < b.start; });
        *first = m_voices[--m_count];
    }
    m_voices[m_count++] = {frame, row};
}

// Removes the row's earliest voice that starts at or after the frame: with starts at 100, 500 and
// 900, stopping from 400 takes out 500 alone. One begun before the frame rings on.
std::optional<std::int64_t> Voices::stop(std::size_t row, std::int64_t frame) noexcept
{
    std::size_t found = m_count;
    for (std::size_t i = 0; i < m_count; ++i) {
        if (m_voices[i].row == row && m_voices[i].start >= frame &&
            (found == m_count || m_voices[i].start < m_voices[found].start)) {
            found = i;
        }
    }
    if (found == m_count) {
        return std::nullopt;
    }
    const std::int64_t start = m_voices[found].start;
    m_voices[found] = m_voices[--m_count];
    return start;
}

void Voices::endBy(std::int64_t frame) noexcept
{
    const auto length = std::int64_t(m_sound.samples().size());
    std::size_t kept = 0;
    for (std::size_t i = 0; i < m_count; ++i) {
        // A voice's end is exclusive: 100 samples from frame 200 last sound at 299, so endBy(300)
        // drops it and endBy(299) keeps it.
        if (m_voices[i].start + length > frame) {
            m_voices[kept++] = m_voices[i];
        }
    }
    m_count = kept;
}

// All voices have the same length, so the latest start ends last. With no voices the result is
// merely the sound's length, so callers make sure there is one.
std::int64_t Voices::end() const noexcept
{
    std::int64_t last = 0;
    for (std::size_t i = 0; i < m_count; ++i) {
        last = i == 0 ? m_voices[i].start : std::max(last, m_voices[i].start);
    }
    return last + std::int64_t(m_sound.samples().size());
}

bool Voices::mix(float* out, std::int64_t first, std::size_t frames) const noexcept
{
    std::fill(out, out + frames, 0.0F);
    const auto samples = m_sound.samples();
    const std::int64_t end = first + std::int64_t(frames);
    bool sounding = false;
    for (std::size_t i = 0; i < m_count; ++i) {
        const std::int64_t start = m_voices[i].start;
        // For 256 frames from 1000, a voice starting at 1200 fills out[200] to out[255]; one
        // outside the buffer gives from >= to and adds nothing.
        const std::int64_t from = std::max(start, first);
        const std::int64_t to = std::min(start + std::int64_t(samples.size()), end);
        for (std::int64_t f = from; f < to; ++f) {
            out[f - first] += samples[std::size_t(f - start)];
        }
        sounding = sounding || from < to;
    }
    return sounding;
}

void Voices::limit(float* samples, std::size_t frames, float& envelope,
                   float* followers) const noexcept
{
    for (std::size_t i = 0; i < frames; ++i) {
        float& sample = samples[i];
        // The follower jumps to a new peak at once, so it is not below the current sample and the
        // gain brings that sample to the ceiling at most; the clamp catches rounding.
        envelope = std::max(std::abs(sample), envelope * m_release);
        if (envelope > kCeiling) {
            sample = std::clamp(sample * (kCeiling / envelope), -kCeiling, kCeiling);
        }
        if (followers != nullptr) {
            followers[i] = envelope;
        }
    }
}

float Voices::decayed(float envelope, std::int64_t frames) const noexcept
{
    return envelope * std::pow(m_release, float(frames));
}

BeepMixer::BeepMixer(const BeepSound& sound) noexcept : m_voices(sound) {}

bool BeepMixer::schedule(BeepRequest request) noexcept
{
    if (m_pendingCount == m_pending.size()) {
        return false;
    }
    m_pending[m_pendingCount++] = request;
    return true;
}

void BeepMixer::cancel(std::size_t row, std::int64_t fromNs) noexcept
{
    for (std::size_t i = 0; i < m_pendingCount;) {
        if (m_pending[i].row == row && m_pending[i].atNs >= fromNs) {
            // This slot now holds a request not yet looked at, so the index stays.
            m_pending[i] = m_pending[--m_pendingCount];
        } else {
            ++i;
        }
    }
}

void BeepMixer::clear() noexcept
{
    m_pendingCount = 0;
    m_voices.clear();
    m_envelope = 0.0F;
}

void BeepMixer::render(float* out, std::size_t frames, std::int64_t firstFrame,
                       const OutputClock& clock) noexcept
{
    const auto end = firstFrame + std::int64_t(frames);
    for (std::size_t i = 0; i < m_pendingCount;) {
        const BeepRequest& request = m_pending[i];
        // A frame counted on an earlier place of the line (before a move or an underrun) is heard
        // elsewhere now: the beep goes by its time.
        const bool counted = request.frame != kByTime && (request.place == 0 || !clock.valid() ||
                                                          request.place == clock.line().place);
        const std::int64_t frame = counted         ? request.frame
                                   : clock.valid() ? std::llround(clock.frameAt(request.atNs))
                                                   : firstFrame;
        // For a buffer of frames 4800 to 5055, a beep at 5056 waits, while one at 4700 is late and
        // starts whole at 4800.
        if (frame < end) {
            m_voices.start(std::max(frame, firstFrame), m_pending[i].row);
            m_pending[i] = m_pending[--m_pendingCount];
        } else {
            ++i;
        }
    }

    if (m_voices.mix(out, firstFrame, frames)) {
        m_voices.limit(out, frames, m_envelope);
    } else {
        // Silence, most buffers: nothing to hold back, and the peak follower only decays.
        m_envelope = m_voices.decayed(m_envelope, std::int64_t(frames));
    }
    m_voices.endBy(end);
}

BeepTrack::BeepTrack(const BeepSound& sound)
    : m_voices(sound), m_out(2 * sound.samples().size()), m_envelope(2 * sound.samples().size()),
      m_followers(2 * sound.samples().size())
{}

void BeepTrack::clear() noexcept
{
    m_voices.clear();
    m_envelopeKnown = false;
}

std::size_t BeepTrack::slot(std::int64_t frame) const noexcept
{
    const auto ring = std::int64_t(m_envelope.size());
    // The second modulo keeps negative frames in range: in a ring of 8, frame -3 gives 5.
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
    // If the last frame written is 19, asking before frame 23 decays its value by 3 frames.
    return m_voices.decayed(m_envelope[slot(tail)], last - tail);
}

// The span points into the track's own buffer, which the next add or takeBack overwrites.
std::span<const float> BeepTrack::add(std::int64_t frame, std::size_t row) noexcept
{
    // Beeps that ended before this one starts change nothing any more.
    m_voices.endBy(frame);
    m_voices.start(frame, row);
    return renderFrom(frame, m_voices.end());
}

std::optional<BeepTrack::Undone> BeepTrack::takeBack(std::size_t row, std::int64_t frame) noexcept
{
    // The end is taken before the voice goes, so that its tail is overwritten too: with 500-sample
    // beeps at 1000 and 1300, taking back the second renders 1300 to 1799, the first 200 of them
    // with the other beep's tail.
    const std::int64_t end = m_voices.any() ? m_voices.end() : frame;
    const auto start = m_voices.stop(row, frame);
    if (!start) {
        return std::nullopt;
    }
    // The frames it sounded on, now with what else sounds there, or silence.
    return Undone{*start, renderFrom(*start, end)};
}

std::span<const float> BeepTrack::renderFrom(std::int64_t frame, std::int64_t end) noexcept
{
    const std::size_t frames = std::size_t(std::min(end - frame, std::int64_t(m_out.size())));
    m_voices.mix(m_out.data(), frame, frames);

    // The limiter from where it stood at the frame before.
    float envelope = envelopeBefore(frame);
    m_voices.limit(m_out.data(), frames, envelope, m_followers.data());
    std::size_t at = slot(frame);
    for (std::size_t i = 0; i < frames; ++i) {
        m_envelope[at] = m_followers[i];
        if (++at == m_envelope.size()) {
            at = 0;
        }
    }
    const std::int64_t written = frame + std::int64_t(frames);
    // Rendering an earlier stretch again must not pull the end back.
    m_envelopeEnd = m_envelopeKnown ? std::max(m_envelopeEnd, written) : written;
    m_envelopeKnown = true;
    return {m_out.data(), frames};
}

} // namespace metronome::sound
