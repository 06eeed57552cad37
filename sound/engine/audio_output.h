#pragma once

// What the engine asks of a real audio output (a sound server or a device), and what the output
// tells the engine back. Every output opens a paused mono stream, starts and pauses it, says when
// it is lost and closes it. It is of one of two kinds:
//
// - A pulling output (PullingOutput) asks its PullSource for each buffer on its own audio thread,
//   with the time the buffer's first frame will be heard.
// - A writing output (WritingOutput) keeps a long run of silence queued ahead of the sink and takes
//   each beep written over the frames it is to be heard on. It asks for no buffers: now and then it
//   tells its PlaybackListener which frame is heard when, and it wakes no thread for a beep.
//
// Either kind tells the keeper's StreamLossListener when it finds its stream or server gone.
// Each output lives in a file of its own under outputs/ and knows nothing of beeps.
//
// Threads (docs/threads.md names them): each declaration's comment opens with the threads that
// call it. Every callback an output makes into the engine keeps these rules:
// - it returns at once: it never waits on the window's or the keeper's thread;
// - PullSource::render takes no lock and allocates nothing;
// - PlaybackListener::onReading and StreamLossListener::streamLost take a short lock at most, one
//   that is never held while the output's own is taken.

#include "platform_outputs.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace metronome::sound {

/// Any: the monotonic clock that output timing is given on, in nanoseconds.
inline std::int64_t monotonicNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

/// Any: that clock as the engine reads it, the real one or a test's simulated one.
using MonotonicNow = std::function<std::int64_t()>;

/// Told once, as a stream goes, that the output has found its stream or its server gone
/// (AudioOutput::lost says so from then on), so that it is seen to at once rather than at the
/// keeper's next look.
class StreamLossListener
{
public:
    /// Any: whichever thread finds the loss: one of the output's own (an audio thread among
    /// them), the window's (the PulseAudio output's server answers may be read there as it
    /// writes), or the keeper's (as it opens, starts or stops the stream). Takes a short lock.
    virtual void streamLost() noexcept = 0;

protected:
    ~StreamLossListener() = default;
};

/// When a pulled buffer will be heard.
struct BufferTiming
{
    /// When its first frame will be heard; 0 when the output cannot say.
    std::int64_t heardAtNs = 0;
    /// false: the stream's frames are heard at other times from this buffer on (an underrun, a
    /// move to another sink)
    bool continuous = true;
    /// With continuous false, how many frames the sink played without this stream before this
    /// buffer, where the output counted them (a graph cycle that went by without it); -1 where
    /// it cannot say.
    std::int64_t lostFrames = -1;
};

/// What a pulling output takes its samples from.
class PullSource
{
public:
    /// Audio: fills @p frames samples, the ones that follow those rendered before. Never blocks,
    /// locks or allocates.
    virtual void render(float* out, std::size_t frames, BufferTiming timing) noexcept = 0;

protected:
    ~PullSource() = default;
};

/// Where a writing output's playback is, read from the server.
struct PlaybackReading
{
    std::int64_t frame = 0;     ///< the stream's frame (as WritingOutput::write counts them) ...
    std::int64_t heardAtNs = 0; ///< ... is heard then; 0 when the reading says nothing of it
    bool continuous = true;     ///< false: the stream's frames no longer keep their old times
    std::int64_t leadNs = 0;    ///< how long before it is heard a frame must be written
};

/// What a writing output tells of its playback.
class PlaybackListener
{
public:
    /// Output, Window: the thread that reads the server's answer, one call at a time (the
    /// PulseAudio output's loop thread, or the window's thread when it runs the loop's pending
    /// work as it writes; both hold the output's loop lock). Takes a short lock.
    virtual void onReading(const PlaybackReading& reading) noexcept = 0;

protected:
    ~PlaybackListener() = default;
};

class PullingOutput;
class WritingOutput;

/// The stream's life, the same for both kinds.
class AudioOutput
{
public:
    virtual ~AudioOutput() = default;

    /// Keeper: the output's kind; exactly one of these is not null.
    virtual PullingOutput* pulling() noexcept { return nullptr; }
    virtual WritingOutput* writing() noexcept { return nullptr; }

    /// Keeper: the stream's frames per second; after a successful open.
    [[nodiscard]] virtual double rate() const = 0;
    /// Keeper: lets the stream play; false when it cannot run.
    virtual bool start() = 0;
    /// Keeper: stops it playing; nothing more is rendered or heard until the next start.
    virtual void pause() = 0;
    /// Any: whether the server or device has gone away, so that the stream must be opened anew.
    [[nodiscard]] virtual bool lost() const = 0;
    /// Keeper: ends the stream and the connection, for good.
    virtual void close() = 0;
};

/// An output that pulls its buffers from a PullSource.
class PullingOutput : public AudioOutput
{
public:
    PullingOutput* pulling() noexcept final { return this; }

    /// Keeper: reaches the server or device and opens a paused mono stream of 32-bit float
    /// samples that will pull from @p source and tell @p loss of its loss; false, with the reason
    /// in @p why, when there is none to open.
    virtual bool open(PullSource& source, StreamLossListener& loss, std::string& why) = 0;
};

/// An output that takes beeps written over the frames of its stream not yet heard.
class WritingOutput : public AudioOutput
{
public:
    WritingOutput* writing() noexcept final { return this; }

    /// Keeper: as PullingOutput::open, with the stream's playback told to @p listener.
    virtual bool open(PlaybackListener& listener, StreamLossListener& loss, std::string& why) = 0;

    /// Window: writes @p samples over the stream's frames from @p frame on, in the place of what
    /// was there. A write that comes while the stream is paused (a beep on its way as the route
    /// was cleared) is dropped. Returns at once, waking no other thread where it can.
    virtual void write(std::int64_t frame, const float* samples, std::size_t count) = 0;
};

/// What an output factory makes: an output to open, or why there is none to be had.
struct MadeOutput
{
    /// An output (implicit, so that a factory may return the output alone).
    MadeOutput(std::unique_ptr<AudioOutput> made) : output(std::move(made)) {} // NOLINT
    /// None, and why.
    static MadeOutput none(std::string reason)
    {
        MadeOutput made(nullptr);
        made.why = std::move(reason);
        return made;
    }

    std::unique_ptr<AudioOutput> output;
    std::string why;
};

} // namespace metronome::sound
