#pragma once

// The beeps of a writing output. The output's reading thread tells where playback is; the window's
// thread, as each tick comes, takes the beep's counted frame (or maps its time onto the stream's
// frames through the line those readings give), mixes it with the beeps it overlaps and writes
// them there and then. Nothing is written before its tick; a row's stop takes back its beeps
// written over frames the server has not yet taken.
//
// Locks: the writer's lock (the output, the beep and the track) is taken before the output's own
// and before the clock's; the clock's lock is never held while another is taken.

#include "audio_output.h"
#include "beep_mixer.h"
#include "beep_path.h"
#include "beep_sound.h"
#include "output_clock.h"
#include "output_delay.h"
#include "stream_watch.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

namespace metronome::sound {

class WrittenBeeps final : public BeepPath, public PlaybackListener
{
public:
    WrittenBeeps(OutputDelay& delay, StreamActivity& activity, MonotonicNow now);

    /// Keeper: a writing output.
    [[nodiscard]] bool takes(AudioOutput& output) const noexcept override
    {
        return output.writing() != nullptr;
    }
    /// Keeper: opens the output to tell its playback here; the beeps go to it, a stream of its
    /// rate, until detach.
    bool attach(AudioOutput& output, StreamLossListener& loss, std::string& why) override;
    /// Keeper: the stream plays again after a pause: its frames go on from where they were, and
    /// its line is found anew.
    void restart() noexcept override;
    /// Keeper.
    void detach() noexcept override;
    /// Window: a beep to be heard at @p atNs, written over its frames; false when there is no
    /// stream to write to, it has not yet said where it is, has said nothing for kQuiet, or is
    /// lost.
    bool send(std::int64_t atNs, std::size_t row) override;
    /// Window: as send, the beep on its counted frame.
    bool sendFrame(std::int64_t frame, std::int64_t atNs, std::size_t row,
                   std::uint64_t identity) override;
    /// Window: the clock's line, under its lock.
    bool line(StreamLine& line) override;
    /// Window: takes back the row's beeps written over frames heard from @p fromNs on that the
    /// stream has not yet taken from us, writing what else sounds there, or silence.
    void cancel(std::size_t row, std::int64_t fromNs) override;

    /// Any: nothing more is written, for good: the beeper is ending.
    void mute() noexcept { m_muted.store(true, std::memory_order_relaxed); }

    /// Output, Window (audio_output.h): takes only the clock's lock, to add the reading.
    void onReading(const PlaybackReading& reading) noexcept override;

    /// Longer than a running stream ever goes between two readings (PulseAudio's output asks for
    /// one with each refill, twice a second).
    static constexpr std::chrono::nanoseconds kQuiet = std::chrono::milliseconds(1500);

private:
    /// Window: writes the beep over @p frame, counted on the line of @p identity, or (kByTime,
    /// or another line's) the frame heard at @p atNs.
    bool place(std::int64_t frame, std::int64_t atNs, std::size_t row, std::uint64_t identity);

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
    double m_rate = 0.0;                   // the clock's stream's
    std::atomic<std::int64_t> m_leadNs{0}; // how early a frame must be written
};

} // namespace metronome::sound
