#pragma once

// The engine's side of one kind of output: how a beep reaches its stream. The stream keeper picks
// the path that takes an output when it opens it, and from then on speaks only to that path: it
// attaches the output, restarts the path at each start of the stream, and detaches it as the
// output closes. The beeper sends each beep along the path the keeper routes it to. A new kind of
// output brings a path of its own; neither the keeper nor the beeper changes.

#include "audio_output.h"
#include "output_clock.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace metronome::sound {

/// The line a running stream's frames are heard on, as the window's thread reads it.
struct StreamLine
{
    ClockLine line;
    /// The line's place (ClockLine::place): changes when the stream starts again or its frames
    /// are heard at other times (an underrun, a move), not at a step the clock finds in the
    /// answers alone; never 0 for a line there is.
    std::uint64_t identity = 0;
    double rate = 0.0; ///< the stream's frames per second, as it was opened
};

class BeepPath
{
public:
    /// Keeper: whether @p output is of the kind this path takes.
    [[nodiscard]] virtual bool takes(AudioOutput& output) const noexcept = 0;
    /// Keeper: opens @p output (one it takes) with this path as the engine's side of it, and
    /// makes ready for its rate; false, with the reason in @p why, when it does not open.
    virtual bool attach(AudioOutput& output, StreamLossListener& loss, std::string& why) = 0;
    /// Keeper: the stream is about to start (the first time, or again after a pause or a stall):
    /// nothing sent before now sounds, and the stream's timing is found anew.
    virtual void restart() noexcept = 0;
    /// Keeper: the output is closing; nothing more reaches it.
    virtual void detach() noexcept = 0;
    /// Window: a beep of row @p row to be heard at @p atNs on the monotonic clock; false when the
    /// path cannot place it, and the fallback sounds it instead.
    virtual bool send(std::int64_t atNs, std::size_t row) = 0;
    /// Window: the line the running stream's frames are heard on; false while it has none.
    virtual bool line(StreamLine& line) = 0;
    /// Window: a beep of row @p row to start on the stream's frame @p frame, counted on the line
    /// of @p identity (StreamLine::identity) and heard at @p atNs as it says; false as send. A
    /// frame the stream can no longer take sounds on the first one it can. Where the stream's
    /// frames have moved to another place by the time it is placed (a move to another sink, an
    /// underrun), it is placed by its time instead.
    virtual bool sendFrame(std::int64_t frame, std::int64_t atNs, std::size_t row,
                           std::uint64_t identity) = 0;
    /// Window: row @p row stopped at @p fromNs: none of its beeps sent to be heard from then on
    /// sounds, where the stream can still take it back.
    virtual void cancel(std::size_t row, std::int64_t fromNs) = 0;

protected:
    ~BeepPath() = default;
};

} // namespace metronome::sound
