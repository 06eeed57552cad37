#include "output_clock.h"

#include <cmath>
#include <numbers>

namespace metronome::sound {

namespace {

constexpr double kFitSeconds = 10.0;
// Until the readings span this long, the slope is the one known before (the nominal rate at first)
// moved towards the fitted one only as far as the readings pin it down better than a device's
// crystal is known (about 100 ppm): fitted alone to a few jittery readings it would be off by
// hundreds of ppm, while many precise ones find a sink's own rate well within the first second.
constexpr double kSlopeSpanSeconds = 1.0;
constexpr double kCrystalPpm = 100.0;
constexpr double kMinBlendReadings = 8.0;
constexpr double kReanchorSeconds = 0.5;
// Readings this far off the line, several in a row to the same side, mean the output moved (an
// underrun it did not report, a stall); single ones are only a late wake-up, however late. The
// first answers after a stall may still be late themselves (Wine's are, by some ms).
constexpr double kStepNs = 1.5e6;
constexpr int kStepReadings = 4;
constexpr double kBandwidthHz = 0.01;
// The beats are placed through a line of their own, straight from the end of the first fit on:
// the readings wander by a tenth of a millisecond over tens of seconds, and a line that followed
// them would bend every row of beats with them. It keeps within this of the readings' line: when
// it strays further, its slope takes it back over the catch-up time, and is the readings' line's
// again once it is there. So it bends at most twice in many minutes, by a few ppm.
constexpr double kPlacingBandNs = 1e6;
constexpr double kCatchUpSeconds = 300.0;

} // namespace

OutputClock::OutputClock(double nominalRate) noexcept
    : m_nominalRate(nominalRate), m_nsPerFrame(1e9 / nominalRate)
{}

void OutputClock::reset() noexcept
{
    m_phase = Phase::NoLine;
}

double OutputClock::readingsNs(std::int64_t frame) const noexcept
{
    return double(m_origin - m_placingOrigin) + m_base + double(frame - m_baseFrame) * m_nsPerFrame;
}

void OutputClock::placeOnReadings() noexcept
{
    m_catchingUp = 0;
    m_placingOrigin = m_origin;
    m_placingFrame = m_baseFrame;
    m_placingBase = m_base;
    m_placingNsPerFrame = m_nsPerFrame;
}

void OutputClock::follow(std::int64_t frame) noexcept
{
    if (m_phase != Phase::Tracking) {
        if (!m_holdPlacing) {
            placeOnReadings(); // the fit's line, as it stands: the beats' too until it is done
        }
        return;
    }
    if (m_holdPlacing) {
        // The line found again after a step: the beats move onto it, once.
        m_holdPlacing = false;
        placeOnReadings();
        return;
    }
    const std::int64_t frames = frame - m_placingFrame;
    if (frames <= 0) {
        return;
    }
    // The placing line moved on to this frame, and how far the readings' line lies from it there.
    m_placingBase += double(frames) * m_placingNsPerFrame;
    m_placingFrame = frame;
    const double error = readingsNs(frame) - m_placingBase;
    if (m_catchingUp == 0 && std::abs(error) > kPlacingBandNs) {
        m_catchingUp = error > 0.0 ? 1 : -1;
        m_placingNsPerFrame = m_nsPerFrame + error / (kCatchUpSeconds * m_nominalRate);
    } else if (m_catchingUp != 0 && error * double(m_catchingUp) <= 0.0) {
        m_catchingUp = 0;
        m_placingNsPerFrame = m_nsPerFrame;
    }
}

void OutputClock::begin(std::int64_t frame, std::int64_t timeNs, bool step) noexcept
{
    m_phase = m_slopeKnown ? Phase::Reanchoring : Phase::FittingLine;
    // After a step the stream's frames are what they were: the beats keep their line until the
    // new one is found, and then move once. After a reset they may count from anew.
    m_holdPlacing = step && m_phase == Phase::Reanchoring;
    m_offLine = 0;
    m_origin = timeNs;
    m_firstFrame = frame;
    m_count = m_meanX = m_meanY = m_sxx = m_sxy = m_syy = 0.0;
    m_priorNsPerFrame = m_nsPerFrame;
    fit(frame, timeNs);
    if (!m_holdPlacing) {
        placeOnReadings(); // a new line is one step, at once
    }
}

void OutputClock::fit(std::int64_t frame, std::int64_t timeNs) noexcept
{
    const double x = double(frame - m_firstFrame);
    const double y = double(timeNs - m_origin);
    m_count += 1.0;
    const double dx = x - m_meanX;
    m_meanX += dx / m_count;
    const double dy = y - m_meanY;
    m_meanY += dy / m_count;
    m_sxx += dx * (x - m_meanX);
    m_sxy += dx * (y - m_meanY);
    m_syy += dy * (y - m_meanY);
    if (m_phase == Phase::FittingLine && m_sxx > 0.0) {
        const double fitted = m_sxy / m_sxx;
        if (x >= kSlopeSpanSeconds * m_nominalRate) {
            m_nsPerFrame = fitted;
        } else if (m_count >= kMinBlendReadings) {
            // Each weighed by how well it is known: the fit by its readings' scatter about it.
            const double scatter = std::max(0.0, m_syy - m_sxy * fitted) / (m_count - 2.0);
            const double fitVariance = scatter / m_sxx;
            const double prior = m_priorNsPerFrame * kCrystalPpm * 1e-6;
            const double weight = prior * prior / (prior * prior + fitVariance);
            m_nsPerFrame = m_priorNsPerFrame + weight * (fitted - m_priorNsPerFrame);
        }
    }
    // With a single reading the slope is the one known before it.
    m_baseFrame = frame;
    m_base = m_meanY + (x - m_meanX) * m_nsPerFrame;
}

void OutputClock::update(std::int64_t frame, std::int64_t timeNs) noexcept
{
    if (m_phase == Phase::NoLine) {
        begin(frame, timeNs, false);
        return;
    }
    const std::int64_t frames = frame - m_baseFrame;
    if (frames <= 0) {
        return;
    }
    const double predicted = m_base + double(frames) * m_nsPerFrame;
    const double error = double(timeNs - m_origin) - predicted;
    if (std::abs(error) > kStepNs) {
        const int side = error > 0.0 ? 1 : -1;
        m_offLine = m_offLine * side > 0 ? m_offLine + side : side;
        if (std::abs(m_offLine) >= kStepReadings) {
            begin(frame, timeNs, true);
        }
        return; // a late wake-up says nothing about the line
    }
    m_offLine = 0;
    if (m_phase != Phase::Tracking) {
        fit(frame, timeNs);
        const double seconds = m_phase == Phase::FittingLine ? kFitSeconds : kReanchorSeconds;
        if (double(frame - m_firstFrame) >= seconds * m_nominalRate) {
            m_phase = Phase::Tracking;
            m_slopeKnown = true;
        }
        follow(frame);
        return;
    }
    const double omega = 2.0 * std::numbers::pi * kBandwidthHz * double(frames) / m_nominalRate;
    m_base = predicted + std::numbers::sqrt2 * omega * error;
    m_baseFrame = frame;
    m_nsPerFrame += omega * omega * error / double(frames);
    follow(frame);
}

double OutputClock::frameAt(std::int64_t timeNs) const noexcept
{
    return double(m_placingFrame) +
           (double(timeNs - m_placingOrigin) - m_placingBase) / m_placingNsPerFrame;
}

} // namespace metronome::sound
