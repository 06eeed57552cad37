#pragma once

// How long before it is heard a beep must reach the stream: the ticks come that much ahead of
// their beats, and kLateTicks more (AudioBeeper::tickLead). It starts at a safe guess; once the
// open stream has said how far ahead it plays, it grows to cover that and an audio thread woken
// late. It never shrinks.
//
// The two cover operations come from the open output's timing, one call at a time, so that the
// delay has one writer at a time.

#include "thread_role.h"

#include <atomic>
#include <chrono>
#include <cstdint>

namespace metronome::sound {

class OutputDelay
{
public:
    /// How late an audio thread may wake for its buffer.
    static constexpr std::chrono::nanoseconds kWakeMargin = std::chrono::milliseconds(2);
    /// The delay until the stream has said how far ahead it plays.
    static constexpr std::chrono::nanoseconds kFirst = std::chrono::milliseconds(40);

    /// Any: the delay now, in nanoseconds.
    [[nodiscard]] std::int64_t ns() const noexcept { return m_ns.load(std::memory_order_relaxed); }

    /// Audio: a pulling output's buffer asked for now is heard @p aheadNs from now and lasts
    /// @p bufferNs. A beep asked for just after one buffer goes into the next, heard that much
    /// later: the delay covers both.
    void coverPulledBuffer(std::int64_t aheadNs, std::int64_t bufferNs) noexcept
    {
        METRONOME_ON_THREAD(kAudio);
        grow(aheadNs + bufferNs + kWakeMargin.count());
    }

    /// Output, Window (as PlaybackListener::onReading): a writing output's frame must be written
    /// @p leadNs before it is heard, and a beep is written as its tick comes.
    void coverWriteLead(std::int64_t leadNs) noexcept
    {
        METRONOME_ON_THREAD(kOutput | kWindow);
        grow(leadNs + kWakeMargin.count());
    }

private:
    void grow(std::int64_t needNs) noexcept
    {
        if (needNs > m_ns.load(std::memory_order_relaxed)) {
            m_ns.store(needNs, std::memory_order_relaxed);
        }
    }

    std::atomic<std::int64_t> m_ns{kFirst.count()};
};

} // namespace metronome::sound
