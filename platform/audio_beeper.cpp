#include "audio_beeper.h"

#include "beep_mixer.h"
#include "beep_sound.h"
#include "bell_beeper.h"
#include "output_clock.h"
#include "spsc_queue.h"

#include <portaudio.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#if defined(__linux__)
#include <dlfcn.h>
#endif

namespace metronome::platform {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr double kPreferredRate = 48000.0;
constexpr unsigned long kFramesPerBuffer = 240; // 5 ms at 48 kHz
constexpr double kDeviceBufferSeconds = 0.025;
// How late a tick is usually handled (Qt rounds its waits to whole milliseconds, and the window's
// thread, busy, was seen up to 8 ms late): the output delay covers this on top of the device's own
// latency, so such a tick still sounds exactly on its beat.
constexpr auto kTickLateness = 8ms;
// Keep the stream running this long after the last beep, then pause it.
constexpr auto kIdleAfter = 1s;
// A running stream whose callback has not come for this long is taken as lost. Longer than the
// stall a freshly started PulseAudio stream can show.
constexpr auto kStalled = 2500ms;
constexpr auto kWatch = 100ms;
// The first callbacks of a started stream come in a burst to fill the device's buffer; their times
// say nothing about the device's pace. The ones after them give the output's latency.
constexpr int kPrimingCallbacks = 16;
constexpr int kLatencyCallbacks = 16;
constexpr auto kRetry = 250ms;

std::int64_t nanos(Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

std::int64_t nowNs()
{
    return nanos(Clock::now());
}

#if defined(__linux__)
void silentAlsa(const char* /*file*/, int /*line*/, const char* /*function*/, int /*err*/,
                const char* /*format*/, ...)
{}

void silentJack(const char* /*message*/) {}
#endif

// While PortAudio looks for host APIs, ALSA and JACK print a burst of messages about devices and
// servers that are not there; they mean nothing to a user, so they are kept off standard error.
// What matters, that no output could be opened, the keeper says itself.
void quietAudioLibraries()
{
#if defined(__linux__)
    using AlsaHandler = void (*)(const char*, int, const char*, int, const char*, ...);
    using SetAlsaHandler = int (*)(AlsaHandler);
    if (auto* set =
            reinterpret_cast<SetAlsaHandler>(dlsym(RTLD_DEFAULT, "snd_lib_error_set_handler"))) {
        set(&silentAlsa);
    }
    using JackHandler = void (*)(const char*);
    using SetJackHandler = void (*)(JackHandler);
    for (const char* name : {"jack_set_error_function", "jack_set_info_function"}) {
        if (auto* set = reinterpret_cast<SetJackHandler>(dlsym(RTLD_DEFAULT, name))) {
            set(&silentJack);
        }
    }
#endif
}

} // namespace

struct AudioBeeper::Shared
{
    // Window's thread only.
    std::optional<Clock::time_point> tickDue;
    BellBeeper bell;

    // Window's thread to audio thread.
    SpscQueue<BeepRequest, 256> requests;

    // Written by one side, read by another; each says who writes it.
    std::atomic<int> timersOn{0};                // window's thread
    std::atomic<std::int64_t> lastRequestNs{0};  // window's thread
    std::atomic<std::int64_t> delayNs{0};        // keeper at open, then the audio thread once
                                                 // it has measured the latency: the output delay
    std::atomic<bool> healthy{false};            // keeper: beeps go to the stream
    std::atomic<bool> restartPending{false};     // keeper sets, audio thread clears
    std::atomic<bool> muted{false};              // set as the beeper ends: silence from now on
    std::atomic<std::int64_t> lastCallbackNs{0}; // audio thread

    // Audio thread only while the stream runs; the keeper makes them while it is stopped.
    std::unique_ptr<BeepSound> sound;
    std::unique_ptr<BeepMixer> mixer;
    std::unique_ptr<OutputClock> clock;
    std::int64_t frame = 0;
    int callbacks = 0;
    std::int64_t leadSumNs = 0;
    std::int64_t leadNs = 0;
    std::int64_t fallbackLeadNs = 0;
    std::int64_t bufferNs = 0;

    // Keeper thread only.
    PaStream* stream = nullptr;
    bool paReady = false;
    bool running = false;
    bool announced = false;
    double rate = kPreferredRate;

