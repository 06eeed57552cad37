/*
 * Turns ticks into samples at exact stream frames. Playback readings arrive through onReading,
 * which feeds the clock and the write lead; place and cancel then use both to find the first frame
 * still reachable, change the track and write the resulting samples to the output. Nothing can be
 * placed until attach has set an output and a reading has made the clock valid. Keeper calls that
 * swap or drop the output share the writer's lock with those writes.
 */
#include "written_beeps.h"

#include "thread_role.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace metronome::sound {

namespace {

/// The first whole frame at or after @p frame, a frame the clock's line maps with its fraction:
/// one that the line's rounding puts a hair past a whole frame is that frame.
double firstWholeFrame(double frame)
{
    // With the tolerance 480.0000004 gives 480, where a bare ceil would give 481; 480.3 still
    // gives 481.
    return std::ceil(frame - 1e-6);
}

} // namespace

WrittenBeeps::WrittenBeeps(OutputDelay& delay, StreamActivity& activity, MonotonicNow now)
    : m_delay(delay), m_activity(activity), m_now(std::move(now))
{}

bool WrittenBeeps::attach(AudioOutput& output, StreamLossListener& loss, std::string& why)
{
    METRONOME_ON_THREAD(kKeeper);
    WritingOutput& writing = *output.writing();
    if (!writing.open(*this, loss, why)) {
        return false;
    }
    const double rate = writing.rate();
    const std::lock_guard writerHeld(m_writerLock);
    // A reattach at the same rate keeps the sound, track and clock. The clock is replaced under
    // its own lock as well, since onReading and line reach it without the writer's lock.
    if (!m_sound || m_sound->sampleRate() != rate) {
        m_sound = std::make_unique<BeepSound>(rate);
        m_track = std::make_unique<BeepTrack>(*m_sound);
        const std::lock_guard clockHeld(m_clockLock);
        m_clock = std::make_unique<OutputClock>(rate);
        m_rate = rate;
    }
    // place and cancel take a non-null output as proof that the track and clock exist, so it is
    // set only once they do.
    m_output = &writing;
    return true;
}

void WrittenBeeps::detach() noexcept
{
    METRONOME_ON_THREAD(kKeeper);
    const std::lock_guard writerHeld(m_writerLock);
    // Taking the writer's lock waits out a write in progress, so none uses the output once this
    // returns.
    m_output = nullptr;
}

void WrittenBeeps::restart() noexcept
{
    METRONOME_ON_THREAD(kKeeper);
    const std::lock_guard writerHeld(m_writerLock);
    if (m_output == nullptr) {
        return;
    }
    m_track->clear();
    const std::lock_guard clockHeld(m_clockLock);
    m_clock->reset();
}

bool WrittenBeeps::send(std::int64_t atNs, std::size_t row)
{
    METRONOME_ON_THREAD(kWindow);
    return place(kByTime, atNs, row, 0);
}

bool WrittenBeeps::sendFrame(std::int64_t frame, std::int64_t atNs, std::size_t row,
                             std::uint64_t identity)
{
    METRONOME_ON_THREAD(kWindow);
    return place(frame, atNs, row, identity);
}

bool WrittenBeeps::place(std::int64_t frame, std::int64_t atNs, std::size_t row,
                         std::uint64_t identity)
{
    const std::lock_guard writerHeld(m_writerLock);
    if (m_output == nullptr || m_muted.load(std::memory_order_relaxed) ||
        !m_activity.playing(m_now(), kQuiet.count())) {
        return false; // none, or one that would not sound it
    }
    std::int64_t startFrame = 0;
    {
        const std::lock_guard clockHeld(m_clockLock);
        if (!m_clock->valid()) {
            return false; // the stream has not said yet where it is
        }
        // A beep whose frame can no longer be reached sounds on the first one that can.
        const double earliest =
            m_clock->frameAt(m_now() + m_leadNs.load(std::memory_order_relaxed));
        // A frame number means something only on the line it was counted on. Identity 0 skips that
        // check; a mismatch falls back to the beep's time.
        const bool counted =
            frame != kByTime && (identity == 0 || identity == m_clock->line().place);
        const double wanted = counted ? double(frame) : m_clock->frameAt(atNs);
        // If the earliest reachable frame is 1000.2, a beep wanted at 990 goes to 1001 and one
        // wanted at 1500 stays there. Rounding 1000.2 to the nearest would pick 1000, already out
        // of reach.
        startFrame = std::llround(std::max(wanted, firstWholeFrame(earliest)));
    }
    const auto samples = m_track->add(startFrame, row);
    m_output->write(startFrame, samples.data(), samples.size());
    return true;
}

bool WrittenBeeps::line(StreamLine& line)
{
    METRONOME_ON_THREAD(kWindow);
    const std::lock_guard clockHeld(m_clockLock);
    // Unlike place, this does not check the output first, so the clock may not exist yet.
    if (!m_clock || !m_clock->valid()) {
        return false;
    }
    line.line = m_clock->line();
    line.identity = line.line.place;
    line.rate = m_rate;
    return true;
}

void WrittenBeeps::cancel(std::size_t row, std::int64_t fromNs)
{
    METRONOME_ON_THREAD(kWindow);
    const std::lock_guard writerHeld(m_writerLock);
    if (m_output == nullptr || m_muted.load(std::memory_order_relaxed)) {
        return;
    }
    std::int64_t from = 0;
    {
        const std::lock_guard clockHeld(m_clockLock);
        if (!m_clock->valid()) {
            return;
        }
        // What the stream has taken already sounds as it is.
        const double earliest =
            m_clock->frameAt(m_now() + m_leadNs.load(std::memory_order_relaxed));
        from = std::llround(std::max(m_clock->frameAt(fromNs), firstWholeFrame(earliest)));
    }
    while (const auto undone = m_track->takeBack(row, from)) {
        m_output->write(undone->frame, undone->samples.data(), undone->samples.size());
    }
}

void WrittenBeeps::onReading(const PlaybackReading& reading) noexcept
{
    METRONOME_ON_THREAD(kOutput | kWindow);
    // Marked before the checks below, so a reading without a usable time still shows that the
    // stream is alive.
    m_activity.mark(m_now());
    {
        const std::lock_guard clockHeld(m_clockLock);
        if (!m_clock) {
            return;
        }
        if (!reading.continuous) {
            m_clock->lostPlace();
        }
        // A zero time leaves the line as it is, but the lead below is still taken.
        if (reading.heardAtNs != 0) {
            m_clock->update(reading.frame, reading.heardAtNs);
        }
    }
    m_leadNs.store(reading.leadNs, std::memory_order_relaxed);
    m_delay.coverWriteLead(reading.leadNs);
}

} // namespace metronome::sound
