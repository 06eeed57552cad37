#pragma once

// What the outputs share beside the output interface: the constants they all ask for, the
// arithmetic that turns a device's account of playback into the time a buffer is heard, the
// conversion of the engine's mono floats into a device's own sample layout, the reading of a
// client library's version, what every output holds (OutputBase), and the thread that feeds a
// device for one run of its stream. Each declaration's comment opens with the threads that call it
// (docs/threads.md); none of them locks or allocates but OutputThread's start.

#include "audio_output.h"
#include "frame_time.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace metronome::sound {

/// The rate every output asks its server or device for: 48 kHz, the desktop servers' own.
inline constexpr std::uint32_t kStreamRate = 48000;
/// How long an open waits for a sound server to answer before it gives up on it.
inline constexpr std::chrono::seconds kConnectTimeout{2};
/// The real-time priority of a thread that feeds a device (ALSA's and WASAPI's feeders): low,
/// but ahead of every thread at normal priority. On Windows the thread joins the multimedia
/// scheduler's task instead, which has its own.
inline constexpr int kFeederPriority = 4;

/// Any: when the frame @p framesAhead frames after the one being played at @p readAtNs (monotonic
/// ns) will be heard, at @p rate frames per second.
[[nodiscard]] inline std::int64_t heardAtNs(std::int64_t readAtNs, double framesAhead,
                                            double rate) noexcept
{
    return readAtNs + nsOfFrames(framesAhead, rate);
}

/// Audio: copies @p frames mono samples into @p channels interleaved float channels.
void spreadToChannels(const float* mono, std::size_t frames, unsigned channels,
                      float* out) noexcept;

/// Audio: the same as 16-bit integers, clipped to their range.
void spreadToChannels(const float* mono, std::size_t frames, unsigned channels,
                      std::int16_t* out) noexcept;

/// Any: whether the library version @p version ("1.4.2", as client libraries report theirs at run
/// time; anything after the third number is ignored) is @p major.@p minor.@p micro or later. A
/// version that does not read as three numbers is taken as older.
[[nodiscard]] bool libraryAtLeast(const char* version, int major, int minor, int micro) noexcept;

/// What every output holds and does alike: the engine's two listeners, its lost flag, and one
/// way through open. An output of kind @p Kind (PullingOutput or WritingOutput, whose listener is
/// @p Listener) says only how it connects and how it closes: open hands it the listeners and
/// calls connect, and where connect fails, close undoes whatever part of it was done. A stream's
/// loss has one way in: markLost, on whichever thread finds it.
template <typename Kind, typename Listener> class OutputBase : public Kind
{
public:
    /// Keeper.
    bool open(Listener& listener, StreamLossListener& loss, std::string& why) final
    {
        m_listener = &listener;
        m_loss = &loss;
        m_lost.store(false);
        if (connect(why)) {
            return true;
        }
        this->close();
        return false;
    }

    /// Any.
    [[nodiscard]] bool lost() const final { return m_lost.load(); }

    /// Any: marks the stream lost, and tells the loss listener the first time; on whichever thread
    /// finds it (StreamLossListener::streamLost).
    void markLost() noexcept
    {
        if (!m_lost.exchange(true) && m_loss != nullptr) {
            m_loss->streamLost();
        }
    }

protected:
    /// Keeper: reaches the server or device and opens the paused stream, step by step; false with
    /// the reason in @p why at the first step that fails.
    virtual bool connect(std::string& why) = 0;

    /// Any of the output's threads: where the stream's samples come from (a pulling output) or its
    /// playback goes (a writing one); set from open on.
    [[nodiscard]] Listener& listener() const noexcept { return *m_listener; }

private:
    Listener* m_listener = nullptr;
    StreamLossListener* m_loss = nullptr;
    std::atomic<bool> m_lost{false}; // the output's threads set it, the keeper reads it
};

using PullingOutputBase = OutputBase<PullingOutput, PullSource>;
using WritingOutputBase = OutputBase<WritingOutput, PlaybackListener>;

/// The thread that feeds a device for one run of its stream, at a real-time priority where the
/// system grants one: started by the output's start and joined by its pause, so that while the
/// stream is paused no thread of the output runs at all.
class OutputThread
{
public:
    OutputThread() = default;
    ~OutputThread() { stop(); }
    OutputThread(const OutputThread&) = delete;
    OutputThread& operator=(const OutputThread&) = delete;

    /// Keeper: runs @p feed on a new thread raised to @p priority; @p feed returns once running()
    /// is false (or the device is lost).
    void start(int priority, std::function<void()> feed);
    /// Keeper: asks the thread to end and waits until it has; nothing if none runs.
    void stop() noexcept;

    /// Audio (the fed thread): whether to go on feeding.
    [[nodiscard]] bool running() const noexcept { return m_running.load(); }
    /// Keeper.
    [[nodiscard]] bool started() const noexcept { return m_thread.joinable(); }

private:
    std::atomic<bool> m_running{false}; // keeper writes, fed thread reads
    std::thread m_thread;
};

} // namespace metronome::sound
