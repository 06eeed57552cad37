#pragma once

// The two things the keeper reads to know what the stream should do: whether beats want it
// (BeatDemand) and whether the running stream still shows life (StreamActivity).

#include <atomic>
#include <chrono>
#include <cstdint>

namespace metronome::sound {

/// Whether any row runs or a beep was asked for lately: the stream should run. rowStarted,
/// rowStopped and requested on the window's thread; wanted on any thread.
class BeatDemand
{
public:
    /// The stream keeps running this long after the last beep, then pauses.
    static constexpr std::chrono::nanoseconds kIdleAfter = std::chrono::seconds(1);

    /// True for the first row that starts: the keeper should look at once.
    bool rowStarted() noexcept { return m_rowsOn.fetch_add(1) == 0; }
    void rowStopped() noexcept { m_rowsOn.fetch_sub(1); }
    /// A beep was asked for, to be heard at @p atNs.
    void requested(std::int64_t atNs) noexcept
    {
        m_lastRequestNs.store(atNs, std::memory_order_relaxed);
    }

    [[nodiscard]] bool wanted(std::int64_t nowNs) const noexcept
    {
        return m_rowsOn.load() > 0 ||
               nowNs < m_lastRequestNs.load(std::memory_order_relaxed) + kIdleAfter.count();
    }

private:
    std::atomic<int> m_rowsOn{0};
    std::atomic<std::int64_t> m_lastRequestNs{0};
};

/// When the running stream last showed life: asked for a buffer, or told where playback is. The
/// open output's thread marks it; the keeper marks it as it starts the stream, and reads it to
/// find a stall.
class StreamActivity
{
public:
    void mark(std::int64_t nowNs) noexcept { m_lastNs.store(nowNs, std::memory_order_relaxed); }
    [[nodiscard]] std::int64_t last() const noexcept
    {
        return m_lastNs.load(std::memory_order_relaxed);
    }

private:
    std::atomic<std::int64_t> m_lastNs{0};
};

} // namespace metronome::sound
