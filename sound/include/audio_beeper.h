#pragma once

// The beep on a real audio output, placed exactly on its beat. It knows no sound system and no
// toolkit: its owner hands it the outputs to try in order of preference (a sound server's own API
// first, the device itself last) and the beeper to fall back on while none of them runs.
//
// Each beep names the time it should be heard, its beat; its tick comes that much ahead of it
// that a beep handled late still reaches the stream in time (tickLead). The beeper then only
// routes it: along the path of the output that runs (the queue of an output that pulls its
// buffers, or written over the frames of one that is written to), or to the fallback while none
// runs. A stream keeper opens, starts, pauses and reopens the stream on a thread of its own. The
// parts stay behind this header, the sound library's one for its users with platform_outputs.h;
// the engine's tests reach them through beeper_hooks.h. docs/threads.md draws the threads.

#include "beeper.h"
#include "platform_outputs.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace metronome::sound {

struct BeeperHooks; // the engine's and its tests' own

class AudioBeeper final : public core::Beeper
{
public:
    using Clock = std::chrono::steady_clock;

    /// Owner: opens an output in the background and returns at once. @p fallback, which must
    /// outlive the beeper, sounds every beep while no output runs.
    AudioBeeper(std::vector<OutputFactory> outputs, core::Beeper& fallback);
    /// Owner: the same, run as the engine's tests run it (beeper_hooks.h).
    AudioBeeper(std::vector<OutputFactory> outputs, core::Beeper& fallback,
                const BeeperHooks& hooks);
    /// Owner: drops every pending beep and stops the output at once, without draining it.
    ~AudioBeeper() override;
    AudioBeeper(const AudioBeeper&) = delete;
    AudioBeeper& operator=(const AudioBeeper&) = delete;

    /// A beep of no row.
    static constexpr std::size_t kNoRow = SIZE_MAX;
    /// How late the window's thread may handle a tick and still have its beep heard on its beat.
    static constexpr std::chrono::nanoseconds kLateTicks = std::chrono::milliseconds(100);

    /// Window: a beep of no row, heard as soon as the stream can sound it.
    void beep() override;
    /// Window: a beep of row @p row, whose beats are @p period apart, to be heard at @p beat: its
    /// tick comes tickLead() ahead of it, and it sounds on its beat however late in that time the
    /// tick is handled; later than that, as soon as the stream can sound it. While a stream plays,
    /// a row's beats are counted in its frames: the first on the frame heard at its beat, each
    /// next a period of frames later (its fraction carried), and beatAfter times their ticks.
    /// Where no stream plays, the fallback sounds it now. Returns at once.
    void beepAt(Clock::time_point beat, std::size_t row = kNoRow,
                std::chrono::nanoseconds period = {});
    /// Window: while a stream plays and counts row @p row's beats, when the beat after @p beat is
    /// heard, the first that is not before @p now; none where the row's beats are not counted
    /// (its timer keeps its own schedule).
    [[nodiscard]] std::optional<Clock::time_point> beatAfter(std::size_t row,
                                                             std::chrono::nanoseconds period,
                                                             Clock::time_point beat,
                                                             Clock::time_point now);

    /// Window: a row's beat has started, or stopped at @p at: nothing of its beeps that is to be
    /// heard from then on and that the stream can still take back sounds. The stream runs while any
    /// row does (and a second after the last beep), and is paused otherwise.
    void rowStarted() noexcept;
    void rowStopped(std::size_t row, Clock::time_point at) noexcept;

    /// Window: how long before its beat a tick is to be handled: the output delay and kLateTicks
    /// while an output is open (its stream plays by a row's first beat); none while none is, and
    /// the fallback sounds the beeps as their ticks come.
    [[nodiscard]] std::chrono::nanoseconds tickLead() const noexcept;
    /// Any: how long before it is heard a beep must reach the stream.
    [[nodiscard]] std::chrono::nanoseconds outputDelay() const noexcept;

private:
    friend struct BeeperHooks;
    struct Parts;
    std::unique_ptr<Parts> m_parts;
};

} // namespace metronome::sound
