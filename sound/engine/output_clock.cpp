#include "output_clock.h"

#include <atomic>

#include <algorithm>
#include <cmath>

namespace metronome::sound {

namespace {

// Each reading weighs e^(-s / kWindowSeconds), s the seconds of frames played since it: the line
// averages the readings' scatter over a few seconds and still follows their slow wander.
constexpr double kWindowSeconds = 5.0;
// No device's frames run farther than this off its nominal rate against the monotonic clock (a
// crystal's 100 ppm; a null sink timed by the system's clock, more): the slope stays within it,
// which holds it while a few jittery readings would tilt it far off.
constexpr double kRatePpm = 500.0;
// A reading this far off the line is a late wake-up, and left out; kStepReadings in a row to one
// side mean the output now plays its frames at other times (a skip or a stall it did not report).
constexpr double kStepNs = 1.5e6;
constexpr int kStepReadings = 3;

} // namespace

OutputClock::OutputClock(double nominalRate) noexcept
    : m_nominalRate(nominalRate), m_nsPerFrame(1e9 / nominalRate)
{}

void OutputClock::reset() noexcept
{
    m_valid = false;
    m_lostPlace = false;
}

void OutputClock::lostPlace() noexcept
{
    m_lostPlace = m_valid;
}

void OutputClock::begin(std::int64_t frame, std::int64_t timeNs) noexcept
{
    // A new place for the frames, not a new crystal: the co-moments, each about its own place's
    // means, keep the slope the readings before gave; the place is fitted anew.
    m_valid = true;
    m_offLine = 0;
    m_origin = timeNs;
    m_firstFrame = frame;
    m_weight = m_meanX = m_meanY = 0.0;
    m_baseFrame = frame;
    fit(frame, timeNs);
}

void OutputClock::fit(std::int64_t frame, std::int64_t timeNs) noexcept
{
    const double x = double(frame - m_firstFrame);
    const double y = double(timeNs - m_origin);
    const double decay = std::exp(-double(frame - m_baseFrame) / (kWindowSeconds * m_nominalRate));
    m_weight = m_weight * decay + 1.0;
    m_sxx *= decay;
    m_sxy *= decay;
    const double dx = x - m_meanX;
    m_meanX += dx / m_weight;
    m_meanY += (y - m_meanY) / m_weight;
    m_sxx += dx * (x - m_meanX);
    m_sxy += dx * (y - m_meanY);
    const double nominal = 1e9 / m_nominalRate;
    const double fitted = m_sxx > 0.0 ? m_sxy / m_sxx : nominal;
    m_nsPerFrame =
        std::clamp(fitted, nominal * (1.0 - kRatePpm * 1e-6), nominal * (1.0 + kRatePpm * 1e-6));
    m_baseFrame = frame;
    m_base = m_meanY + (x - m_meanX) * m_nsPerFrame;
}

void OutputClock::update(std::int64_t frame, std::int64_t timeNs) noexcept
{
    if (!m_valid || m_lostPlace) {
        m_lostPlace = false;
        // Numbered across every clock of the program: a row counted on one path's or rate's
        // stream never takes a new stream's place for its own.
        static std::atomic<std::uint32_t> places{0};
        m_places = places.fetch_add(1, std::memory_order_relaxed) + 1;
        begin(frame, timeNs);
        return;
    }
    if (frame <= m_baseFrame) {
        return; // nothing played since the last reading: it says no more
    }
    const double error =
        double(timeNs - m_origin) - m_base - double(frame - m_baseFrame) * m_nsPerFrame;
    if (std::abs(error) > kStepNs) {
        const int side = error > 0.0 ? 1 : -1;
        m_offLine = m_offLine * side > 0 ? m_offLine + side : side;
        if (std::abs(m_offLine) >= kStepReadings) {
            begin(frame, timeNs); // the first readings after a stall are late themselves
        }
        return;
    }
    m_offLine = 0;
    fit(frame, timeNs);
}

} // namespace metronome::sound
