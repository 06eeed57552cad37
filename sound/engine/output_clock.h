#pragma once

// Maps the monotonic clock onto the output's frames. Each audio buffer brings one noisy reading,
// "this buffer's first frame reaches the output at monotonic time t"; a second-order delay-locked
// loop (as JACK uses) smooths them into a line t(F) = base + (F - baseFrame) x period whose slope
// follows the device's own crystal, however far it drifts from the monotonic clock. It starts
// with a least-squares fit over the first 10 s (until the readings span a second, the slope moves
// off the nominal rate only as far as their scatter lets the fit be trusted over a crystal's
// tolerance, as a few jittery ones would tilt it), so that it settles within a second or two.
// Then a loop far slower than the readings' wander (0.003 Hz narrowing to 0.001 Hz) follows the
// device's drift alone: beats a period apart on the monotonic clock come out the same number of
// frames apart, to about a frame, while the line stays within a millisecond or so of the
// readings. Where the readings step to later times (the output lost its place, or stalled), the
// beats keep to the old line until the new one is found, and then move onto it once; after a
// step to earlier times they move at once.
// No allocation and no lock of its own: one thread at a time, which its owner sees to (for an
// output that pulls, the Audio thread alone; for one written to, whoever holds the written path's
// clock lock: the Window as it places a beep, Output or Window as a reading comes in, the Keeper
// at a restart).

#include <cstdint>

namespace metronome::sound {

/// The line the clock places frames on, as it stands: t(F) = origin + base + (F - baseFrame) x
/// nsPerFrame, in monotonic ns. A copy stays good for the line's place (@p place) it was taken at.
struct ClockLine
{
    std::int64_t origin = 0;
    std::int64_t baseFrame = 0;
    double base = 0.0;
    double nsPerFrame = 0.0;
    /// Counts the frames' places: a new line (after a start), and each time the output lost its
    /// place against them (once the new line is found, where the beats keep to the old one
    /// meanwhile). A step the clock finds in the readings alone is no new place: the frames still
    /// count on as the device plays them. Frames counted on one place stay on it.
    std::uint32_t place = 0;

    /// The frame, with its fraction, heard at @p timeNs.
    [[nodiscard]] double frameAt(std::int64_t timeNs) const noexcept
    {
        return double(baseFrame) + (double(timeNs - origin) - base) / nsPerFrame;
    }
    /// When frame @p frame is heard.
    [[nodiscard]] std::int64_t timeAt(double frame) const noexcept
    {
        return origin + std::int64_t(base + (frame - double(baseFrame)) * nsPerFrame);
    }
};

class OutputClock
{
public:
    explicit OutputClock(double nominalRate) noexcept;

    /// Forgets where the line lies; the next reading starts a new line (after the stream was
    /// paused or opened again: the old line says nothing of when its frames are heard). A slope
    /// already learnt is kept, and only the line's place is fitted anew.
    void reset() noexcept;

    /// The output lost its place against the frames (an underrun, a move to another sink): they
    /// count on, but are heard at other times from the next reading on. The line steps there.
    void lostPlace() noexcept;

    /// One reading: frame @p frame reaches the output at @p timeNs on the monotonic clock.
    void update(std::int64_t frame, std::int64_t timeNs) noexcept;

    [[nodiscard]] bool valid() const noexcept { return m_phase != Phase::NoLine; }

    /// The frame, with its fraction, that reaches the output at @p timeNs. Valid clocks only.
    [[nodiscard]] double frameAt(std::int64_t timeNs) const noexcept
    {
        return line().frameAt(timeNs);
    }
    /// The line frames are placed on now. Valid clocks only.
    [[nodiscard]] ClockLine line() const noexcept;

    /// Frames per second of the device as measured against the monotonic clock.
    [[nodiscard]] double measuredRate() const noexcept { return 1e9 / m_nsPerFrame; }

private:
    /// Where the clock is with its line.
    enum class Phase
    {
        NoLine,      ///< nothing read since the start or a reset
        FittingLine, ///< least squares over the first readings, slope and place
        Reanchoring, ///< least squares for the line's place alone, the slope learnt before
        Tracking,    ///< the delay-locked loop keeps the line
    };

    /// Starts a new line at this reading. @p stepNs: how much later than the old line says the
    /// reading's frame is heard; 0 for a line after none, or after one that was lost. After a step
    /// to later times the beats keep to the old line until the new one is found.
    /// @p newPlace: the frames are heard at another place than before (no line before, or the
    /// output lost its place), not merely found off the line by the readings.
    void begin(std::int64_t frame, std::int64_t timeNs, double stepNs, bool newPlace) noexcept;
    void fit(std::int64_t frame, std::int64_t timeNs) noexcept;

    double m_nominalRate;
    Phase m_phase = Phase::NoLine;
    bool m_slopeKnown = false; // a full fit has run its course: later lines keep its slope
    int m_offLine = 0;         // readings in a row that lie far off the line, to the same side
    int m_farOff = 0;          // readings in a row that lie farther off still, to the same side
    using Line = ClockLine;
    /// The beats leave the held line for the one being found.
    void endHold() noexcept;

    std::uint32_t m_places = 0; // ClockLine::place
    bool m_placeHeld = false;   // a new place is found while the beats keep to the old line
    bool m_lostPlace = false;   // the next reading is after a step
    bool m_holding = false; // the beats keep to m_held while the line is found again after a step
    Line m_held;
    std::int64_t m_heldSinceNs = 0; // the reading that began the hold
    // The least-squares phases: running means and co-moments of (frames, ns) since the line's
    // first reading, kept in Welford's stable form.
    double m_count = 0.0;
    double m_meanX = 0.0;
    double m_meanY = 0.0;
    double m_sxx = 0.0;
    double m_sxy = 0.0;
    double m_syy = 0.0;
    double m_priorNsPerFrame = 0.0; // the slope known when the fit began
    std::int64_t m_origin = 0;      // monotonic ns of the first reading; times below are relative
    std::int64_t m_firstFrame = 0;
    std::int64_t m_baseFrame = 0;
    double m_base = 0.0; // ns after m_origin at which m_baseFrame reaches the output
    double m_nsPerFrame = 0.0;
};

} // namespace metronome::sound
