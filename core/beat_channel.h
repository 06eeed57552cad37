#pragma once

// The beat source of one tempo row: while running, it sounds one beep per period of its row. It has
// no clock of its own; beat timing is exactly what its timer delivers. Used on the window's thread.

#include "beeper.h"
#include "tempo_table.h"
#include "tick_timer.h"

#include <memory>

namespace metronome::core {

class BeatChannel
{
public:
    /// Takes sole ownership of @p timer, whose period must be the row's, and shares @p beeper,
    /// which must outlive the channel. The channel is created stopped.
    BeatChannel(const TempoRow& row, std::unique_ptr<TickTimer> timer, Beeper& beeper);
    BeatChannel(const BeatChannel&) = delete;
    BeatChannel& operator=(const BeatChannel&) = delete;

    /// Switches the timer on. Nothing sounds now; the first beep comes one period later. A running
    /// channel keeps running at its phase. @throws TimerError from the timer, state unchanged.
    void start();

    /// Switches the timer off; nothing sounds until the next start. @throws TimerError likewise.
    void stop();

    /// One beat: sounds the beep once and does nothing else.
    void tick();

    /// Whether the timer is on; the channel keeps no flag of its own.
    [[nodiscard]] bool running() const noexcept { return m_timer->isOn(); }

    [[nodiscard]] const TempoRow& row() const noexcept { return m_row; }

private:
    const TempoRow& m_row;
    std::unique_ptr<TickTimer> m_timer;
    Beeper& m_beeper;
};

} // namespace metronome::core
