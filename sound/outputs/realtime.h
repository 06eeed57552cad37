#pragma once

// Real-time scheduling for the threads that feed an output. Under load a thread at normal priority
// can wait tens of milliseconds for a core, longer than the output keeps queued, and the device
// runs dry. On Linux that is SCHED_FIFO; on Windows the multimedia class scheduler's "Pro Audio"
// task (or the highest thread priority where that service is missing). Each call is about the
// thread that makes it.

namespace metronome::sound {

/// Raises the calling thread to real-time @p priority (Linux: SCHED_FIFO at @p priority, or at the
/// highest the process's RLIMIT_RTPRIO allows if that is lower; children it forks start at normal
/// priority again). For a thread the caller does not end itself (a library's loop thread): the
/// priority stays until the thread ends. False, the thread left as it was, where the system
/// grants none.
bool makeThisThreadRealtime(int priority);

/// The same for as long as the scope lives, undone at its end where the system wants that.
class RealtimeScope
{
public:
    explicit RealtimeScope(int priority);
    ~RealtimeScope();
    RealtimeScope(const RealtimeScope&) = delete;
    RealtimeScope& operator=(const RealtimeScope&) = delete;

private:
    void* m_task = nullptr; // Windows: the scheduler's task handle
};

} // namespace metronome::sound
