#pragma once

// Maps the monotonic clock onto the output's frames where a person acts (a row's first beat, its
// stop, a beep of no row) and where a row is carried onto a new stream, and back for the time each
// counted beat's tick is due. A row's later beats are counted in frames, never placed through it.
// Each audio buffer brings one noisy reading, "this buffer's first frame reaches the output at
// monotonic time t"; the line t(F) is the least-squares line through the readings of the last
// few seconds, each weighed the less the older it is. Its slope is the device's crystal, held
// within a device's tolerance of the nominal rate (which bounds it while a few jittery readings
// would tilt it far off). A reading far off the line is left out; several in a row to one side,
// or the output's word that it lost its place, start the line afresh there, with the slope the
// readings before gave.
// No allocation and no lock of its own: one thread at a time, which its owner sees to. For an
// output that pulls, the Audio thread alone calls it; for one written to, whoever holds the
// written path's clock lock (each operation below names who).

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
    /// Counts the frames' places: a new line after a start or a reset, and each time the output
    /// lost its place against them. A step the clock finds in the readings alone is no new place:
    /// the frames still count on as the device plays them. Frames counted on one place stay on it.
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

    /// Audio (pulled), Keeper (written, at a restart): forgets where the line lies; the next
    /// reading starts a new one at a new place (after the stream was paused or opened again: the
    /// old line says nothing of when its frames are heard). The slope learnt is kept.
    void reset() noexcept;

    /// Audio (pulled), Output or Window (written, with a reading): the output lost its place
    /// against the frames (an underrun, a move to another sink): they count on, but are heard at
    /// other times from the next reading on, which starts a new line at a new place.
    void lostPlace() noexcept;

    /// Audio (pulled), Output or Window (written): one reading: frame @p frame reaches the output
    /// at @p timeNs on the monotonic clock.
    void update(std::int64_t frame, std::int64_t timeNs) noexcept;

    /// Audio (pulled), Window (written): whether there is a line (a reading since the last reset).
    [[nodiscard]] bool valid() const noexcept { return m_valid; }

    /// Audio (pulled), Window (written): the frame, with its fraction, that reaches the output at
    /// @p timeNs. Valid clocks only.
    [[nodiscard]] double frameAt(std::int64_t timeNs) const noexcept
    {
        return line().frameAt(timeNs);
    }
    /// Audio (pulled), Window (written): the line frames are placed on now. Valid clocks only.
    [[nodiscard]] ClockLine line() const noexcept
    {
        return {m_origin, m_baseFrame, m_base, m_nsPerFrame, m_places};
    }

    /// The tests: frames per second of the device as measured against the monotonic clock.
    [[nodiscard]] double measuredRate() const noexcept { return 1e9 / m_nsPerFrame; }

private:
    /// Starts the line afresh at this reading.
    void begin(std::int64_t frame, std::int64_t timeNs) noexcept;
    /// Adds a reading on the line to the fit, and moves the line there.
    void fit(std::int64_t frame, std::int64_t timeNs) noexcept;

    double m_nominalRate;
    bool m_valid = false;
    bool m_lostPlace = false;   // the next reading starts a new place
    std::uint32_t m_places = 0; // ClockLine::place: unique among every clock's places
    int m_offLine = 0;          // readings in a row far off the line, signed by their side
    // The fit, in Welford's stable form, each reading's weight decaying with the frames played
    // since: the weighted means of (frames, ns) over this line's readings, and the co-moments
    // over every line's, each about its own line's means (a new line keeps the slope they give).
    std::int64_t m_origin = 0; // monotonic ns of the line's first reading; times below relative
    std::int64_t m_firstFrame = 0;
    double m_weight = 0.0;
    double m_meanX = 0.0;
    double m_meanY = 0.0;
    double m_sxx = 0.0;
    double m_sxy = 0.0;
    // The line, through the frame of its newest reading on it.
    std::int64_t m_baseFrame = 0;
    double m_base = 0.0; // ns after m_origin at which m_baseFrame reaches the output
    double m_nsPerFrame = 0.0;
};

} // namespace metronome::sound
