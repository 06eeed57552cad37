#pragma once

// The beeps of a pulling output. The window's thread queues each beep's time; the output's audio
// thread takes them from the queue as it renders each buffer, maps their times onto the stream's
// frames through the output's own account of when each buffer is heard, and mixes them in. The
// queue, the mixer, the clock and the frame count are the audio thread's own: it takes no lock
// and allocates nothing.

#include "audio_output.h"
#include "beep_mixer.h"
#include "beep_path.h"
#include "beep_sound.h"
#include "output_clock.h"
#include "output_delay.h"
#include "spsc_queue.h"
#include "stream_watch.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace metronome::sound {

class PulledBeeps final : public BeepPath, public PullSource
{
public:
    PulledBeeps(OutputDelay& delay, StreamActivity& activity, MonotonicNow now);

    /// Keeper: a pulling output.
    [[nodiscard]] bool takes(AudioOutput& output) const noexcept override
    {
        return output.pulling() != nullptr;
    }
    /// Keeper, while no stream of it runs: opens the output to pull from here, with the beep,
    /// mixer and clock for its rate.
    bool attach(AudioOutput& output, StreamLossListener& loss, std::string& why) override;
    /// Keeper: the next buffer begins from frame 0, with no beep sent before now and no line yet.
    /// The audio thread acts on it at its next buffer.
    void restart() noexcept override;
    /// Keeper: nothing to let go; the output's close ends its rendering.
    void detach() noexcept override {}
    /// Window (the queue's one producer): a beep to be heard at @p atNs; false if the stream has
    /// rendered no buffer since it started, has rendered none for kQuiet, is lost, or the queue is
    /// full (far more than seven rows make).
    bool send(std::int64_t atNs, std::size_t row) noexcept override;
    /// Audio: tells the window's thread the line this buffer was placed on.
    void publish(std::uint32_t run) noexcept;
    /// Window (the queue's producer): the audio thread drops the row's beeps not yet started at
    /// its next buffer; those it has rendered already sound.
    void cancel(std::size_t row, std::int64_t fromNs) noexcept override;
    /// Window: the line the audio thread last placed a buffer on, in this run of the stream.
    bool line(StreamLine& line) noexcept override;
    /// Window (the queue's producer): as send, the beep on its counted frame.
    bool sendFrame(std::int64_t frame, std::int64_t atNs, std::size_t row,
                   std::uint64_t identity) noexcept override;

    /// Any: silence from the next buffer on, for good: the beeper is ending.
    void mute() noexcept { m_muted.store(true, std::memory_order_relaxed); }

    /// Audio (the queue's one consumer), while the stream runs.
    void render(float* out, std::size_t frames, BufferTiming timing) noexcept override;

    /// Longer than a running stream ever goes between two buffers (PipeWire's longest cycle, 8192
    /// frames, is 171 ms at 48 kHz).
    static constexpr std::chrono::nanoseconds kQuiet = std::chrono::milliseconds(500);

private:
    // The first buffers of a started stream fill the server's queue in a burst; they say nothing
    // yet about how far ahead the stream plays.
    static constexpr int kPrimingBuffers = 3;
    // How far a reading may lie from the frames the output says the sink played without us, at
    // most, for the stream's count to take them in (the clock's own bound for a reading on its
    // line).
    static constexpr double kLostAgreeNs = 1.5e6;

    /// Audio: where the output counted the frames the sink played without this stream and the
    /// reading agrees, counts them in our frames, so that every beat placed stays on the sink's
    /// frames and the place is kept; false where it cannot.
    bool takeLostFrames(const BufferTiming& timing) noexcept;

    /// A beep as queued: its time and row, and the run of the stream it was sent for; or the
    /// row's stop, from that time on.
    struct Queued
    {
        BeepRequest request;
        std::uint32_t run;
        bool stop = false;
    };

    OutputDelay& m_delay;
    StreamActivity& m_activity;
    const MonotonicNow m_now;

    SpscQueue<Queued, 256> m_requests;
    // Counts the stream's starts: the keeper writes it, the window's thread stamps each beep with
    // it, and the audio thread drops beeps of an earlier run and starts its own state anew.
    std::atomic<std::uint32_t> m_run{0};
    std::atomic<bool> m_muted{false};
    // The run of the stream that has rendered a buffer: the audio thread writes it after each.
    std::atomic<std::uint32_t> m_playingRun{0};
    // The clock's line as the audio thread last placed a buffer on it, for the window's thread:
    // written under a sequence count, odd while it is being written (PulledBeeps::line).
    std::atomic<std::uint32_t> m_lineSeq{0};
    std::atomic<std::uint32_t> m_lineRun{0};
    std::atomic<std::int64_t> m_lineOrigin{0};
    std::atomic<std::int64_t> m_lineBaseFrame{0};
    std::atomic<double> m_lineBase{0.0};
    std::atomic<double> m_lineNsPerFrame{0.0};
    std::atomic<std::uint32_t> m_linePlace{0};
    std::atomic<double> m_rate{0.0}; // the open stream's

    // The audio thread's own while the stream runs; the keeper's while it does not.
    std::unique_ptr<BeepSound> m_sound;
    std::unique_ptr<BeepMixer> m_mixer;
    std::unique_ptr<OutputClock> m_clock;
    std::uint32_t m_renderedRun = 0; // the run the state below is for
    std::int64_t m_frame = 0;        // the stream's frame that the next buffer begins with
    int m_buffers = 0;               // buffers rendered since the start
};

} // namespace metronome::sound
