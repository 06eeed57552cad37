#include "output_clock.h"

#include <cmath>
#include <numbers>

namespace metronome::sound {

namespace {

// A reading this far off the line is no jitter: the stream stalled or skipped, so start again.
constexpr double kResyncNs = 20e6;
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
// underrun it did not report); single ones are only a late wake-up.
constexpr double kStepNs = 1.5e6;
constexpr int kStepReadings = 4;
constexpr double kBandwidthHz = 0.01;

} // namespace

OutputClock::OutputClock(double nominalRate) noexcept
    : m_nominalRate(nominalRate), m_nsPerFrame(1e9 / nominalRate)
{}

void OutputClock::reset() noexcept
{
    m_phase = Phase::NoLine;
}

void OutputClock::begin(std::int64_t frame, std::int64_t timeNs) noexcept
{
    m_phase = m_slopeKnown ? Phase::Reanchoring : Phase::FittingLine;
    m_offLine = 0;
    m_origin = timeNs;
    m_firstFrame = frame;
    m_count = m_meanX = m_meanY = m_sxx = m_sxy = m_syy = 0.0;
    m_priorNsPerFrame = m_nsPerFrame;
    fit(frame, timeNs);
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
        begin(frame, timeNs);
        return;
    }
    const std::int64_t frames = frame - m_baseFrame;
    if (frames <= 0) {
        return;
    }
    const double predicted = m_base + double(frames) * m_nsPerFrame;
    const double error = double(timeNs - m_origin) - predicted;
    if (std::abs(error) > kResyncNs) {
        begin(frame, timeNs);
        return;
    }
    if (std::abs(error) > kStepNs) {
        const int side = error > 0.0 ? 1 : -1;
        m_offLine = m_offLine * side > 0 ? m_offLine + side : side;
        if (std::abs(m_offLine) >= kStepReadings) {
            begin(frame, timeNs);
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
        return;
    }
    const double omega = 2.0 * std::numbers::pi * kBandwidthHz * double(frames) / m_nominalRate;
    m_base = predicted + std::numbers::sqrt2 * omega * error;
    m_baseFrame = frame;
    m_nsPerFrame += omega * omega * error / double(frames);
}

double OutputClock::frameAt(std::int64_t timeNs) const noexcept
{
    return double(m_baseFrame) + (double(timeNs - m_origin) - m_base) / m_nsPerFrame;
}

} // namespace metronome::sound
