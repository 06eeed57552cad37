#pragma once

// The beep on a real audio output, placed exactly on its beat. It knows no sound system and no
// toolkit: its owner hands it the outputs to try in order of preference (a sound server's own API
// first, the device itself last) and the beeper to fall back on while none of them opens.
//
// Each beep is stamped with the time it should be heard: the time it was due plus the output
// delay (output_delay.h), the same for every beep so that a row's beats stay on one grid. The
// beeper then only routes it: to a pulling output's queue (pulled_beeps.h), written over a
// writing output's frames (written_beeps.h), or to the fallback while no stream runs. The stream
// keeper (stream_keeper.h) opens, starts, pauses and reopens the stream on a thread of its own,
// or, for tests, whenever the owner calls stepKeeper(). docs/threads.md draws the threads.
//
// Threads: beep, beepAt, rowStarted and rowStopped on the window's thread, returning at once;
// outputDelay on any thread; the rest on the owner's thread.

#include "audio_output.h"
#include "beeper.h"
#include "output_delay.h"
#include "pulled_beeps.h"
#include "stream_keeper.h"
#include "stream_watch.h"
#include "written_beeps.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace metronome::sound {

class AudioBeeper final : public core::Beeper
{
public:
    using Clock = std::chrono::steady_clock;
    using Now = MonotonicNow;

    enum class Keeper
    {
        OwnThread, ///< a keeper thread starts with the beeper and ends with it
        Caller,    ///< nothing runs until the owner calls stepKeeper()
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
    void stepKeeper();

    /// How long after its due time a beep is heard. Any thread.
    [[nodiscard]] std::chrono::nanoseconds outputDelay() const noexcept;

private:
    const Now m_now;
    core::Beeper& m_fallback;
    OutputDelay m_delay;
    StreamActivity m_activity;
    BeatDemand m_demand;
    PulledBeeps m_pulled;
    WrittenBeeps m_written;
    StreamKeeper m_keeper; // last: its thread uses all of the above
};

} // namespace metronome::sound
