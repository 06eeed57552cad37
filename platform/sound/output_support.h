#pragma once

// What the outputs share beside the output interface: the arithmetic that turns a device's
// account of playback into the time a buffer is heard, the conversion of the beeper's mono floats
// into a device's own sample layout, the report of a lost stream, the reading of a client
// library's version, and the thread that feeds a device for one run of its stream. Each function
// says which thread calls it; none of them locks or allocates but OutputThread's start.

#include "audio_output.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>

namespace metronome::platform {

/// The rate every output asks its server or device for: 48 kHz, the desktop servers' own.
inline constexpr std::uint32_t kStreamRate = 48000;
/// How long an open waits for a sound server to answer before it gives up on it.
inline constexpr std::chrono::seconds kConnectTimeout{2};
/// The real-time priority of a thread that feeds a device (ALSA's writer, WASAPI's feeder): low,
/// but ahead of every thread at normal priority. On Windows the thread joins the multimedia
/// scheduler's task instead, which has its own.
inline constexpr int kFeederPriority = 4;

/// When the frame @p framesAhead frames after the one being played at @p readAtNs (monotonic ns)
/// will be heard, at @p rate frames per second. Audio thread.
[[nodiscard]] constexpr std::int64_t heardAtNs(std::int64_t readAtNs, double framesAhead,
                                               double rate) noexcept
{
    return readAtNs + std::int64_t(framesAhead * 1e9 / rate);
}

/// Copies @p frames mono samples into @p channels interleaved float channels. Audio thread.
void spreadToChannels(const float* mono, std::size_t frames, unsigned channels,
                      float* out) noexcept;

/// The same as 16-bit integers, clipped to their range. Audio thread.
void spreadToChannels(const float* mono, std::size_t frames, unsigned channels,
                      std::int16_t* out) noexcept;

/// Whether the library version @p version ("1.4.2", as client libraries report theirs at run
/// time; anything after the third number is ignored) is @p major.@p minor.@p micro or later. A
/// version that does not read as three numbers is taken as older. Any thread.
[[nodiscard]] bool libraryAtLeast(const char* version, int major, int minor, int micro) noexcept;

/// Marks an output's stream lost in @p lost (which its AudioOutput::lost reads), and tells
/// @p source (if there is one yet) the first time. On whichever of the output's threads finds it.
inline void markLost(std::atomic<bool>& lost, AudioSource* source) noexcept
{
    if (!lost.exchange(true) && source != nullptr) {
        source->streamLost();
    }
}

/// The thread that feeds a device for one run of its stream, at a real-time priority where the
/// system grants one: started by the output's start and joined by its pause, so that while the
/// stream is paused no thread of the output runs at all. start, stop and the destructor on the
/// keeper thread; running() on the fed thread.
class OutputThread
{
public:
    OutputThread() = default;
    ~OutputThread() { stop(); }
    OutputThread(const OutputThread&) = delete;
    OutputThread& operator=(const OutputThread&) = delete;

    /// Runs @p feed on a new thread raised to @p priority; @p feed returns once running() is false
    /// (or the device is lost).
    void start(int priority, std::function<void()> feed);
    /// Asks the thread to end and waits until it has; nothing if none runs.
    void stop() noexcept;

    [[nodiscard]] bool running() const noexcept { return m_running.load(); }
    [[nodiscard]] bool started() const noexcept { return m_thread.joinable(); }

private:
    std::atomic<bool> m_running{false}; // keeper writes, fed thread reads
    std::thread m_thread;
};

} // namespace metronome::platform
