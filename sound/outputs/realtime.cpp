#include "realtime.h"

#if defined(__linux__)
#include <sched.h>
#include <sys/resource.h>
#endif

#include <algorithm>

namespace metronome::sound {

bool makeThisThreadRealtime([[maybe_unused]] int priority)
{
#if defined(__linux__)
    // An unprivileged process may go as high as its RLIMIT_RTPRIO; a privileged one is not bound
    // by it, so the priority asked for is tried first.
    sched_param param{};
    param.sched_priority = priority;
    if (sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0) {
        return true;
    }
    rlimit limit{};
    if (getrlimit(RLIMIT_RTPRIO, &limit) != 0 || limit.rlim_cur == 0) {
        return false;
    }
    param.sched_priority = int(std::min<rlim_t>(limit.rlim_cur, rlim_t(priority)));
    return sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0;
#else
    return false; // elsewhere the sound library's own threads (PortAudio's) see to it
#endif
}

// The thread ends soon after the scope: nothing to undo.
RealtimeScope::RealtimeScope(int priority)
{
    makeThisThreadRealtime(priority);
}

RealtimeScope::~RealtimeScope() = default;

} // namespace metronome::sound
