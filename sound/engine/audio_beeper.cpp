#include "audio_beeper.h"

#include "beeper_hooks.h"
#include "output_delay.h"
#include "pulled_beeps.h"
#include "stream_keeper.h"
#include "stream_watch.h"
#include "thread_role.h"
#include "written_beeps.h"

#include "tempo_table.h"

#include <array>
#include <cmath>

#include <utility>

namespace metronome::sound {

struct AudioBeeper::Parts
{
    Parts(std::vector<OutputFactory> outputs, core::Beeper& bell, KeeperThread thread,
          MonotonicNow clock)
        : owner(kOwner | kWindow), now(std::move(clock)), fallback(bell),
          pulled(delay, activity, now), written(delay, activity, now),
          keeper(std::move(outputs), {&pulled, &written}, demand, activity, now, thread)
    {}

    // First: the thread that makes the beeper is its owner and the window's, while it lives.
    ThreadRoleScope owner;
    const MonotonicNow now;
    core::Beeper& fallback;
    OutputDelay delay;
    StreamActivity activity;
    BeatDemand demand;
    PulledBeeps pulled;
    WrittenBeeps written;
    StreamKeeper keeper; // last: its thread uses all of the above

    /// A row's beats counted in a stream's frames: the window's thread's own.
    struct RowCount
    {
        bool counted = false;
        std::uint64_t identity = 0; // the stream's line it counts on
        std::int64_t first = 0;     // the first beat's frame
        double period = 0.0;        // frames from one beat to the next, with their fraction
    };
    std::array<RowCount, core::TempoTable::kSize> counts{};

    /// Window: the beat of row @p row nearest @p beatNs on its count in the stream @p path plays,
    /// which it begins there where it has none on that stream's line yet; its number from the
    /// first, and its frame. False where the row is not counted.
    bool count(BeepPath& path, std::size_t row, std::chrono::nanoseconds period,
               std::int64_t beatNs, StreamLine& line, std::int64_t& number)
    {
        if (row >= counts.size() || period.count() <= 0 || !path.line(line)) {
            return false;
        }
        RowCount& c = counts[row];
        if (!c.counted || c.identity != line.identity) {
            // Begun, or carried onto this line through the monotonic clock.
            c = {true, line.identity, std::llround(line.line.frameAt(beatNs)),
                 double(period.count()) * line.rate / 1e9};
        }
        number = std::llround((line.line.frameAt(beatNs) - double(c.first)) / c.period);
        return true;
    }
    [[nodiscard]] std::int64_t frameOf(std::size_t row, std::int64_t number) const
    {
        return counts[row].first + std::llround(double(number) * counts[row].period);
    }
};

AudioBeeper::AudioBeeper(std::vector<OutputFactory> outputs, core::Beeper& fallback)
    : AudioBeeper(std::move(outputs), fallback, BeeperHooks{})
{}

AudioBeeper::AudioBeeper(std::vector<OutputFactory> outputs, core::Beeper& fallback,
                         const BeeperHooks& hooks)
    : m_parts(std::make_unique<Parts>(std::move(outputs), fallback, hooks.keeper, hooks.now))
{}

AudioBeeper::~AudioBeeper()
{
    METRONOME_ON_THREAD(kOwner);
    m_parts->pulled.mute();
    m_parts->written.mute();
    m_parts->keeper.stop();
}

std::optional<std::chrono::nanoseconds> BeeperHooks::stepKeeper(AudioBeeper& beeper)
{
    METRONOME_ON_THREAD(kOwner);
    return beeper.m_parts->keeper.runUntilIdle();
}

void AudioBeeper::beep()
{
    METRONOME_ON_THREAD(kWindow);
    beepAt(Clock::time_point(std::chrono::nanoseconds(m_parts->now() + m_parts->delay.ns())));
}

void AudioBeeper::beepAt(Clock::time_point beat, std::size_t row, std::chrono::nanoseconds period)
{
    METRONOME_ON_THREAD(kWindow);
    BeepPath* const path = m_parts->keeper.route();
    if (path == nullptr) {
        m_parts->fallback.beep();
        return;
    }
    const std::int64_t atNs = std::chrono::nanoseconds(beat.time_since_epoch()).count();
    StreamLine line;
    std::int64_t number = 0;
    const bool sent = m_parts->count(*path, row, period, atNs, line, number)
                          ? path->sendFrame(m_parts->frameOf(row, number), atNs, row, line.identity)
                          : path->send(atNs, row);
    if (!sent) {
        m_parts->fallback.beep(); // the stream cannot place it yet, or is going
    }
    m_parts->demand.requested(atNs);
}

void AudioBeeper::rowStarted() noexcept
{
    METRONOME_ON_THREAD(kWindow);
    if (m_parts->demand.rowStarted()) {
        m_parts->keeper.rowStarted();
    }
}

std::optional<AudioBeeper::Clock::time_point>
AudioBeeper::beatAfter(std::size_t row, std::chrono::nanoseconds period, Clock::time_point beat,
                       Clock::time_point now)
{
    METRONOME_ON_THREAD(kWindow);
    BeepPath* const path = m_parts->keeper.route();
    StreamLine line;
    std::int64_t number = 0;
    if (path == nullptr ||
        !m_parts->count(*path, row, period,
                        std::chrono::nanoseconds(beat.time_since_epoch()).count(), line, number)) {
        return std::nullopt;
    }
    const auto timeOf = [&](std::int64_t n) {
        return Clock::time_point(
            std::chrono::nanoseconds(line.line.timeAt(double(m_parts->frameOf(row, n)))));
    };
    Clock::time_point next = timeOf(++number);
    while (next < now) {
        next = timeOf(++number); // passed before its tick could come: not made up
    }
    return next;
}

void AudioBeeper::rowStopped(std::size_t row, Clock::time_point at) noexcept
{
    METRONOME_ON_THREAD(kWindow);
    m_parts->demand.rowStopped();
    if (row < m_parts->counts.size()) {
        m_parts->counts[row].counted = false; // its next start counts anew
    }
    if (BeepPath* const path = m_parts->keeper.route()) {
        path->cancel(row, std::chrono::nanoseconds(at.time_since_epoch()).count());
    }
}

std::chrono::nanoseconds AudioBeeper::tickLead() const noexcept
{
    METRONOME_ON_THREAD(kWindow);
    // An open output's stream, paused or not, plays by the time a row's first beat comes.
    if (!m_parts->keeper.attached()) {
        return std::chrono::nanoseconds(0);
    }
    return outputDelay() + kLateTicks;
}

std::chrono::nanoseconds AudioBeeper::outputDelay() const noexcept
{
    return std::chrono::nanoseconds(m_parts->delay.ns());
}

} // namespace metronome::sound
