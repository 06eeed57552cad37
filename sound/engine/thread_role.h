#pragma once

// Which of the program's threads (docs/threads.md) the calling thread is, so that the note each
// declaration opens with, the threads that call it, is checked where it is defined: in a debug
// build, a call on a thread that its note does not name stops the program there and then
// (METRONOME_ON_THREAD). The engine knows its own threads: the one that makes the beeper (its
// owner, the window's thread) and the keeper's (its own thread, or, with KeeperThread::Caller,
// whoever runs its steps, while it runs them). Any other thread is one of an output's own: an
// audio thread or another of its threads.

#include <cassert>

namespace metronome::sound {

/// The threads' tags, as the notes name them; a note of several is their union.
enum ThreadRole : unsigned
{
    kWindow = 1U << 0,
    kKeeper = 1U << 1,
    kAudio = 1U << 2,
    kOutput = 1U << 3,
    kOwner = 1U << 4,
    kAnyThread = kWindow | kKeeper | kAudio | kOutput | kOwner,
};

/// The roles the calling thread has taken.
inline unsigned& threadRoles() noexcept
{
    thread_local unsigned roles = 0;
    return roles;
}

/// Whether the calling thread is one of @p roles: one the engine does not know is an output's own.
[[nodiscard]] inline bool onThread(unsigned roles) noexcept
{
    const unsigned mine = threadRoles();
    return ((mine != 0 ? mine : unsigned(kAudio | kOutput)) & roles) != 0;
}

/// The calling thread takes @p roles for as long as this lives, as well as those it has.
class ThreadRoleScope
{
public:
    explicit ThreadRoleScope(unsigned roles) noexcept : m_before(threadRoles())
    {
        threadRoles() |= roles;
    }
    ~ThreadRoleScope() { threadRoles() = m_before; }
    ThreadRoleScope(const ThreadRoleScope&) = delete;
    ThreadRoleScope& operator=(const ThreadRoleScope&) = delete;

private:
    unsigned m_before;
};

} // namespace metronome::sound

/// Checks, in a debug build, that the calling thread is one of @p roles (ThreadRole's, or'ed).
#define METRONOME_ON_THREAD(roles) assert(::metronome::sound::onThread(roles))
