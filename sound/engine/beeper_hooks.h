#pragma once

// What the engine's tests run a beeper with, on simulated time: who runs its keeper's steps, and
// the clock it reads. Private to the sound library and its tests.

#include "audio_beeper.h"
#include "audio_output.h"
#include "keeper_thread.h"

#include <chrono>
#include <optional>

namespace metronome::sound {

struct BeeperHooks
{
    KeeperThread keeper = KeeperThread::Own;
    MonotonicNow now = &monotonicNowNs;

    /// Owner, KeeperThread::Caller: does what the keeper thread would do now, until it would wait;
    /// how long it would wait then at most (none: until a row starts or the output is lost).
    static std::optional<std::chrono::nanoseconds> stepKeeper(AudioBeeper& beeper);
};

} // namespace metronome::sound
