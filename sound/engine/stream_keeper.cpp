#include "stream_keeper.h"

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

StreamKeeper::StreamKeeper(std::vector<OutputFactory> outputs, PulledBeeps& pulled,
                           WrittenBeeps& written, const BeatDemand& demand,
                           StreamActivity& activity, MonotonicNow now, Thread thread)
    : m_pulled(pulled), m_written(written), m_demand(demand), m_activity(activity),
      m_now(std::move(now)), m_factories(std::move(outputs))
{
    if (thread == Thread::Own) {
        m_thread = std::thread([this] { run(); });
    }
}

StreamKeeper::~StreamKeeper()
{
    stop();
}

StreamKeeper::Route StreamKeeper::route() const noexcept
{
    if (!m_healthy.load(std::memory_order_relaxed)) {
        return Route::Fallback;
    }
    return m_writing.load(std::memory_order_relaxed) ? Route::Written : Route::Pulled;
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
    if (m_opened.load()) {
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
        m_thread.join();
    }
    close();
}

bool StreamKeeper::open(std::string& why)
{
    for (const OutputFactory& make : m_factories) {
        auto candidate = make();
        std::string reason;
        bool opened = false;
        if (PullingOutput* output = candidate->pulling()) {
            opened = output->open(m_pulled, *this, reason);
            if (opened) {
                m_pulled.prepare(output->rate());
            }
        } else if (WritingOutput* output = candidate->writing()) {
            opened = output->open(m_written, *this, reason);
            if (opened) {
                m_written.attach(*output, output->rate());
            }
        }
        if (opened) {
            m_writing.store(candidate->writing() != nullptr);
            m_output = std::move(candidate);
            m_running = false;
            m_opened.store(true);
            return true;
        }
        why += why.empty() ? reason : "; " + reason;
    }
    return false;
}

void StreamKeeper::close()
{
    m_opened.store(false);
    m_written.detach();
    m_writing.store(false);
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
            m_healthy.store(false);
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
    if (wanted && !m_running) {
        m_activity.mark(at);
        if (m_output->pulling() != nullptr) {
            m_pulled.restart();
        } else {
            m_written.restart();
        }
        if (!m_output->start()) {
            close();
            return Wait::None;
        }
        m_running = true;
    } else if (!wanted && m_running) {
        m_output->pause();
        m_running = false;
    }

    if (m_output->lost() || (m_running && at - m_activity.last() > kStalled.count())) {
        m_healthy.store(false);
        close();
        return Wait::None;
    }
    m_healthy.store(true);
    return m_running ? Wait::Watch : Wait::UntilWoken;
}

void StreamKeeper::runUntilIdle()
{
    while (step() == Wait::None) {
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
}

} // namespace metronome::sound