    // Wakes the keeper; the lock is held only around its waits and their conditions.
    std::mutex mutex;
    std::condition_variable wake;
    bool woken = false;
    bool stopping = false;

    std::thread keeper;

    void keep();
    bool open(std::string& why);
    void close();
    void notifyKeeper();
    /// Whether a row is running or a beep was asked for lately: the stream should run.
    [[nodiscard]] bool wantsOutput(std::int64_t now) const
    {
        return timersOn.load() > 0 ||
               now < lastRequestNs.load() + std::chrono::nanoseconds(kIdleAfter).count();
    }
    static int callback(const void* input, void* output, unsigned long frames,
                        const PaStreamCallbackTimeInfo* time, PaStreamCallbackFlags flags,
                        void* self);
};

int AudioBeeper::Shared::callback(const void* /*input*/, void* output, unsigned long frames,
                                  const PaStreamCallbackTimeInfo* time, PaStreamCallbackFlags flags,
                                  void* self)
{
    auto& s = *static_cast<Shared*>(self);
    const std::int64_t now = nowNs();
    s.lastCallbackNs.store(now, std::memory_order_relaxed);
    auto* out = static_cast<float*>(output);

    if (s.restartPending.exchange(false, std::memory_order_acq_rel)) {
        s.requests.clear();
        s.mixer->clear();
        s.clock->reset();
        s.frame = 0;
        s.callbacks = 0;
        s.leadSumNs = 0;
    }
    if (s.muted.load(std::memory_order_relaxed)) {
        std::fill(out, out + frames, 0.0F);
        return paContinue;
    }

    // The time until this buffer reaches the output, from the stream's own clock: only the
    // difference is used, so a step of the wall clock changes nothing. It is averaged over the
    // first buffers after priming and then held for the stream's run: the device's pace shows in
    // the callbacks' times, which are far steadier than the latency a sound server reports.
    ++s.callbacks;
    if (s.callbacks > kPrimingCallbacks) {
        if (s.callbacks <= kPrimingCallbacks + kLatencyCallbacks) {
            const double lead = time->outputBufferDacTime - time->currentTime;
            s.leadSumNs += lead > 0.0 && lead < 1.0 ? std::int64_t(lead * 1e9) : s.fallbackLeadNs;
            if (s.callbacks == kPrimingCallbacks + kLatencyCallbacks) {
                s.leadNs = s.leadSumNs / kLatencyCallbacks;
                s.delayNs.store(s.leadNs + s.bufferNs * 2 +
                                    std::chrono::nanoseconds(kTickLateness).count(),
                                std::memory_order_relaxed);
            }
        } else {
            if ((flags & paOutputUnderflow) != 0) {
                s.clock->reset(); // the output lost its place against our frames
            }
            s.clock->update(s.frame, now + s.leadNs);
        }
    }

    // More than the mixer can hold at once (far more than seven rows make) wait in the queue.
    while (s.mixer->hasRoom()) {
        const auto request = s.requests.tryPop();
        if (!request) {
            break;
        }
        s.mixer->schedule(*request);
    }
    s.mixer->render(out, frames, s.frame, *s.clock);
    s.frame += std::int64_t(frames);
    return paContinue;
}

bool AudioBeeper::Shared::open(std::string& why)
{
    if (!paReady) {
        quietAudioLibraries();
        const PaError err = Pa_Initialize();
        if (err != paNoError) {
            why = Pa_GetErrorText(err);
            return false;
        }
        paReady = true;
    }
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
        const auto frames = (unsigned long)(kFramesPerBuffer * candidate / kPreferredRate);
        const PaError err = Pa_OpenStream(&stream, nullptr, &params, candidate, frames,
                                          paClipOff | paDitherOff, &Shared::callback, this);
        if (err == paNoError) {
            rate = candidate;
            break;
        }
        stream = nullptr;
        why = Pa_GetErrorText(err);
    }
    if (stream == nullptr) {
        return false;
    }

    // A request can wait up to one buffer for the next callback, and then has the device's
    // latency ahead of it; the tick that made it was handled a little late already. The latency
    // is the stream's own word until its first buffers have measured it.
    const PaStreamInfo* streamInfo = Pa_GetStreamInfo(stream);
    const double latency = streamInfo != nullptr ? streamInfo->outputLatency : 0.02;
    fallbackLeadNs = std::int64_t(latency * 1e9);
    bufferNs = std::int64_t(double(kFramesPerBuffer) / kPreferredRate * 1e9);
    delayNs.store(fallbackLeadNs + 2 * bufferNs + std::chrono::nanoseconds(kTickLateness).count());

