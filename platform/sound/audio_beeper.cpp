#include "audio_beeper.h"

#include "audio_output.h"
#include "beep_mixer.h"
#include "beep_sound.h"
#include "bell_beeper.h"
#include "output_clock.h"
#include "spsc_queue.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace metronome::platform {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::int64_t ns(std::chrono::nanoseconds d)
{
    return d.count();
}

// How late a tick is usually handled (Qt rounds its waits to whole milliseconds, and the window's
// thread, busy, was seen up to 8 ms late): the output delay covers this on top of the stream's own
// latency, so such a tick still sounds exactly on its beat.
constexpr auto kTickLateness = 8ms;
// Room for the audio thread waking a little late for a buffer.
constexpr auto kWakeMargin = 2ms;
// The output delay until the stream has said how far ahead it renders.
constexpr auto kFirstDelay = 40ms;
// The first buffers of a started stream fill the server's queue in a burst; they say nothing yet
// about how far ahead the stream runs.
constexpr int kPrimingBuffers = 3;
// Keep the stream running this long after the last beep, then pause it.
constexpr auto kIdleAfter = 1s;
// A running stream that has asked for no buffer for this long is taken as lost. Longer than the
// stall a freshly started stream can show.
constexpr auto kStalled = 2500ms;
constexpr auto kWatch = 100ms;
constexpr auto kRetry = 250ms;

std::int64_t nanos(Clock::time_point t)
{
    return ns(t.time_since_epoch());
}

} // namespace

struct AudioBeeper::Shared final : AudioSource
{
    // Window's thread only.
    std::optional<Clock::time_point> tickDue;
    BellBeeper bell;

    // Window's thread to audio thread.
    SpscQueue<BeepRequest, 256> requests;

    // Written by one side, read by another; each says who writes it.
    std::atomic<int> timersOn{0};                       // window's thread
    std::atomic<std::int64_t> lastRequestNs{0};         // window's thread
    std::atomic<std::int64_t> delayNs{ns(kFirstDelay)}; // audio thread: the output delay; it
                                                        // only grows, so that a row's beats stay on
                                                        // one grid
    std::atomic<bool> healthy{false};                   // keeper: beeps go to the stream
    std::atomic<bool> restartPending{false};            // keeper sets, audio thread clears
    std::atomic<bool> muted{false};            // set as the beeper ends: silence from now on
    std::atomic<std::int64_t> lastRenderNs{0}; // audio thread

    // Audio thread only while the stream runs; the keeper makes them while it is stopped.
    std::unique_ptr<BeepSound> sound;
    std::unique_ptr<BeepMixer> mixer;
    std::unique_ptr<OutputClock> clock;
    std::int64_t frame = 0;
    int buffers = 0;

    // Keeper thread only.
    std::vector<OutputFactory> factories = platformOutputs();
    std::unique_ptr<AudioOutput> output;
    bool running = false;
    bool announced = false;

    // Wakes the keeper; the lock is held only around its waits and their conditions.
    std::mutex mutex;
    std::condition_variable wake;
    bool woken = false;
    bool stopping = false;

    std::thread keeper;

    void render(float* out, std::size_t frames, Timing timing) noexcept override;
    void keep();
    bool open(std::string& why);
    void close();
    void notifyKeeper();
    /// Whether a row is running or a beep was asked for lately: the stream should run.
    [[nodiscard]] bool wantsOutput(std::int64_t now) const
    {
        return timersOn.load() > 0 || now < lastRequestNs.load() + ns(kIdleAfter);
    }
};

void AudioBeeper::Shared::render(float* out, std::size_t frames, Timing timing) noexcept
{
    const std::int64_t now = monotonicNowNs();
    lastRenderNs.store(now, std::memory_order_relaxed);

    if (restartPending.exchange(false, std::memory_order_acq_rel)) {
        requests.clear();
        mixer->clear();
        clock->reset();
        frame = 0;
        buffers = 0;
    }
    if (muted.load(std::memory_order_relaxed)) {
        std::fill(out, out + frames, 0.0F);
        return;
    }

    if (!timing.continuous) {
        clock->reset(); // the output lost its place against our frames
    }
    if (timing.heardAtNs != 0) {
        clock->update(frame, timing.heardAtNs);
        // A beep asked for just after one buffer is taken up by the next, one buffer later, whose
        // first frame is heard this far ahead: the output delay must cover both, on top of the
        // tick's own lateness.
        if (++buffers > kPrimingBuffers) {
            const auto bufferNs = std::int64_t(double(frames) * 1e9 / sound->sampleRate());
            const std::int64_t need =
                timing.heardAtNs - now + bufferNs + ns(kTickLateness) + ns(kWakeMargin);
            if (need > delayNs.load(std::memory_order_relaxed)) {
                delayNs.store(need, std::memory_order_relaxed);
            }
        }
    }

    // More than the mixer can hold at once (far more than seven rows make) wait in the queue.
    while (mixer->hasRoom()) {
        const auto request = requests.tryPop();
        if (!request) {
            break;
        }
        mixer->schedule(*request);
    }
    mixer->render(out, frames, frame, *clock);
    frame += std::int64_t(frames);
}

bool AudioBeeper::Shared::open(std::string& why)
{
    for (const OutputFactory& make : factories) {
        auto candidate = make();
        std::string reason;
        if (candidate->open(*this, reason)) {
            const double rate = candidate->rate();
            if (!sound || sound->sampleRate() != rate) {
                sound = std::make_unique<BeepSound>(rate);
                mixer = std::make_unique<BeepMixer>(*sound);
                clock = std::make_unique<OutputClock>(rate);
            }
            output = std::move(candidate);
            running = false;
            return true;
        }
        why += why.empty() ? reason : "; " + reason;
    }
    return false;
}

void AudioBeeper::Shared::close()
{
    if (output) {
        output->close();
        output.reset();
    }
    running = false;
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

        if (!output) {
            std::string why;
            if (!open(why)) {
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
                if (wantsOutput(monotonicNowNs())) {
                    wake.wait_for(lock, kRetry, [this] { return stopping; });
                } else {
                    wake.wait(lock, [this] { return stopping || woken; });
                }
                continue;
            }
        }

        const std::int64_t now = monotonicNowNs();
        const bool wanted = wantsOutput(now);
        if (wanted && !running) {
            restartPending.store(true);
            lastRenderNs.store(now);
            if (!output->start()) {
                close();
                continue;
            }
            running = true;
        } else if (!wanted && running) {
            output->pause();
            running = false;
        }

        if (output->lost() || (running && now - lastRenderNs.load() > ns(kStalled))) {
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
