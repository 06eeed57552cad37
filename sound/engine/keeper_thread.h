#pragma once

// Who runs the stream keeper's steps: a thread of its own, or, for tests on simulated time, the
// owner whenever it asks.

namespace metronome::sound {

enum class KeeperThread
{
    Own,    ///< a keeper thread starts with the keeper and ends with it
    Caller, ///< nothing runs until the owner asks for the keeper's steps
};

} // namespace metronome::sound
