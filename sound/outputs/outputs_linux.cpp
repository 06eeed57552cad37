// The Linux desktop's outputs, the preferred first: PipeWire's own API, then PulseAudio's (both
// time their buffers by the server's own account), then the device itself where no server runs.
// Each is a module of its own, loaded when it is first tried: on a PipeWire desktop the program
// never maps PulseAudio's or ALSA's client library, and PipeWire's is not loaded while no PipeWire
// server can be there (on a PulseAudio desktop, say), where loading it would only cost memory.

#include "output_module.h"
#include "platform_outputs.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string>

namespace metronome::sound {

namespace {

/// PipeWire's client library connects to the socket PIPEWIRE_REMOTE names, or else to
/// "pipewire-0" in the first of these folders that is set: PIPEWIRE_RUNTIME_DIR, XDG_RUNTIME_DIR,
/// USERPROFILE (later versions also look in the system server's /run/pipewire). Where the
/// environment names a socket, or one is in any of these folders, a server may be listening.
std::string noPipeWireSocket()
{
    if (std::getenv("PIPEWIRE_REMOTE") != nullptr) {
        return {};
    }
    const char* const folders[] = {std::getenv("PIPEWIRE_RUNTIME_DIR"),
                                   std::getenv("XDG_RUNTIME_DIR"), std::getenv("USERPROFILE"),
                                   "/run/pipewire"};
    for (const char* folder : folders) {
        struct stat status = {};
        if (folder != nullptr &&
            ::stat((std::string(folder) + "/pipewire-0").c_str(), &status) == 0 &&
            S_ISSOCK(status.st_mode)) {
            return {};
        }
    }
    return "no PipeWire server (no socket pipewire-0)";
}

} // namespace

std::vector<OutputFactory> platformOutputs()
{
    return {outputModule("pipewire", noPipeWireSocket), outputModule("pulse"),
            outputModule("alsa")};
}

} // namespace metronome::sound
