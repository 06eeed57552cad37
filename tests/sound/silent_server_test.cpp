// A sound server's output against a server that takes the connection and never answers: its open
// gives up once its time is up, and says why, instead of waiting for ever. The output is the
// program's own module, loaded as the program loads it.

#include "audio_output.h"
#include "output_module.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace metronome::sound {
namespace {

#define METRONOME_NAME2(x) #x
#define METRONOME_NAME(x) METRONOME_NAME2(x)

class Listeners final : public PullSource, public PlaybackListener, public StreamLossListener
{
public:
    void render(float* /*out*/, std::size_t /*frames*/, BufferTiming /*timing*/) noexcept override
    {}
    void onReading(const PlaybackReading& /*reading*/) noexcept override {}
    void streamLost() noexcept override {}
};

/// A socket that listens and never accepts: the kernel takes each connection, and nothing answers.
class SilentServer
{
public:
    explicit SilentServer(std::string path) : m_path(std::move(path))
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (m_path.size() >= sizeof address.sun_path) {
            return;
        }
        std::memcpy(address.sun_path, m_path.c_str(), m_path.size() + 1);
        ::unlink(m_path.c_str());
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_fd >= 0 &&
            (::bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
             ::listen(m_fd, 8) != 0)) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~SilentServer()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
            ::unlink(m_path.c_str());
        }
    }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    [[nodiscard]] bool listening() const { return m_fd >= 0; }

private:
    std::string m_path;
    int m_fd = -1;
};

TEST(SilentServer, PulseAudiosOpenGivesUpAndSaysWhy)
{
    // Everything the client library reads or makes stays in the build tree.
    const std::string here = METRONOME_TEST_DIR;
    const SilentServer server(here + "/silent-pulse");
    if (!server.listening()) {
        GTEST_SKIP() << "no socket at " << here << "/silent-pulse (its path too long?)";
    }
    ::setenv("PULSE_SERVER", ("unix:" + here + "/silent-pulse").c_str(), 1);
    ::setenv("PULSE_COOKIE", (here + "/silent-pulse-cookie").c_str(), 1);
    ::setenv("HOME", here.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", here.c_str(), 1);

    void* module = ::dlopen(METRONOME_PULSE_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << ::dlerror();
    const auto make = reinterpret_cast<MakeOutputFunction>(
        ::dlsym(module, METRONOME_NAME(METRONOME_OUTPUT_MODULE_ENTRY)));
    ASSERT_NE(make, nullptr);
    const std::unique_ptr<AudioOutput> output(make());
    ASSERT_NE(output->writing(), nullptr);

    Listeners listeners;
    std::string why;
    EXPECT_FALSE(output->writing()->open(listeners, listeners, why));
    EXPECT_EQ(why, "the PulseAudio server did not answer");
    output->close();
}

} // namespace
} // namespace metronome::sound
