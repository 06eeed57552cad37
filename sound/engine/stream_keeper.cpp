#include "stream_keeper.h"

#include "thread_role.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace metronome::sound {

namespace {

using namespace std::chrono_literals;

// A running stream that has shown no life for this long is taken as lost. Longer than the stall a
// freshly started stream can show.
constexpr std::chrono::nanoseconds kStalled = 2500ms;
constexpr auto kWatch = 1s;
// A stream that will not open, will not start, or is lost or stalls is tried again 250 ms later,
// for the first seconds of such trouble, so that a server that restarts is back at once; after
// that each wait is twice the one before, up to the longest. A stream that has played for a second,
// or a row's start, ends the trouble.
constexpr std::chrono::nanoseconds kRetryFirst = 250ms;
constexpr std::chrono::nanoseconds kRetryQuicklyFor = 5s;
constexpr std::chrono::nanoseconds kRetryLongest = 5s;
constexpr std::chrono::nanoseconds kPlayedWell = 1s;
constexpr std::chrono::nanoseconds kRetryForgetAfter = 5s;

} // namespace

StreamKeeper::StreamKeeper(std::vector<OutputFactory> outputs, std::vector<BeepPath*> paths,
                           const BeatDemand& demand, StreamActivity& activity, MonotonicNow now,
                           KeeperThread thread)
    : m_demand(demand), m_activity(activity), m_now(std::move(now)),
      m_factories(std::move(outputs)), m_paths(std::move(paths)), m_retryNs(kRetryFirst.count())
{
    if (thread == KeeperThread::Own) {
        m_thread = std::thread([this] { run(); });
    }
}

StreamKeeper::~StreamKeeper()
{
    stop();
}

void StreamKeeper::wake() noexcept
{
    {
        // Set under the lock, so that a wake cannot fall between the keeper's check of the flag
        // and its sleep, and be missed.
        const std::lock_guard lock(m_mutex);
        m_woken = true;
    }
    m_wake.notify_one();
}

void StreamKeeper::rowStarted() noexcept
{
    METRONOME_ON_THREAD(kWindow);
    {
        const std::lock_guard lock(m_mutex);
        m_rowStarted = true;
    }
    m_wake.notify_one();
}

void StreamKeeper::streamLost() noexcept
{
    if (m_attached.load()) {
        m_activity.lose(); // the beeps go to the bell from now on
        wake();
    }
}

