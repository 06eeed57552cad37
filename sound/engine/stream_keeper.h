#pragma once

// Opens, starts, pauses and reopens the audio stream, so that the window never waits on the sound
// system. It tries its outputs in order of preference until one opens, on the path of the
// engine's that takes its kind (beep_path.h), runs the stream while the beats want it, pauses it a
// second after they stop, and closes and reopens it when it is lost or stalls. A stream that will
// not open or start, or is lost or stalls, is tried again 250 ms later for the first 5 s of such
// trouble, then twice as long after each failure up to 5 s, as long as beats want one, until a
// stream plays for a second; an idle program makes no wake-ups.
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
    /// Any: whether an output is open, running or not: a row's start would start its stream.
    [[nodiscard]] bool attached() const noexcept { return m_attached.load(); }
    /// Any: looks at the stream at once: the output is lost.
    void wake() noexcept;
    /// Window: the first row has started: looks at the stream at once, and tries a stream that
    /// would not open or start at once, whatever the wait.
    void rowStarted() noexcept;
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
        Watch,     ///< a second, unless woken: a running stream is looked at once a second
        Retry,     ///< until the next try (retryLeft), unless a row starts: no output runs, and
                   ///< beats want one
        UntilWoken ///< until a row starts or the output says it is lost
    };

    // The keeper thread's (or runUntilIdle's caller's), and the owner's once it has stopped.
    /// @p rowStarted: a row has started since the last step.
    Wait step(bool rowStarted);
    /// Something failed: nothing is opened or started again before the wait's end, which grows
    /// as the trouble lasts.
    void backOff(std::int64_t nowNs);
    void troubleOver();
    [[nodiscard]] std::chrono::nanoseconds retryLeft() const;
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
    std::int64_t m_retryAtNs = 0;    // no open or start is tried before this
    std::int64_t m_retryNs;          // the wait after the last failure
    std::optional<std::int64_t> m_troubleSinceNs; // the first failure since a stream played
    std::int64_t m_startedAtNs = 0;               // when the running stream started

    // Wakes the keeper thread; the lock is held only around its waits and their conditions.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_woken = false;
    bool m_rowStarted = false;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace metronome::sound
