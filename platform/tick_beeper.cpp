/*
 * Stamps a beep with the current tick's due time, or with now outside a tick.
 */
#include "tick_beeper.h"

namespace metronome::platform {

void TickBeeper::beep()
{
    if (m_tickDue) {
        m_sound.beepAt(*m_tickDue);
    } else {
        m_sound.beep();
    }
}

} // namespace metronome::platform
