#include "output_clock.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace metronome::sound {

namespace {

// Readings this far off the line, two in a row, are no jitter: the stream stalled or skipped, so
// start again at once. A single one is most often a late wake-up.
constexpr double kResyncNs = 20e6;
constexpr int kResyncReadings = 2;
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
// The beats keep to the old line after a step to later times of up to this much in all; after a
// longer stall they move at once. Nor do they keep to it for longer than kHoldLongestNs, however
// often the output steps meanwhile: they move onto the line being found then.
constexpr double kHoldNs = 200e6;
constexpr double kHoldLongestNs = 2e9;
// Once fitted, the loop follows the device's drift only: 0.003 Hz as the line is found (the first
// fit, or a new place after a step or a restart), narrowing as it ages to 0.001 Hz from 30 s on,
// so that a slope a little wrong (the first fit's, or the old device's after a move) is put right
// within a minute or so. Slower than the answers' wander of tens of seconds, it leaves every
// row's beats on a line of their own in the output's frames, to about a frame.
constexpr double kFittedBandwidthHz = 0.003;
constexpr double kSteadyBandwidthHz = 0.001;

} // namespace

OutputClock::OutputClock(double nominalRate) noexcept
    : m_nominalRate(nominalRate), m_nsPerFrame(1e9 / nominalRate)
{}

void OutputClock::reset() noexcept
{
    m_phase = Phase::NoLine;
    m_lostPlace = false;
    m_holding = false; // the old line says nothing now: nothing to hold on to
    m_placeHeld = false;
}

void OutputClock::lostPlace() noexcept
{
    m_lostPlace = m_phase != Phase::NoLine;
}

void OutputClock::endHold() noexcept
{
    if (m_holding) {
        m_holding = false;
        if (m_placeHeld) {
            m_placeHeld = false;
            ++m_places; // the frames' new place, found
        }
    }
}

void OutputClock::begin(std::int64_t frame, std::int64_t timeNs, double stepNs,
                        bool newPlace) noexcept
{
    m_phase = m_slopeKnown ? Phase::Reanchoring : Phase::FittingLine;
    // After a step to later times the beats keep to the line they were on until the new one is
    // found, and then move onto it once, rather than with every reading of its first moments
    // (the first after a stall are often late themselves). They can: what the old line gives is
    // still ahead of what the output plays. After a step to earlier times it may not be, so they
    // move at once. A second step while the line is found again is weighed against the line
    // held (update has ended any hold that lasted too long).
    if (m_holding) {
        stepNs = double(timeNs - m_held.origin) - m_held.base -
                 double(frame - m_held.baseFrame) * m_held.nsPerFrame;
    }
    if (stepNs <= 0.0 || stepNs >= kHoldNs || m_phase != Phase::Reanchoring) {
        m_holding = false;
    } else if (!m_holding) {
        m_holding = true;
        m_heldSinceNs = timeNs;
        m_held = {m_origin, m_baseFrame, m_base, m_nsPerFrame, 0};
    }
    // The frames' place changes where there was no line, or where the output said so: at once,
    // or, while the beats keep to the old line, once the new one is found.
    if (newPlace && m_holding) {
        m_placeHeld = true;
    } else if (newPlace) {
        ++m_places;
    }
    m_offLine = 0;
    m_farOff = 0;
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
        begin(frame, timeNs, 0.0, true);
        return;
    }
    const std::int64_t frames = frame - m_baseFrame;
    if (frames <= 0) {
        return;
    }
    const double predicted = m_base + double(frames) * m_nsPerFrame;
    const double error = double(timeNs - m_origin) - predicted;
    if (m_holding && timeNs - m_heldSinceNs > kHoldLongestNs) {
        endHold();
    }
    if (m_lostPlace) {
        m_lostPlace = false;
        begin(frame, timeNs, error, true);
        return;
    }
    if (std::abs(error) > kStepNs) {
        const int side = error > 0.0 ? 1 : -1;
        m_offLine = m_offLine * side > 0 ? m_offLine + side : side;
        if (std::abs(error) > kResyncNs) {
            m_farOff = m_farOff * side > 0 ? m_farOff + side : side;
        } else {
            m_farOff = 0;
        }
        if (std::abs(m_farOff) >= kResyncReadings || std::abs(m_offLine) >= kStepReadings) {
            begin(frame, timeNs, error, false);
        }
        return; // a late wake-up says nothing about the line
    }
    m_offLine = 0;
    m_farOff = 0;
    if (m_phase != Phase::Tracking) {
        fit(frame, timeNs);
        const double seconds = m_phase == Phase::FittingLine ? kFitSeconds : kReanchorSeconds;
        if (double(frame - m_firstFrame) >= seconds * m_nominalRate) {
            m_phase = Phase::Tracking;
            m_slopeKnown = true;
            endHold();
        }
        return;
    }
    const double age = double(frame - m_firstFrame) / m_nominalRate;
    const double bandwidthHz =
        std::max(kSteadyBandwidthHz, kFittedBandwidthHz * kFitSeconds / std::max(age, kFitSeconds));
    const double omega = 2.0 * std::numbers::pi * bandwidthHz * double(frames) / m_nominalRate;
    m_base = predicted + std::numbers::sqrt2 * omega * error;
    m_baseFrame = frame;
    m_nsPerFrame += omega * omega * error / double(frames);
}

ClockLine OutputClock::line() const noexcept
{
    ClockLine line = m_holding ? m_held : ClockLine{m_origin, m_baseFrame, m_base, m_nsPerFrame, 0};
    line.place = m_places;
    return line;
}

} // namespace metronome::sound
