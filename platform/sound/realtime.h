#pragma once

// Real-time scheduling for the thread that feeds an output. Under load a thread at normal priority
// can wait tens of milliseconds for a core, longer than the output keeps queued, and the device
// runs dry. Used by the outputs whose audio thread is not the sound library's own real-time one.

namespace metronome::platform {

/// Puts the calling thread under SCHED_FIFO at @p priority, or at the highest the process's
/// RLIMIT_RTPRIO allows if that is lower; children it forks start at normal priority again.
/// Returns false, leaving the thread as it was, where the system grants no real-time priority.
bool makeThisThreadRealtime(int priority);

} // namespace metronome::platform
