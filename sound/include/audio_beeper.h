#pragma once

// The beep on a real audio output, placed exactly on its beat. It knows no sound system and no
// toolkit: its owner hands it the outputs to try in order of preference (a sound server's own API
// first, the device itself last) and the beeper to fall back on while none of them runs.
//
// Each beep is stamped with the time it should be heard: the time it was due plus the output
// delay, the same for every beep so that a row's beats stay on one grid. The beeper then only
// routes it: along the path of the output that runs (the queue of an output that pulls its
// buffers, or written over the frames of one that is written to), or to the fallback while none
// runs. A stream keeper opens, starts, pauses and reopens the stream on a thread of its own. The
// parts stay behind this header, the sound library's one for its users with platform_outputs.h;
// the engine's tests reach them through beeper_hooks.h. docs/threads.md draws the threads.

#include "beeper.h"
#include "platform_outputs.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace metronome::sound {

struct BeeperHooks; // the engine's and its tests' own

class AudioBeeper final : public core::Beeper
{
public:
    using Clock = std::chrono::steady_clock;

    /// Owner: opens an output in the background and returns at once. @p fallback, which must
    /// outlive the beeper, sounds every beep while no output runs.
    AudioBeeper(std::vector<OutputFactory> outputs, core::Beeper& fallback);
    /// Owner: the same, run as the engine's tests run it (beeper_hooks.h).
    AudioBeeper(std::vector<OutputFactory> outputs, core::Beeper& fallback,
                const BeeperHooks& hooks);
    /// Owner: drops every pending beep and stops the output at once, without draining it.
    ~AudioBeeper() override;
    AudioBeeper(const AudioBeeper&) = delete;
    AudioBeeper& operator=(const AudioBeeper&) = delete;

    /// Window: a beep due now.
    void beep() override;
    /// Window: a beep that was due at @p due (a tick delivered late still sounds on its beat).
    /// Returns at once.
    void beepAt(Clock::time_point due);

    /// Window: a row's beat has started or stopped. The stream runs while any row does (and a
    /// second after the last beep), and is paused otherwise.
    void rowStarted() noexcept;
    void rowStopped() noexcept;

    /// Any: how long after its due time a beep is heard.
    [[nodiscard]] std::chrono::nanoseconds outputDelay() const noexcept;

private:
    friend struct BeeperHooks;
    struct Parts;
    std::unique_ptr<Parts> m_parts;
};

} // namespace metronome::sound
