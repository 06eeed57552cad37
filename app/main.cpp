// The program's life: the application object with its default run-time error handling, the one
// beeper, the window with its channels; then the event loop until the window is closed. Nothing is
// read from the command line or any file, and nothing is kept between runs; of the environment,
// only what Qt and the sound server's libraries read for themselves.

#include "application.h"
#include "audio_beeper.h"
#include "form1.h"
#include "qt_tick_timer.h"

int main(int argc, char* argv[])
{
    metronome::platform::Application::useOnlyARunningSessionBus();
    metronome::platform::Application app(argc, argv);
    metronome::platform::AudioBeeper beeper;
    metronome::ui::Form1 form(beeper, metronome::platform::QtTickTimer::factory(&beeper));
    form.show();
    return metronome::platform::Application::exec();
}
