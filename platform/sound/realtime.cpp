#include "realtime.h"

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>

namespace metronome::platform {

bool makeThisThreadRealtime(int priority)
{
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
}

} // namespace metronome::platform
