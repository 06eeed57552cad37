#include "alsa_output.h"

#include "output_module.h"

#include "output_support.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <string>

namespace metronome::sound {

namespace {

constexpr auto kPeriod = std::chrono::milliseconds(10);
constexpr auto kBuffer = std::chrono::milliseconds(40);

// ALSA reports its own errors by printing them to stderr, several lines at every try to open a
// device that is not there; the program says once, in its own words, that it has no output. So
// ALSA's messages go to its error hook instead: the first one of a failing open becomes part of
// the reason the open gives, the rest are dropped.
thread_local std::string* t_alsaMessage = nullptr;

void keepAlsaMessage(const char* /*file*/, int /*line*/, const char* /*function*/, int /*err*/,
                     const char* format, ...)
{
    if (t_alsaMessage == nullptr || !t_alsaMessage->empty()) {
        return;
    }
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    *t_alsaMessage = text;
}

/// While it lives, ALSA's first message on this thread is kept for reason().
class AlsaMessages
{
public:
    AlsaMessages()
    {
        snd_lib_error_set_handler(&keepAlsaMessage);
        t_alsaMessage = &m_message;
    }
    ~AlsaMessages() { t_alsaMessage = nullptr; }
    AlsaMessages(const AlsaMessages&) = delete;
    AlsaMessages& operator=(const AlsaMessages&) = delete;

    /// @p what with ALSA's own first message, if it gave one.
    [[nodiscard]] std::string reason(const std::string& what) const
    {
        return m_message.empty() ? what : what + " (" + m_message + ")";
    }

private:
    std::string m_message;
};

/// The type of ALSA's default PCM as its configuration defines it ("hw", "plug", "pulse", ...).
std::string defaultPcmType()
{
    if (snd_config_update() < 0) {
        return {};
    }
    snd_config_t* pcm = nullptr;
    snd_config_t* type = nullptr;
    const char* name = nullptr;
    std::string result;
    if (snd_config_search_definition(snd_config, "pcm", "default", &pcm) >= 0) {
        if (snd_config_search(pcm, "type", &type) >= 0 && snd_config_get_string(type, &name) >= 0) {
            result = name;
        }
        snd_config_delete(pcm);
    }
    return result;
}

class AlsaOutput final : public PullingOutputBase
{
public:
    AlsaOutput() = default;
    ~AlsaOutput() override { close(); }
    AlsaOutput(const AlsaOutput&) = delete;
    AlsaOutput& operator=(const AlsaOutput&) = delete;

    [[nodiscard]] double rate() const override { return m_rate; }
    bool start() override;
    void pause() override;
    void close() override;

private:
    bool connect(std::string& why) override;
    /// Sets the device up for mono floats at kStreamRate (or the nearest it has) in periods of
    /// kPeriod in a buffer of kBuffer at the rate it takes; ALSA's error, or 0.
    int configure();
    /// The feeding thread's loop.
    void feed();

    snd_pcm_t* m_pcm = nullptr;
    double m_rate = kStreamRate;
    snd_pcm_uframes_t m_period = 0; // frames
    OutputThread m_feeder;
};

bool AlsaOutput::connect(std::string& why)
{
    const AlsaMessages messages;
    const std::string type = defaultPcmType();
    if (type == "pulse" || type == "pipewire" || type == "jack") {
        why = "ALSA's default device leads to a sound server (" + type + ")";
        return false;
    }
    int err = snd_pcm_open(&m_pcm, "default", SND_PCM_STREAM_PLAYBACK, 0);
    if (err < 0) {
        m_pcm = nullptr;
    } else {
        err = configure();
    }
    if (err < 0) {
        why = messages.reason(std::string("ALSA: ") + snd_strerror(err));
        return false;
    }
    return true;
}

int AlsaOutput::configure()
{
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    unsigned rate = kStreamRate;
    int dir = 0;
    int err = snd_pcm_hw_params_any(m_pcm, hw);
    if (err >= 0) {
        err = snd_pcm_hw_params_set_access(m_pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED);
    }
    if (err >= 0) {
        err = snd_pcm_hw_params_set_format(m_pcm, hw, SND_PCM_FORMAT_FLOAT);
    }
    if (err >= 0) {
        err = snd_pcm_hw_params_set_channels(m_pcm, hw, 1);
    }
    if (err >= 0) {
        err = snd_pcm_hw_params_set_rate_near(m_pcm, hw, &rate, &dir);
    }
    // The sizes at the rate the device took.
    m_period = snd_pcm_uframes_t(framesIn(kPeriod, rate));
    auto buffer = snd_pcm_uframes_t(framesIn(kBuffer, rate));
    if (err >= 0) {
        err = snd_pcm_hw_params_set_period_size_near(m_pcm, hw, &m_period, &dir);
    }
    if (err >= 0) {
        err = snd_pcm_hw_params_set_buffer_size_near(m_pcm, hw, &buffer);
    }
    if (err >= 0) {
        err = snd_pcm_hw_params(m_pcm, hw);
    }
    if (err >= 0) {
        m_rate = rate;
    }
    return err < 0 ? err : 0;
}

bool AlsaOutput::start()
{
    if (m_pcm == nullptr || snd_pcm_prepare(m_pcm) < 0) {
        return false;
    }
    m_feeder.start(kFeederPriority, [this] { feed(); });
    return true;
}

void AlsaOutput::pause()
{
    m_feeder.stop();
    if (m_pcm != nullptr) {
        snd_pcm_drop(m_pcm);
    }
}

void AlsaOutput::close()
{
    pause();
    if (m_pcm != nullptr) {
        snd_pcm_close(m_pcm);
        m_pcm = nullptr;
    }
}

void AlsaOutput::feed()
{
    std::array<float, 4096> buffer{};
    const snd_pcm_uframes_t frames = std::min<snd_pcm_uframes_t>(m_period, buffer.size());
    bool continuous = true;
    while (m_feeder.running()) {
        // The frames the device holds ahead of this period say when it will be heard.
        BufferTiming timing;
        snd_pcm_sframes_t delay = 0;
        if (snd_pcm_delay(m_pcm, &delay) == 0 && snd_pcm_state(m_pcm) == SND_PCM_STATE_RUNNING) {
            timing.heardAtNs = heardAtNs(monotonicNowNs(), double(delay), m_rate);
        }
        timing.continuous = continuous;
        listener().render(buffer.data(), frames, timing);
        continuous = true;

        snd_pcm_uframes_t done = 0;
        while (done < frames && m_feeder.running()) {
            const snd_pcm_sframes_t n = snd_pcm_writei(m_pcm, buffer.data() + done, frames - done);
            if (n >= 0) {
                done += snd_pcm_uframes_t(n);
            } else if (snd_pcm_recover(m_pcm, int(n), 1) == 0) {
                continuous = false; // an underrun: the device lost its place
            } else {
                markLost();
                return;
            }
        }
    }
}

} // namespace

std::unique_ptr<AudioOutput> makeAlsaOutput()
{
    return std::make_unique<AlsaOutput>();
}

} // namespace metronome::sound

METRONOME_DEFINE_OUTPUT_MODULE(metronome::sound::makeAlsaOutput)
