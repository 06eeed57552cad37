#include "portaudio_output.h"

#include "output_support.h"

#include <portaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>

namespace metronome::sound {

namespace {

constexpr double kPreferredRate = kStreamRate;
constexpr auto kCallbackEvery = std::chrono::milliseconds(5);
constexpr double kDeviceBufferSeconds = 0.025;

class PortAudioOutput final : public PullingOutputBase
{
public:
    PortAudioOutput() = default;
    ~PortAudioOutput() override { close(); }
    PortAudioOutput(const PortAudioOutput&) = delete;
    PortAudioOutput& operator=(const PortAudioOutput&) = delete;

    [[nodiscard]] double rate() const override { return m_rate; }
    bool start() override;
    void pause() override;
    void close() override;

private:
    bool connect(std::string& why) override;
    /// Opens the default device's stream at 48 kHz, or else at the device's own rate.
    bool openStream(std::string& why);
    /// Keeper: stops the stream, which then finishes as asked.
    void abort();
    static int callback(const void* input, void* output, unsigned long frames,
                        const PaStreamCallbackTimeInfo* time, PaStreamCallbackFlags flags,
                        void* self);
    /// Output (the host API's thread), Keeper: the stream has stopped, asked or not. PortAudio
    /// says nothing else when a stream goes: one that stops by itself is lost.
    static void onFinished(void* self);

    PaStream* m_stream = nullptr;
    std::atomic<bool> m_stopping{false}; // the keeper's stop is under way: the finish is asked for
    bool m_ready = false;
    double m_rate = kPreferredRate;
};

bool PortAudioOutput::connect(std::string& why)
{
    if (const PaError err = Pa_Initialize(); err != paNoError) {
        why = Pa_GetErrorText(err);
        return false;
    }
    m_ready = true;
    return openStream(why);
}

bool PortAudioOutput::openStream(std::string& why)
{
    const PaDeviceIndex device = Pa_GetDefaultOutputDevice();
    if (device == paNoDevice) {
        why = "no output device";
        return false;
    }
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
    PaStreamParameters params{};
    params.device = device;
    params.channelCount = 1;
    params.sampleFormat = paFloat32;
    // Callbacks every 5 ms, but a device buffer deep enough that a late wake-up of the callback's
    // thread (a busy machine) does not run it dry; the placement of beeps does not depend on it.
    params.suggestedLatency = std::max(info->defaultLowOutputLatency, kDeviceBufferSeconds);
    for (const double candidate : {kPreferredRate, info->defaultSampleRate}) {
        const auto frames = (unsigned long)framesIn(kCallbackEvery, candidate);
        const PaError err =
            Pa_OpenStream(&m_stream, nullptr, &params, candidate, frames, paClipOff | paDitherOff,
                          &PortAudioOutput::callback, this);
        if (err == paNoError) {
            m_rate = candidate;
            Pa_SetStreamFinishedCallback(m_stream, &PortAudioOutput::onFinished);
            return true;
        }
        m_stream = nullptr;
        why = Pa_GetErrorText(err);
    }
    return false;
}

bool PortAudioOutput::start()
{
    m_stopping.store(false);
    return m_stream != nullptr && Pa_StartStream(m_stream) == paNoError;
}

void PortAudioOutput::pause()
{
    abort();
}

void PortAudioOutput::abort()
{
    if (m_stream != nullptr) {
        m_stopping.store(true);
        Pa_AbortStream(m_stream);
    }
}

void PortAudioOutput::onFinished(void* self)
{
    auto& o = *static_cast<PortAudioOutput*>(self);
    if (!o.m_stopping.load()) {
        o.markLost();
    }
}

void PortAudioOutput::close()
{
    if (m_stream != nullptr) {
        abort();
        Pa_CloseStream(m_stream);
        m_stream = nullptr;
    }
    if (m_ready) {
        // Forget the devices too: an output that comes back may bring other ones.
        Pa_Terminate();
        m_ready = false;
    }
}

int PortAudioOutput::callback(const void* /*input*/, void* output, unsigned long frames,
                              const PaStreamCallbackTimeInfo* time, PaStreamCallbackFlags flags,
                              void* self)
{
    auto& o = *static_cast<PortAudioOutput*>(self);
    // Only the difference of the stream's two times is used: the time until this buffer is
    // heard, whatever clock the host API keeps them on.
    BufferTiming timing;
    const double lead = time->outputBufferDacTime - time->currentTime;
    if (lead > 0.0 && lead < 1.0) {
        timing.heardAtNs = heardAtNs(monotonicNowNs(), lead * o.m_rate, o.m_rate);
    }
    timing.continuous = (flags & paOutputUnderflow) == 0;
    o.listener().render(static_cast<float*>(output), frames, timing);
    return paContinue;
}

} // namespace

std::unique_ptr<AudioOutput> makePortAudioOutput()
{
    return std::make_unique<PortAudioOutput>();
}

} // namespace metronome::sound
