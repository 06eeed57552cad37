#pragma once

// The beep on a real audio output, placed exactly on its beat. It knows no sound system and no
// toolkit: its owner hands it the outputs to try in order of preference (a sound server's own API
// first, the device itself last) and the beeper to fall back on while none of them opens.
//
// Threads: beep, beepAt, rowStarted and rowStopped come on the window's thread and return at once;
// each beep is stamped with the time it should be heard: the time it was due plus the output
// delay. The output delay starts at a safe guess and grows, once the stream has said how far ahead
// it renders, to cover that and a late tick; it never shrinks, so a row's beats stay on one grid.
// To an output that pulls its buffers, the beep goes as a request through a lock-free queue; the
// output's audio thread maps its time onto output frames through the output's own account of when
// each buffer is heard, and mixes the beep in. To an output that keeps a long buffer and takes
// beeps written over its frames, the window's thread maps the time through the line the output's
// readings give (under a lock the audio thread holds only to add a reading), mixes the beep with
// those it overlaps and writes them there and then: nothing is written before its tick, so a
// stopped row has nothing left to take back. A keeper opens, pauses, restarts and reopens the
// stream, so the window never waits on the sound system: a thread of the beeper's own, or, for
// tests, whoever calls keep().

#include "audio_output.h"
#include "beeper.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace metronome::platform {

class AudioBeeper final : public core::Beeper
{
public:
    using Clock = std::chrono::steady_clock;
    /// The monotonic clock in nanoseconds: the real one, or a test's simulated one.
    using Now = std::function<std::int64_t()>;

    enum class Keeper
    {
        OwnThread, ///< a keeper thread starts with the beeper and ends with it
        Caller,    ///< nothing runs until the owner calls keep()
    };

    /// Opens an output in the background and returns at once. @p fallback, which must outlive the
    /// beeper, sounds every beep while no output is open.
    AudioBeeper(std::vector<OutputFactory> outputs, core::Beeper& fallback,
                Keeper keeper = Keeper::OwnThread, Now now = &monotonicNowNs);
    /// Drops every pending beep and stops the output at once, without draining it.
    ~AudioBeeper() override;
    AudioBeeper(const AudioBeeper&) = delete;
    AudioBeeper& operator=(const AudioBeeper&) = delete;

    /// A beep due now. Window's thread.
    void beep() override;
    /// A beep that was due at @p due (a tick delivered late still sounds on its beat). Window's
    /// thread.
    void beepAt(Clock::time_point due);

    /// A row's beat has started or stopped: the stream runs while any row does (and a second
    /// after the last beep), and is paused otherwise. Window's thread.
    void rowStarted() noexcept;
    void rowStopped() noexcept;

    /// Keeper::Caller only: does what the keeper thread would do now, until it would wait.
    void keep();

    /// How long after its due time a beep is heard. Any thread.
    [[nodiscard]] std::chrono::nanoseconds outputDelay() const noexcept;

private:
    struct Shared;
    std::unique_ptr<Shared> m_shared;
};

} // namespace metronome::platform
