#pragma once

// Turns beep requests into samples: each request names the monotonic time at which its beep should
// reach the output; the mixer starts a voice of the one beep sound at exactly the frame the output
// clock gives for that time, or at once if that frame has passed. Voices that overlap are summed
// and a peak limiter keeps any number of them from clipping; no voice is cut short by another.
// Audio only: voices and pending requests live in fixed arrays, nothing allocates or locks.

#include "beep_sound.h"
#include "output_clock.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace metronome::sound {

/// A beep of no row.
inline constexpr std::size_t kNoRow = SIZE_MAX;

/// A request placed by its time alone.
inline constexpr std::int64_t kByTime = INT64_MIN;

struct BeepRequest
{
    std::int64_t atNs;            ///< monotonic time at which the beep should reach the output
    std::size_t row = kNoRow;     ///< the row it beats for
    std::int64_t frame = kByTime; ///< the stream's frame it starts on, where it was counted
    /// The place of the clock's line its frame was counted on (ClockLine::place); 0: any. On
    /// another place it is placed by its time.
    std::uint32_t place = 0;
};

/// The core both mixes share: the beeps still sounding, each by the frame it starts on, summed
/// over any run of frames, and the peak limiter that keeps any number of them from clipping. With
/// every voice busy (far more beeps at once than seven rows make) the one that started first gives
/// up. Nothing allocates or locks.
class Voices
{
public:
    static constexpr std::size_t kCount = 32;
    static constexpr float kCeiling = 0.95F;

    /// @p sound must outlive the voices.
    explicit Voices(const BeepSound& sound) noexcept;

    /// A beep of row @p row that starts at @p frame.
    void start(std::int64_t frame, std::size_t row = kNoRow) noexcept;
    /// Forgets the first beep of row @p row that starts at @p frame or later; where it started, or
    /// none.
    std::optional<std::int64_t> stop(std::size_t row, std::int64_t frame) noexcept;
    /// Forgets every beep that has ended by @p frame.
    void endBy(std::int64_t frame) noexcept;
    /// Forgets every beep.
    void clear() noexcept { m_count = 0; }
    [[nodiscard]] bool any() const noexcept { return m_count > 0; }
    /// The frame after the last one that any beep sounds on.
    [[nodiscard]] std::int64_t end() const noexcept;

    /// Writes the sum of the beeps over the @p frames frames from @p first into @p out; false
    /// where none sounds there (and @p out is silence).
    bool mix(float* out, std::int64_t first, std::size_t frames) const noexcept;
    /// Limits @p frames samples, the limiter's peak follower @p envelope carried on from the
    /// sample before; each sample's follower into @p followers, where given.
    void limit(float* samples, std::size_t frames, float& envelope,
               float* followers = nullptr) const noexcept;
    /// The follower @p frames frames of silence later.
    [[nodiscard]] float decayed(float envelope, std::int64_t frames) const noexcept;

private:
    const BeepSound& m_sound;
    struct Voice
    {
        std::int64_t start;
        std::size_t row;
    };
    std::array<Voice, kCount> m_voices{};
    std::size_t m_count = 0;
    float m_release; // the follower's fall per frame
};

class BeepMixer
{
public:
    static constexpr std::size_t kVoices = Voices::kCount;
    static constexpr std::size_t kPending = 64;
    static constexpr float kCeiling = Voices::kCeiling;

    /// @p sound must outlive the mixer.
    explicit BeepMixer(const BeepSound& sound) noexcept;

    /// Queues a request until its frame comes; false if kPending requests are waiting already.
    bool schedule(BeepRequest request) noexcept;
    /// Drops every request of row @p row to be heard from @p fromNs on that has not started.
    void cancel(std::size_t row, std::int64_t fromNs) noexcept;

    /// Writes @p frames mono samples for the buffer whose first frame is @p firstFrame.
    void render(float* out, std::size_t frames, std::int64_t firstFrame,
                const OutputClock& clock) noexcept;

    /// Whether another request can be scheduled.
    [[nodiscard]] bool hasRoom() const noexcept { return m_pendingCount < m_pending.size(); }

    /// Drops every pending request and silences every voice at once.
    void clear() noexcept;
    /// Silences every voice at once; the pending requests wait on.
    void silence() noexcept { m_voices.clear(); }

    /// Whether anything is sounding or waiting to sound.
    [[nodiscard]] bool busy() const noexcept { return m_pendingCount > 0 || m_voices.any(); }

private:
    Voices m_voices;
    std::array<BeepRequest, kPending> m_pending{};
    std::size_t m_pendingCount = 0;
    float m_envelope = 0.0F; // the limiter's peak follower
};

/// The mix for an output that takes beeps written over its frames: each beep added renders the
/// frames it changes, its own and the tails of those it overlaps, under the same peak limiter as
/// BeepMixer's, carried on from the frame before exactly as it was written then. Window, under the
/// written path's writer lock (the keeper's restart clears it under the same lock); nothing
/// allocates after construction.
class BeepTrack
{
public:
    static constexpr std::size_t kVoices = Voices::kCount;

    /// @p sound must outlive the track.
    explicit BeepTrack(const BeepSound& sound);

    /// Adds a beep of row @p row that starts at @p frame; returns the samples of the frames from
    /// @p frame on that it changed, valid until the next call.
    std::span<const float> add(std::int64_t frame, std::size_t row = kNoRow) noexcept;

    /// What taking a beep back changed: the frames from @p frame on, now without it.
    struct Undone
    {
        std::int64_t frame;
        std::span<const float> samples; ///< valid until the next call
    };
    /// Takes back the first beep of row @p row that starts at @p frame or later, if any.
    std::optional<Undone> takeBack(std::size_t row, std::int64_t frame) noexcept;

    /// Forgets every beep: the next one is mixed into silence.
    void clear() noexcept;

private:
    /// Where frame @p frame's follower is kept in the ring.
    [[nodiscard]] std::size_t slot(std::int64_t frame) const noexcept;
    [[nodiscard]] float envelopeBefore(std::int64_t frame) const noexcept;
    /// Renders the frames from @p frame on to @p end (at most the buffer's length) from the beeps
    /// there are, under the limiter carried on from the frame before.
    std::span<const float> renderFrom(std::int64_t frame, std::int64_t end) noexcept;

    Voices m_voices;
    std::vector<float> m_out;       // the frames the last beep changed
    std::vector<float> m_envelope;  // the limiter's peak follower for recent frames, a ring
    std::vector<float> m_followers; // the followers of the frames the last beep changed
    std::int64_t m_envelopeEnd = 0; // the frame after the last one the ring knows
    bool m_envelopeKnown = false;   // whether it knows any
};

} // namespace metronome::sound