void StreamKeeper::stop()
{
    METRONOME_ON_THREAD(kOwner);
    if (m_thread.joinable()) {
        {
            const std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_one();
        m_thread.join(); // the thread closes the output as it ends
        return;
    }
    const ThreadRoleScope keeper(kKeeper); // the owner is the keeper
    close();
}

bool StreamKeeper::open(std::string& why)
{
    METRONOME_ON_THREAD(kKeeper);
    for (const OutputFactory& make : m_factories) {
        MadeOutput made = make();
        std::string reason = std::move(made.why);
        if (made.output) {
            const auto takes = [&](BeepPath* path) { return path->takes(*made.output); };
            const auto path = std::find_if(m_paths.begin(), m_paths.end(), takes);
            if (path != m_paths.end() && (*path)->attach(*made.output, *this, reason)) {
                m_output = std::move(made.output);
                m_path = *path;
                m_running = false;
                m_attached.store(true);
                return true;
            }
        }
        if (!reason.empty()) {
            why += why.empty() ? reason : "; " + reason;
        }
    }
    return false;
}

void StreamKeeper::close()
{
    METRONOME_ON_THREAD(kKeeper);
    m_route.store(nullptr, std::memory_order_release);
    m_attached.store(false);
    if (m_path != nullptr) {
        m_path->detach();
        m_path = nullptr;
    }
    if (m_output) {
        m_output->close();
        m_output.reset();
    }
    m_running = false;
}

void StreamKeeper::backOff(std::int64_t nowNs)
{
    METRONOME_ON_THREAD(kKeeper);
    if (!m_troubleSinceNs) {
        m_troubleSinceNs = nowNs;
    }
    if (nowNs - *m_troubleSinceNs >= kRetryQuicklyFor.count()) {
        m_retryNs = std::min(2 * m_retryNs, kRetryLongest.count());
    }
    m_retryAtNs = nowNs + m_retryNs;
}

void StreamKeeper::troubleOver()
{
    METRONOME_ON_THREAD(kKeeper);
    m_troubleSinceNs.reset();
    m_retryNs = kRetryFirst.count();
}

StreamKeeper::Wait StreamKeeper::step(bool rowStarted)
{
    METRONOME_ON_THREAD(kKeeper);
    const std::int64_t at = m_now();
    if (rowStarted) {
        // Someone has just asked for sound: worth a try at once.
        m_retryAtNs = 0;
        troubleOver();
    }
    if (!m_output) {
        if (at < m_retryAtNs) {
            return m_demand.wanted(at) ? Wait::Retry : Wait::UntilWoken;
        }
        std::string why;
        if (!open(why)) {
            if (!m_announced) {
                m_announced = true;
                std::fprintf(stderr,
                             "metronome: no audio output (%s); beeping with the system bell "
                             "until one can be opened\n",
                             why.c_str());
            }
            backOff(at);
            return m_demand.wanted(at) ? Wait::Retry : Wait::UntilWoken;
        }
    }

    const bool wanted = m_demand.wanted(at);
    if (wanted && !m_running) {
        m_activity.started(at);
        m_path->restart();
        if (!m_output->start()) {
            if (!m_startFailureSaid) {
                m_startFailureSaid = true;
                std::fprintf(stderr, "metronome: the audio output opens but will not start; "
                                     "beeping with the system bell until it does\n");
            }
            // Opened anew after the wait, the bell sounding the beats meanwhile.
            close();
            backOff(at);
            return Wait::Retry;
        }
        m_running = true;
        m_startedAtNs = at;
        m_route.store(m_path, std::memory_order_release);
    } else if (!wanted && m_running) {
        m_route.store(nullptr, std::memory_order_release);
        m_output->pause();
        m_running = false;
    }
    if (m_running && at - m_startedAtNs >= kPlayedWell.count() &&
        m_activity.last() > m_startedAtNs) {
        troubleOver(); // a stream that plays
    }

    if (m_output->lost() || (m_running && at - m_activity.last() > kStalled.count())) {
        // Opened anew after the wait, whether it was lost as it started or long after.
        close();
        backOff(at);
        return wanted ? Wait::Retry : Wait::UntilWoken;
    }
    return m_running ? Wait::Watch : Wait::UntilWoken;
}

std::chrono::nanoseconds StreamKeeper::retryLeft() const
{
    return std::chrono::nanoseconds(std::max<std::int64_t>(0, m_retryAtNs - m_now()));
}

std::optional<std::chrono::nanoseconds> StreamKeeper::runUntilIdle()
{
    METRONOME_ON_THREAD(kOwner);
    const ThreadRoleScope keeper(kKeeper);
    for (;;) {
        bool rowStarted = false;
        {
            const std::lock_guard lock(m_mutex);
            m_woken = false;
            rowStarted = std::exchange(m_rowStarted, false);
        }
        const Wait wait = step(rowStarted);
        {
            // A wake that came meanwhile makes it step again, as the thread would.
            const std::lock_guard lock(m_mutex);
            if (m_rowStarted || (m_woken && wait != Wait::Retry)) {
                continue;
            }
        }
        switch (wait) {
        case Wait::Watch:
            return kWatch;
        case Wait::Retry:
            return retryLeft();
        case Wait::UntilWoken:
            return std::nullopt;
        }
    }
}

void StreamKeeper::run()
{
    threadRoles() = kKeeper; // the thread's own, for its life
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        m_woken = false;
        const bool rowStarted = std::exchange(m_rowStarted, false);
        lock.unlock();
        const Wait wait = step(rowStarted);
        lock.lock();
        const auto stopOrWoken = [this] { return m_stopping || m_woken || m_rowStarted; };
        switch (wait) {
        case Wait::Watch:
            m_wake.wait_for(lock, kWatch, stopOrWoken);
            break;
        case Wait::Retry:
            // A loss of the output closed already is no news; a row's start is.
            m_wake.wait_for(lock, retryLeft(), [this] { return m_stopping || m_rowStarted; });
            break;
        case Wait::UntilWoken:
            m_wake.wait(lock, stopOrWoken);
            break;
        }
    }
    lock.unlock();
    close(); // on the thread that opened it, as every call but a write is made
}

} // namespace metronome::sound
