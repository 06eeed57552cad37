#pragma once

// Opens, starts, pauses and reopens the audio stream, so that the window never waits on the sound
// system. It tries its outputs in order of preference until one opens, on the path of the
// engine's that takes its kind (beep_path.h), runs the stream while the beats want it, pauses it a
// second after they stop, and closes and reopens it when it is lost or stalls. While no output is
// open, or one opens but will not start, it tries again every 250 ms as long as beats want one; an
// idle program makes no wake-ups.
//
// The route, the path that beeps take now, is the keeper's to set alone: a path only while its
// stream runs, else none, and every beep goes to the fallback.

#include "audio_output.h"
#include "beep_path.h"
#include "keeper_thread.h"
#include "stream_watch.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace metronome::sound {

class StreamKeeper final : public StreamLossListener
{
public:
    /// Owner: tries @p outputs in order, each on the first of @p paths that takes it.
    StreamKeeper(std::vector<OutputFactory> outputs, std::vector<BeepPath*> paths,
                 const BeatDemand& demand, StreamActivity& activity, MonotonicNow now,
                 KeeperThread thread);
    /// Owner: stop, if it has not been called.
    ~StreamKeeper();
    StreamKeeper(const StreamKeeper&) = delete;
    StreamKeeper& operator=(const StreamKeeper&) = delete;

    /// Any: the path a beep takes now, or nullptr while no stream runs (the fallback sounds it).
    [[nodiscard]] BeepPath* route() const noexcept
    {
        return m_route.load(std::memory_order_acquire);
    }
    /// Any: looks at the stream at once: a row has started, or the output is lost.
    void wake() noexcept;
    /// Owner, KeeperThread::Caller: does what the keeper thread would do now, until it would wait
    /// (a wake that comes meanwhile makes it step again, as the thread would); how long it would
    /// wait then at most (none: until woken).
    std::optional<std::chrono::nanoseconds> runUntilIdle();
    /// Owner: ends the keeper thread, which closes the output as it ends (with
    /// KeeperThread::Caller, the owner closes it, being the keeper).
    void stop();

    /// Any (audio_output.h): where the lost output is one it has attached (an output may say so as
    /// it fails to open, which is no news), sends every beep to the bell from now on and wakes the
    /// keeper.
    void streamLost() noexcept override;

private:
    /// How long the keeper waits after a step.
    enum class Wait
    {
        None,      ///< steps again at once
        Watch,     ///< a second, unless woken: a running stream is looked at once a second
        Retry,     ///< 250 ms, woken or not: no output runs, and beats want one
        UntilWoken ///< until a row starts or the output says it is lost
    };

    // The keeper thread's (or runUntilIdle's caller's), and the owner's once it has stopped.
    Wait step();
    bool open(std::string& why);
    void close();
    void run();

    const BeatDemand& m_demand;
    StreamActivity& m_activity;
    const MonotonicNow m_now;
    std::atomic<BeepPath*> m_route{nullptr}; // written by the keeper alone
    std::atomic<bool> m_attached{false};     // an output is open on its path: its loss is news

    // Keeper thread only.
    std::vector<OutputFactory> m_factories;
    std::vector<BeepPath*> m_paths;
    std::unique_ptr<AudioOutput> m_output;
    BeepPath* m_path = nullptr; // the open output's
    bool m_running = false;
    bool m_announced = false; // the missing output has been reported: once in the program's life
    bool m_startFailureSaid = false; // so has a start that failed: once in the program's life

    // Wakes the keeper thread; the lock is held only around its waits and their conditions.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_woken = false;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace metronome::sound
