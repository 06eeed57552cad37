#include "stream_keeper.h"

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
constexpr auto kRetry = 250ms;

} // namespace

StreamKeeper::StreamKeeper(std::vector<OutputFactory> outputs, std::vector<BeepPath*> paths,
                           const BeatDemand& demand, StreamActivity& activity, MonotonicNow now,
                           KeeperThread thread)
    : m_demand(demand), m_activity(activity), m_now(std::move(now)),
      m_factories(std::move(outputs)), m_paths(std::move(paths))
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
        const std::lock_guard lock(m_mutex);
        m_woken = true;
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
    if (m_thread.joinable()) {
        {
            const std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_one();
        m_thread.join(); // the thread closes the output as it ends
        return;
    }
    close(); // the owner is the keeper
}

bool StreamKeeper::open(std::string& why)
{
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

StreamKeeper::Wait StreamKeeper::step()
{
    if (!m_output) {
        std::string why;
        if (!open(why)) {
            if (!m_announced) {
                m_announced = true;
                std::fprintf(stderr,
                             "metronome: no audio output (%s); beeping with the system bell "
                             "until one can be opened\n",
                             why.c_str());
            }
            return m_demand.wanted(m_now()) ? Wait::Retry : Wait::UntilWoken;
        }
    }

    const std::int64_t at = m_now();
    const bool wanted = m_demand.wanted(at);
    bool starting = false;
    if (wanted && !m_running) {
        m_activity.started(at);
        m_path->restart();
        if (!m_output->start()) {
            if (!m_startFailureSaid) {
                m_startFailureSaid = true;
                std::fprintf(stderr, "metronome: the audio output opens but will not start; "
                                     "beeping with the system bell until it does\n");
            }
            // Opened anew at the retry pace, the bell sounding the beats meanwhile.
            close();
            return Wait::Retry;
        }
        m_running = true;
        starting = true;
        m_route.store(m_path, std::memory_order_release);
    } else if (!wanted && m_running) {
        m_route.store(nullptr, std::memory_order_release);
        m_output->pause();
        m_running = false;
    }

    if (m_output->lost() || (m_running && at - m_activity.last() > kStalled.count())) {
        // Opened anew at once, unless it was lost as it started: then at the retry pace.
        close();
        return starting ? Wait::Retry : Wait::None;
    }
    return m_running ? Wait::Watch : Wait::UntilWoken;
}

std::optional<std::chrono::nanoseconds> StreamKeeper::runUntilIdle()
{
    Wait wait = Wait::None;
    bool woken = false;
    while (wait == Wait::None || (woken && wait != Wait::Retry)) {
        {
            const std::lock_guard lock(m_mutex);
            m_woken = false;
        }
        wait = step();
        const std::lock_guard lock(m_mutex);
        woken = m_woken;
    }
    switch (wait) {
    case Wait::Watch:
        return kWatch;
    case Wait::Retry:
        return kRetry;
    default:
        return std::nullopt;
    }
}

void StreamKeeper::run()
{
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        m_woken = false;
        lock.unlock();
        const Wait wait = step();
        lock.lock();
        const auto stopOrWoken = [this] { return m_stopping || m_woken; };
        switch (wait) {
        case Wait::None:
            break;
        case Wait::Watch:
            m_wake.wait_for(lock, kWatch, stopOrWoken);
            break;
        case Wait::Retry:
            m_wake.wait_for(lock, kRetry, [this] { return m_stopping; });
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
