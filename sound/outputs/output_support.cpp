/*
 * Checks version strings, copies mono samples into interleaved channels and runs the thread that
 * feeds a device. The conversions work on their arguments alone. The thread and its owner share
 * one flag, which the feed function has to poll, or stop() would wait for ever.
 */
#include "output_support.h"

#include "realtime.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <utility>

namespace metronome::sound {

bool libraryAtLeast(const char* version, int major, int minor, int micro) noexcept
{
    if (version == nullptr) {
        return false;
    }
    std::array<int, 3> found{};
    const char* at = version;
    const char* const end = version + std::strlen(version);
    for (std::size_t i = 0; i < found.size(); ++i) {
        if (i > 0) {
            if (at == end || *at != '.') {
                return false;
            }
            ++at;
        }
        const auto [next, error] = std::from_chars(at, end, found[i]);
        if (error != std::errc() || next == at) {
            return false;
        }
        at = next;
    }
    // Arrays compare from the left: 1.4.2 passes for 1.3.81, as 4 against 3 decides.
    return found >= std::array<int, 3>{major, minor, micro};
}

void spreadToChannels(const float* mono, std::size_t frames, unsigned channels, float* out) noexcept
{
    for (std::size_t i = 0; i < frames; ++i) {
        std::fill_n(out + i * channels, channels, mono[i]);
    }
}

void spreadToChannels(const float* mono, std::size_t frames, unsigned channels,
                      std::int16_t* out) noexcept
{
    for (std::size_t i = 0; i < frames; ++i) {
        // Clamping first keeps the cast in range: 1.5 gives 32767, -1.0 gives -32767.
        const float v = std::clamp(mono[i], -1.0F, 1.0F) * 32767.0F;
        std::fill_n(out + i * channels, channels, std::int16_t(v));
    }
}

void OutputThread::start(int priority, std::function<void()> feed)
{
    // Assigning to a std::thread that is still joinable ends the program, so an earlier run is
    // joined first.
    stop();
    m_running.store(true);
    m_thread = std::thread([priority, feed = std::move(feed)] {
        // Where the system grants no real-time priority, the thread stays as it is.
        const RealtimeScope realtime(priority);
        feed();
    });
}

void OutputThread::stop() noexcept
{
    m_running.store(false);
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

} // namespace metronome::sound
