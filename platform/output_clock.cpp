#include "output_clock.h"

#include <cmath>
#include <numbers>

namespace metronome::platform {

namespace {

// A reading this far off the line is no jitter: the stream stalled or skipped, so start again.
constexpr double kResyncNs = 20e6;

} // namespace

OutputClock::OutputClock(double nominalRate) noexcept
    : m_nominalRate(nominalRate), m_nsPerFrame(1e9 / nominalRate)
{}

void OutputClock::reset() noexcept
{
    // The device's rate, once learnt, still holds; only the line's place starts again.
    m_valid = false;
}

double OutputClock::bandwidthHz() const noexcept
{
    // Wide while the first readings come in, so that the line settles within a second or two,
    // then narrow, so that the jitter of single readings no longer moves it.
    const double seconds = double(m_baseFrame - m_firstFrame) / m_nominalRate;
    return seconds < 2.0 ? 1.0 : 0.1;
}

void OutputClock::update(std::int64_t frame, std::int64_t timeNs) noexcept
{
    if (!m_valid) {
        m_valid = true;
        m_origin = timeNs;
        m_firstFrame = frame;
        m_baseFrame = frame;
        m_base = 0.0;
        return;
    }
    const std::int64_t frames = frame - m_baseFrame;
    if (frames <= 0) {
        return;
    }
    const double predicted = m_base + double(frames) * m_nsPerFrame;
    const double error = double(timeNs - m_origin) - predicted;
    if (std::abs(error) > kResyncNs) {
        reset();
        update(frame, timeNs);
        return;
    }
    const double omega = 2.0 * std::numbers::pi * bandwidthHz() * double(frames) / m_nominalRate;
    m_base = predicted + std::numbers::sqrt2 * omega * error;
    m_baseFrame = frame;
    m_nsPerFrame += omega * omega * error / double(frames);
}

double OutputClock::frameAt(std::int64_t timeNs) const noexcept
{
    return double(m_baseFrame) + (double(timeNs - m_origin) - m_base) / m_nsPerFrame;
}

std::int64_t OutputClock::timeAt(std::int64_t frame) const noexcept
{
    return m_origin + std::llround(m_base + double(frame - m_baseFrame) * m_nsPerFrame);
}

} // namespace metronome::platform
