#pragma once

// One way to a real audio output (a sound server or a device), as the beeper sees it: open a mono
// stream, start and pause it, tell whether it has been lost, close it. While it runs, the output's
// own audio thread asks the beeper for samples, buffer by buffer, and says when the first frame of
// each buffer will be heard, taken from the server's or the device's own account of where playback
// is, on the monotonic clock. Each output lives in a file of its own and knows nothing of beeps.
//
// An output that keeps a long buffer of silence queued ahead of the sink can take each beep as its
// tick comes instead, written over the frames it is to be heard on (FrameWriter): it then asks for
// no buffers, only says now and then where playback is (AudioSource::heard), and wakes nobody for
// a beep.
//
// Threads: open, start, pause, lost and close are called on the beeper's keeper thread only;
// AudioSource::render and AudioSource::heard are called on the output's audio thread only, while
// the stream runs, AudioSource::streamLost on any of the output's threads; FrameWriter::write on
// the window's thread, between start and pause.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace metronome::platform {

/// The monotonic clock that output timing is given on, in nanoseconds.
inline std::int64_t monotonicNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

/// What an output pulls its samples from. Audio thread only; must not block, lock or allocate.
class AudioSource
{
public:
    /// The buffer's frame (mono samples) will first be heard at heardAtNs on the monotonic clock.
    struct Timing
    {
        std::int64_t heardAtNs = 0; ///< when out[0] will be heard; 0 when the output cannot say
        bool continuous = true;     ///< false: frames were lost before this buffer (an underrun)
        std::int64_t leadNs = 0;    ///< heard: how long before it is heard a frame must be written
    };

    /// Fills @p frames samples, the ones that follow those rendered before.
    virtual void render(float* out, std::size_t frames, Timing timing) noexcept = 0;

    /// Outputs with a FrameWriter: the stream's frame @p frame (counted as FrameWriter::write
    /// counts them) is heard at timing.heardAtNs.
    virtual void heard(std::int64_t frame, Timing timing) noexcept = 0;

    /// The output has found its stream or its server gone (AudioOutput::lost says so from now
    /// on): the beeper sees to it at once, rather than at its next look. On whichever of the
    /// output's threads finds it, once as the stream goes; takes a short lock.
    virtual void streamLost() noexcept = 0;

protected:
    ~AudioSource() = default;
};

/// The side of an output that takes samples written over frames of its stream not yet heard.
class FrameWriter
{
public:
    /// Writes @p samples over the stream's frames from @p frame on, in the place of what was
    /// there. Window's thread; returns at once, waking no other thread where it can.
    virtual void write(std::int64_t frame, const float* samples, std::size_t count) = 0;

protected:
    ~FrameWriter() = default;
};

class AudioOutput
{
public:
    virtual ~AudioOutput() = default;

    /// Reaches the server or device and opens a paused mono stream of 32-bit float samples that
    /// will pull from @p source; false, with the reason in @p why, when there is none to open.
    virtual bool open(AudioSource& source, std::string& why) = 0;
    /// The stream's frames per second; after a successful open.
    [[nodiscard]] virtual double rate() const = 0;
    /// Begins pulling; false when the stream cannot run.
    virtual bool start() = 0;
    /// Stops pulling; nothing more is rendered until the next start.
    virtual void pause() = 0;
    /// Whether the server or device has gone away, so that the stream must be opened anew.
    [[nodiscard]] virtual bool lost() const = 0;
    /// Ends the stream and the connection; open may be called again afterwards.
    virtual void close() = 0;
    /// The writer of an output that takes beeps written over its frames; null for one that pulls
    /// its buffers through AudioSource::render. The same while the stream is open.
    virtual FrameWriter* frameWriter() { return nullptr; }
};

using OutputFactory = std::function<std::unique_ptr<AudioOutput>()>;

/// The outputs this platform offers, the preferred first.
std::vector<OutputFactory> platformOutputs();

} // namespace metronome::platform
