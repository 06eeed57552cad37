#pragma once

// The beeps of a pulling output. The window's thread queues each beep's time; the output's audio
// thread takes them from the queue as it renders each buffer, maps their times onto the stream's
// frames through the output's own account of when each buffer is heard, and mixes them in.
//
// Threads, per operation:
// - push: the window's thread (the queue's one producer).
// - render: the output's audio thread (its one consumer), while the stream runs. It takes no lock
//   and allocates nothing: the queue, the mixer, the clock and the frame count are its own.
// - prepare: the keeper, while no stream of it runs.
// - restart, mute: any thread; render acts on them at its next buffer.

#include "audio_output.h"
#include "beep_mixer.h"
#include "beep_sound.h"
#include "output_clock.h"
#include "output_delay.h"
#include "spsc_queue.h"
#include "stream_watch.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace metronome::sound {

class PulledBeeps final : public PullSource
{
public:
    PulledBeeps(OutputDelay& delay, StreamActivity& activity, MonotonicNow now);

    /// A beep to be heard at @p atNs; dropped if the queue is full (far more than seven rows
    /// make).
    void push(std::int64_t atNs) noexcept { m_requests.tryPush(BeepRequest{atNs}); }

    /// Makes the beep, mixer and clock for a stream of @p rate frames per second.
    void prepare(double rate);
    /// The stream starts anew: its next buffer begins from frame 0, with no beep left from before
    /// and no line yet.
    void restart() noexcept { m_restart.store(true, std::memory_order_release); }
    /// Silence from the next buffer on, for good: the beeper is ending.
    void mute() noexcept { m_muted.store(true, std::memory_order_relaxed); }

    void render(float* out, std::size_t frames, BufferTiming timing) noexcept override;

private:
    // The first buffers of a started stream fill the server's queue in a burst; they say nothing
    // yet about how far ahead the stream plays.
    static constexpr int kPrimingBuffers = 3;

    OutputDelay& m_delay;
    StreamActivity& m_activity;
    const MonotonicNow m_now;

    SpscQueue<BeepRequest, 256> m_requests;
    std::atomic<bool> m_restart{false};
    std::atomic<bool> m_muted{false};

    // Audio thread only while the stream runs.
    std::unique_ptr<BeepSound> m_sound;
    std::unique_ptr<BeepMixer> m_mixer;
    std::unique_ptr<OutputClock> m_clock;
    std::int64_t m_frame = 0; // the stream's frame that the next buffer begins with
    int m_buffers = 0;        // buffers rendered since the start
};

} // namespace metronome::sound
