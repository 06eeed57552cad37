#pragma once

// The beeps of a writing output. The output's reading thread tells where playback is; the window's
// thread, as each tick comes, maps the beep's time onto the stream's frames through the line those
// readings give, mixes it with the beeps it overlaps and writes them there and then. Nothing is
// written before its tick, so a stopped row has nothing left to take back.
//
// Threads, per operation:
// - write: the window's thread.
// - onReading: the output's reading thread; it takes only the clock's lock, to add the reading.
// - attach, detach, restart: the keeper.
// - mute: any thread.
// Locks: the writer's lock (the output, the beep and the track) is taken before the output's own
// and before the clock's; the clock's lock is never held while another is taken.

#include "audio_output.h"
#include "beep_mixer.h"
#include "beep_sound.h"
#include "output_clock.h"
#include "output_delay.h"
#include "stream_watch.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace metronome::sound {

class WrittenBeeps final : public PlaybackListener
{
public:
    WrittenBeeps(OutputDelay& delay, StreamActivity& activity, MonotonicNow now);

    /// A beep to be heard at @p atNs, written over its frames; false when there is no stream to
    /// write to or it has not yet said where it is.
    bool write(std::int64_t atNs);

    /// The beeps go to @p output, a stream of @p rate frames per second, until detach.
    void attach(WritingOutput& output, double rate);
    void detach() noexcept;
    /// The stream plays again after a pause: its frames go on from where they were, and its line
    /// is found anew.
    void restart() noexcept;
    /// Nothing more is written, for good: the beeper is ending.
    void mute() noexcept { m_muted.store(true, std::memory_order_relaxed); }

    void onReading(const PlaybackReading& reading) noexcept override;

private:
    OutputDelay& m_delay;
    StreamActivity& m_activity;
    const MonotonicNow m_now;
    std::atomic<bool> m_muted{false};

    std::mutex m_writerLock;
    WritingOutput* m_output = nullptr;
    std::unique_ptr<BeepSound> m_sound;
    std::unique_ptr<BeepTrack> m_track;

    std::mutex m_clockLock;
    std::unique_ptr<OutputClock> m_clock;
    std::atomic<std::int64_t> m_leadNs{0}; // how early a frame must be written
};

} // namespace metronome::sound
