/*
 * Passes a beep on with the current tick's beat and row, if any.
 */
#include "tick_beeper.h"

namespace metronome::platform {

void TickBeeper::beep()
{
    if (m_tick) {
        m_sound.beepAt(m_tick->beat, m_tick->row, periodOf(m_tick->row));
    } else {
        m_sound.beep();
    }
}

} // namespace metronome::platform