    if (!sound || sound->sampleRate() != rate) {
        sound = std::make_unique<BeepSound>(rate);
        mixer = std::make_unique<BeepMixer>(*sound);
        clock = std::make_unique<OutputClock>(rate);
    }
    running = false;
    return true;
}

void AudioBeeper::Shared::close()
{
    if (stream != nullptr) {
        Pa_AbortStream(stream);
        Pa_CloseStream(stream);
        stream = nullptr;
    }
    running = false;
    if (paReady) {
        // Forget the devices too: a sound server that comes back may bring other ones.
        Pa_Terminate();
        paReady = false;
    }
}

void AudioBeeper::Shared::notifyKeeper()
{
    {
        const std::lock_guard lock(mutex);
        woken = true;
    }
    wake.notify_one();
}

void AudioBeeper::Shared::keep()
{
    for (;;) {
        {
            const std::lock_guard lock(mutex);
            if (stopping) {
                break;
            }
            woken = false;
        }

        if (stream == nullptr) {
            std::string why;
            if (!open(why)) {
                close();
                healthy.store(false);
                if (!announced) {
                    announced = true;
                    std::fprintf(stderr,
                                 "metronome: no audio output (%s); beeping with the system bell "
                                 "until one can be opened\n",
                                 why.c_str());
                }
                // Try again soon while beats want the output; with every row stopped, only when
                // a timer is switched on: an idle program makes no wake-ups.
                std::unique_lock lock(mutex);
                if (wantsOutput(nowNs())) {
                    wake.wait_for(lock, kRetry, [this] { return stopping; });
                } else {
                    wake.wait(lock, [this] { return stopping || woken; });
                }
                continue;
            }
        }

        const std::int64_t now = nowNs();
        const bool wanted = wantsOutput(now);
        if (wanted && !running) {
            restartPending.store(true);
            lastCallbackNs.store(now);
            if (Pa_StartStream(stream) != paNoError) {
                close();
                continue;
            }
            running = true;
        } else if (!wanted && running) {
            Pa_AbortStream(stream);
            running = false;
        }

        if (running && (Pa_IsStreamActive(stream) != 1 ||
                        now - lastCallbackNs.load() > std::chrono::nanoseconds(kStalled).count())) {
            healthy.store(false);
            close();
            continue;
        }
        healthy.store(true);

        std::unique_lock lock(mutex);
        if (running) {
            wake.wait_for(lock, kWatch, [this] { return stopping || woken; });
        } else {
            wake.wait(lock, [this] { return stopping || woken; });
        }
    }
    muted.store(true);
    close();
}

AudioBeeper::AudioBeeper() : m_shared(std::make_unique<Shared>())
{
    m_shared->keeper = std::thread([s = m_shared.get()] { s->keep(); });
}

AudioBeeper::~AudioBeeper()
{
    m_shared->muted.store(true);
    {
        const std::lock_guard lock(m_shared->mutex);
        m_shared->stopping = true;
    }
    m_shared->wake.notify_one();
    m_shared->keeper.join();
}

void AudioBeeper::beep()
{
    Shared& s = *m_shared;
    if (!s.healthy.load(std::memory_order_relaxed)) {
        s.bell.beep();
        return;
    }
    const Clock::time_point at = s.tickDue.value_or(Clock::now());
    const std::int64_t atNs = nanos(at) + s.delayNs.load(std::memory_order_relaxed);
    s.requests.tryPush(BeepRequest{atNs});
    s.lastRequestNs.store(atNs, std::memory_order_relaxed);
}

void AudioBeeper::timerSwitchedOn() noexcept
{
    if (m_shared->timersOn.fetch_add(1) == 0) {
        m_shared->notifyKeeper();
    }
}

void AudioBeeper::timerSwitchedOff() noexcept
{
    m_shared->timersOn.fetch_sub(1);
}

void AudioBeeper::tickBegins(Clock::time_point due) noexcept
{
    m_shared->tickDue = due;
}

void AudioBeeper::tickEnds() noexcept
{
    m_shared->tickDue.reset();
}

} // namespace metronome::platform
