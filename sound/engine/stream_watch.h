#pragma once

// The two things the keeper reads to know what the stream should do: whether beats want it
// (BeatDemand) and whether the running stream still shows life (StreamActivity), which the beeps'
// paths read too, to send no beep to a stream that will not play it.

#include "thread_role.h"

#include <atomic>
#include <chrono>
#include <cstdint>

namespace metronome::sound {

/// Whether any row runs or a beep was asked for lately: the stream should run.
class BeatDemand
{
public:
    /// The stream keeps running this long after the last beep, then pauses.
    static constexpr std::chrono::nanoseconds kIdleAfter = std::chrono::seconds(1);

    /// Window: a row starts; true for the first one, and the keeper should look at once.
    bool rowStarted() noexcept
    {
        METRONOME_ON_THREAD(kWindow);
        return m_rowsOn.fetch_add(1) == 0;
    }
    /// Window.
    void rowStopped() noexcept
    {
        METRONOME_ON_THREAD(kWindow);
        m_rowsOn.fetch_sub(1);
    }
    /// Window: a beep was asked for, to be heard at @p atNs.
    void requested(std::int64_t atNs) noexcept
    {
        METRONOME_ON_THREAD(kWindow);
        m_lastRequestNs.store(atNs, std::memory_order_relaxed);
    }

    /// Any (the keeper reads it).
    [[nodiscard]] bool wanted(std::int64_t nowNs) const noexcept
    {
        return m_rowsOn.load() > 0 ||
               nowNs < m_lastRequestNs.load(std::memory_order_relaxed) + kIdleAfter.count();
    }

private:
    std::atomic<int> m_rowsOn{0};
    std::atomic<std::int64_t> m_lastRequestNs{0};
};

/// When the running stream last showed life (asked for a buffer, or told where playback is), and
/// whether it has been found lost since it started.
class StreamActivity
{
public:
    /// Keeper: the stream starts now (the first time, or again after a pause or a reopen).
    void started(std::int64_t nowNs) noexcept
    {
        METRONOME_ON_THREAD(kKeeper);
        m_lastNs.store(nowNs, std::memory_order_relaxed);
        m_lost.store(false, std::memory_order_relaxed);
    }
    /// Audio, Output, Window (wherever the open output's timing comes in).
    void mark(std::int64_t nowNs) noexcept
    {
        METRONOME_ON_THREAD(kAudio | kOutput | kWindow);
        m_lastNs.store(nowNs, std::memory_order_relaxed);
    }
    /// Any (the keeper's StreamLossListener::streamLost): the output has found its stream gone.
    void lose() noexcept { m_lost.store(true, std::memory_order_relaxed); }
    /// Keeper: to find a stall.
    [[nodiscard]] std::int64_t last() const noexcept
    {
        METRONOME_ON_THREAD(kKeeper);
        return m_lastNs.load(std::memory_order_relaxed);
    }
    /// Window: whether the stream is not lost and has shown life within @p quietNs before
    /// @p nowNs: a beep sent to it now will sound.
    [[nodiscard]] bool playing(std::int64_t nowNs, std::int64_t quietNs) const noexcept
    {
        METRONOME_ON_THREAD(kWindow);
        return !m_lost.load(std::memory_order_relaxed) &&
               nowNs - m_lastNs.load(std::memory_order_relaxed) <= quietNs;
    }

private:
    std::atomic<std::int64_t> m_lastNs{0};
    std::atomic<bool> m_lost{false};
};

} // namespace metronome::sound
