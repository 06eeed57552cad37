#pragma once

// Opens, starts, pauses and reopens the audio stream, so that the window never waits on the sound
// system. It tries its outputs in order of preference until one opens, runs the stream while the
// beats want it, pauses it a second after they stop, and closes and reopens it when it is lost or
// stalls. While no output is open, it retries every 250 ms as long as beats want one; an idle
// program makes no wake-ups.
//
// Threads, per operation:
// - step, and everything it does: the keeper thread (or, for tests, whoever calls runUntilIdle).
// - route and wake: any thread.
// - streamLost: any of the open output's threads.
// - the constructor, stop and the destructor: the owner's thread.

#include "audio_output.h"
#include "pulled_beeps.h"
#include "stream_watch.h"
#include "written_beeps.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace metronome::sound {

class StreamKeeper final : public StreamLossListener
{
public:
    /// Where a beep goes now.
    enum class Route
    {
        Fallback, ///< no stream runs that can take it: the fallback beeper
        Pulled,   ///< the queue of a pulling output
        Written,  ///< written over the frames of a writing output
    };

    enum class Thread
    {
        Own,    ///< a keeper thread starts with the keeper and ends with stop
        Caller, ///< nothing runs until the owner calls runUntilIdle
    };

    StreamKeeper(std::vector<OutputFactory> outputs, PulledBeeps& pulled, WrittenBeeps& written,
                 const BeatDemand& demand, StreamActivity& activity, MonotonicNow now,
                 Thread thread);
    /// stop, if it has not been called.
    ~StreamKeeper();
    StreamKeeper(const StreamKeeper&) = delete;
    StreamKeeper& operator=(const StreamKeeper&) = delete;

    [[nodiscard]] Route route() const noexcept;
    /// Looks at the stream at once: a row has started, or the output is lost.
    void wake() noexcept;
    /// Thread::Caller: does what the keeper thread would do now, until it would wait.
    void runUntilIdle();
    /// Ends the keeper thread and closes the output.
    void stop();

    void streamLost() noexcept override;

private:
    /// How long the keeper waits after a step.
    enum class Wait
    {
        None,      ///< steps again at once
        Watch,     ///< a second, unless woken: a running stream is looked at once a second
        Retry,     ///< 250 ms, woken or not: no output opened, and beats want one
        UntilWoken ///< until a row starts or the output says it is lost
    };

    Wait step();
    bool open(std::string& why);
    void close();
    void run();

    PulledBeeps& m_pulled;
    WrittenBeeps& m_written;
    const BeatDemand& m_demand;
    StreamActivity& m_activity;
    const MonotonicNow m_now;

    std::atomic<bool> m_healthy{false}; // an output is open and runs as it should
    std::atomic<bool> m_writing{false}; // the output open is a writing one
    std::atomic<bool> m_opened{false};  // an output is open: its loss is news

    // Keeper thread only.
    std::vector<OutputFactory> m_factories;
    std::unique_ptr<AudioOutput> m_output;
    bool m_running = false;
    bool m_announced = false; // the missing output has been reported: once in the program's life

    // Wakes the keeper thread; the lock is held only around its waits and their conditions.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_woken = false;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace metronome::sound
