// The metronome plays through the default output, never through JACK. Debian's PortAudio still
// probes JACK when it starts, and JACK's client library then creates its metadata database under
// /dev/shm even when no JACK server runs: a file the program has no business writing. Defining the
// client library's entry point here, in the executable, takes precedence over the library's own:
// PortAudio's probe is told that no JACK server can be reached, and nothing is written. Linux only,
// where Debian's PortAudio is built with JACK.

#if defined(__linux__)

#include <cstdarg>

namespace {
// JackFailure | JackServerFailed, from JACK's <jack/types.h>.
constexpr int kNoServer = 0x01 | 0x20;
} // namespace

// The library's own name, not ours: NOLINTBEGIN(readability-identifier-naming)
extern "C" __attribute__((visibility("default"))) void*
jack_client_open(const char* /*name*/, int /*options*/, int* status, ...)
{
    if (status != nullptr) {
        *status = kNoServer;
    }
    return nullptr;
}
// NOLINTEND(readability-identifier-naming)

#endif
