#pragma once

// The beep on a real audio output, placed exactly on its beat. It knows no sound system: it takes
// the platform's outputs in order of preference (a sound server's own API first, the device
// itself last) and uses the first that opens.
//
// Threads: beep() and the TickObserver calls come on the window's thread and return at once; each
// beep becomes a request in a lock-free queue stamped with the time it should be heard: the due
// time of the tick being delivered (or the time of the call outside a tick) plus one constant
// output delay. The output's audio thread renders the buffers: it maps those times onto output
// frames through the output's own account of when each buffer is heard, and mixes the beeps in. A
// keeper thread of its own opens, pauses, restarts and reopens the stream, so the window never
// waits on the sound system. With no output at all, beeps go to the window system's bell.

#include "beeper.h"
#include "tick_observer.h"

#include <chrono>
#include <memory>

namespace metronome::platform {

class AudioBeeper final : public core::Beeper, public TickObserver
{
public:
    /// Starts the keeper thread, which opens an output in the background; returns at once.
    AudioBeeper();
    /// Drops every pending beep and stops the output at once, without draining it.
    ~AudioBeeper() override;
    AudioBeeper(const AudioBeeper&) = delete;
    AudioBeeper& operator=(const AudioBeeper&) = delete;

    void beep() override;

    void timerSwitchedOn() noexcept override;
    void timerSwitchedOff() noexcept override;
    void tickBegins(Clock::time_point due) noexcept override;
    void tickEnds() noexcept override;

private:
    struct Shared;
    std::unique_ptr<Shared> m_shared;
};

} // namespace metronome::platform
