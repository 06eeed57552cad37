#pragma once

// The main window on simulated time, for the widget tests: fake timers on a fake clock, a beeper
// that records, and the window shown and made active when a test asks for it.

#include "form1.h"

#include "fake_clock.h"

#include <QTest>

namespace metronome::testing {

struct ShownForm1
{
    FakeClock clock;
    RecordingBeeper beeper{clock};
    ui::Form1 form{beeper, [this](const core::TempoRow& row) { return clock.makeTimer(row); }};

    /// Shows the window; false if it never became exposed.
    [[nodiscard]] bool show()
    {
        form.show();
        return QTest::qWaitForWindowExposed(&form);
    }

    /// Makes the shown window the active one, which key presses go to; false if it never became
    /// active.
    [[nodiscard]] bool activate()
    {
        form.activateWindow();
        return QTest::qWaitForWindowActive(&form);
    }
};

} // namespace metronome::testing
