// The program's life: the application object with its default run-time error handling, the one
// beeper, the window with its channels; then the event loop until the window is closed. Nothing is
// read from the command line or any file, and nothing is kept between runs; of the environment,
// only what Qt and the sound server's libraries read for themselves.

#include "application.h"
#include "audio_beeper.h"
#include "bell_beeper.h"
#include "form1.h"
#include "platform_outputs.h"
#include "qt_tick_timer.h"
#include "tick_beeper.h"

int main(int argc, char* argv[])
{
    using namespace metronome::platform;
    Application::letQtThreadsEndAtExit();
    Application::useOnlyARunningSessionBus();
    Application app(argc, argv);
    // The beeps go to the platform's first audio output that opens, the bell while none does.
    BellBeeper bell;
    metronome::sound::AudioBeeper sound(metronome::sound::platformOutputs(), bell);
    TickBeeper beeper(sound);
    metronome::ui::Form1 form(beeper, QtTickTimer::factory(&beeper));
    form.show();
    return Application::exec();
}
