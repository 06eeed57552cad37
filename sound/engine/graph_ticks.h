#pragma once

// Whether a pulling graph's buffers follow each other in the sink's time, read from the graph's
// own clock: the ticks its driver has counted as each buffer is asked for, and which driver counts
// them. A cycle that went by without the stream moves the ticks on by a whole quantum more than
// the last buffer held; a move to another sink links the stream to another driver, whose cycles
// are heard at other times, whatever its ticks say. Used by the PipeWire output on its data thread
// alone; nothing here locks or allocates.

#include "audio_output.h"
#include "thread_role.h"

#include <cmath>
#include <cstdint>

namespace metronome::sound {

/// The graph's clock as one buffer is asked for.
struct GraphClockReading
{
    std::uint64_t ticks = 0;     ///< the driver's count of ticks at this cycle
    std::uint32_t rateNum = 0;   ///< a tick lasts rateNum / rateDenom seconds;
    std::uint32_t rateDenom = 0; ///< 0 where the graph gave no reading
    std::uint64_t driver = 0;    ///< the driver's clock id plus one; 0 where it is not known
};

/// Data thread (the output's audio thread) only, every call.
class GraphTicks
{
public:
    /// The ticks go on by this many more or fewer than a buffer held where nothing was lost: the
    /// resampler's rounding, where the graph runs at another rate than the stream. A cycle the
    /// graph went without the stream is 32 ticks or more.
    static constexpr double kSlackTicks = 8.0;

    /// A stream of @p streamRate frames a second.
    explicit GraphTicks(double streamRate) noexcept : m_streamRate(streamRate) {}

    /// For a buffer of @p frames read as @p reading: whether its frames follow the last buffer's
    /// (continuous) and, where they do not and the graph runs at the stream's rate, how many of
    /// the sink's frames went by without the stream (lostFrames); heardAtNs is left as it is.
    /// @p fresh: the stream has just started, and the frames before it say nothing of these.
    /// A reading with no rate is no reading: the buffer's frames are counted on to the next.
    void follow(const GraphClockReading& reading, std::uint64_t frames, bool fresh,
                BufferTiming& timing) noexcept;

private:
    double m_streamRate;
    bool m_known = false;            // a reading has been taken since the stream started
    std::uint64_t m_ticks = 0;       // the ticks of the last reading ...
    std::uint64_t m_framesSince = 0; // ... and the frames rendered since it
    std::uint64_t m_driver = 0;      // the last driver known
};

inline void GraphTicks::follow(const GraphClockReading& reading, std::uint64_t frames, bool fresh,
                               BufferTiming& timing) noexcept
{
    METRONOME_ON_THREAD(kAudio);
    if (fresh) {
        m_known = false;
        m_framesSince = 0;
    }
    if (reading.rateDenom == 0 || reading.rateNum == 0) {
        m_framesSince += frames;
        return;
    }
    const bool moved = reading.driver != 0 && m_driver != 0 && reading.driver != m_driver;
    if (reading.driver != 0) {
        m_driver = reading.driver;
    }
    if (m_known) {
        // The ticks the frames since the last reading lasted, at the graph's rate now.
        const double expected =
            double(m_framesSince) * double(reading.rateDenom) / (m_streamRate * reading.rateNum);
        const double jump = double(reading.ticks) - double(m_ticks) - expected;
        timing.continuous = !moved && std::abs(jump) < kSlackTicks;
        // Where the graph runs at the stream's rate a tick is one of the sink's frames.
        if (!timing.continuous && !moved && jump > 0.0 && reading.rateNum == 1 &&
            double(reading.rateDenom) == m_streamRate) {
            timing.lostFrames = std::llround(jump);
        }
    }
    m_known = true;
    m_ticks = reading.ticks;
    m_framesSince = frames;
}

} // namespace metronome::sound
