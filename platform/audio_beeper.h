#pragma once

// The beep on a real audio output (PortAudio: ALSA, and through it PulseAudio or PipeWire, on
// Linux; WASAPI or Core Audio elsewhere), placed exactly on its beat.
//
// Threads: beep() and the TickObserver calls come on the window's thread and return at once; each
// beep becomes a request in a lock-free queue stamped with the time it should be heard: the due
// time of the tick being delivered (or the time of the call outside a tick) plus one constant
// output delay. The audio thread's callback maps those times to output frames and mixes the beeps
// in. A keeper thread of its own opens, pauses, restarts and reopens the stream, so the window
// never waits on the sound system. With no usable output, beeps go to the window system's bell.

#include "beeper.h"
#include "tick_observer.h"

#include <chrono>
#include <memory>

namespace metronome::platform {

class AudioBeeper final : public core::Beeper, public TickObserver
{
public:
    /// Starts the keeper thread, which opens the output in the background; returns at once.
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
