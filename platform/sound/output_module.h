#pragma once

// An output built as a module of its own (a shared object the program loads only when it tries
// that output), so that the program maps the client library of the sound system it uses and no
// other. A module's one entry point, and where the program finds its modules.
//
// Threads: loadOutputModule and the entry point are called on the beeper's keeper thread.

#include "audio_output.h"

#include <memory>
#include <string>

#define METRONOME_OUTPUT_MODULE_ENTRY metronome_make_output

namespace metronome::platform {

/// The entry point every module exports: a new output, owned by the caller.
using MakeOutputFunction = AudioOutput* (*)();

/// The factory of the output in module @p name (libmetronome-output-NAME.so in the program's
/// module folder). The module is loaded the first time the factory is called, and stays; where it
/// cannot be loaded, the output the factory makes fails to open and says why.
OutputFactory outputModule(std::string name);

} // namespace metronome::platform

/// Defines the module's entry point, returning what @p make (a function returning a
/// std::unique_ptr<AudioOutput>) makes.
#define METRONOME_DEFINE_OUTPUT_MODULE(make)                                                       \
    extern "C" __attribute__((visibility("default"))) metronome::platform::AudioOutput*            \
    METRONOME_OUTPUT_MODULE_ENTRY()                                                                \
    {                                                                                              \
        return make().release();                                                                   \
    }
