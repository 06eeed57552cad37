#pragma once

// One way to a real audio output (a sound server or a device), as the beeper sees it: open a mono
// stream, start and pause it, tell whether it has been lost, close it. While it runs, the output's
// own audio thread asks the beeper for samples, buffer by buffer, and says when the first frame of
// each buffer will be heard, taken from the server's or the device's own account of where playback
// is, on the monotonic clock. Each output lives in a file of its own and knows nothing of beeps.
//
// Threads: open, start, pause, lost and close are called on the beeper's keeper thread only;
// AudioSource::render is called on the output's audio thread only, while the stream runs.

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
    };

    /// Fills @p frames samples, the ones that follow those rendered before.
    virtual void render(float* out, std::size_t frames, Timing timing) noexcept = 0;

protected:
    ~AudioSource() = default;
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
};

using OutputFactory = std::function<std::unique_ptr<AudioOutput>()>;

/// The outputs this platform offers, the preferred first.
std::vector<OutputFactory> platformOutputs();

} // namespace metronome::platform
