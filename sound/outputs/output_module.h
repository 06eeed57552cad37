#pragma once

// An output built as a module of its own (a shared object the program loads only when it tries
// that output), so that the program maps the client library of the sound system it uses and no
// other. A module's one entry point, and where the program finds its modules.
//

#include "audio_output.h"

#include <memory>
#include <string>

#define METRONOME_OUTPUT_MODULE_ENTRY metronome_make_output

namespace metronome::sound {

/// Keeper: the entry point every module exports, a new output, owned by the caller.
using MakeOutputFunction = AudioOutput* (*)();

/// Keeper: says why the server an output speaks to is surely not there (its socket is missing,
/// say), without loading the output's client library; empty where it may be there.
using ServerAbsent = std::string (*)();

/// Window, before the beeper starts: the factory of the output in module @p name
/// (libmetronome-output-NAME.so in the program's module folder). The factory, called on the
/// keeper's thread, loads the module the first time it is called while @p absent (if given, asked
/// at every call) finds nothing missing, and keeps it; while @p absent finds something missing, or
/// where the module cannot be loaded, it makes no output and says why.
OutputFactory outputModule(std::string name, ServerAbsent absent = nullptr);

} // namespace metronome::sound

/// Defines the module's entry point, returning what @p make (a function returning a
/// std::unique_ptr<AudioOutput>) makes.
#define METRONOME_DEFINE_OUTPUT_MODULE(make)                                                       \
    extern "C" __attribute__((visibility("default"))) metronome::sound::AudioOutput*               \
    METRONOME_OUTPUT_MODULE_ENTRY()                                                                \
    {                                                                                              \
        return make().release();                                                                   \
    }
