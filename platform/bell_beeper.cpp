/*
 * Passes each beep straight to Qt's application-wide bell and keeps no state.
 */
#include "bell_beeper.h"

#include <QApplication>

namespace metronome::platform {

void BellBeeper::beep()
{
    QApplication::beep();
}

} // namespace metronome::platform
