#include "audio_beeper.h"

#include "beep_mixer.h"
#include "beep_sound.h"
#include "output_clock.h"
#include "spsc_queue.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace metronome::platform {

namespace {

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
// How often a running stream is looked at (to pause it once the beats have ended, and for a stall;
// an output says at once when its stream is lost), and how soon an output that would not open is
// tried again while beats want one.
constexpr auto kWatch = 1s;
constexpr auto kRetry = 250ms;

} // namespace

struct AudioBeeper::Shared final : AudioSource
{
    /// What the keeper does next: at once, after a while, or only when woken.
    enum class Next
    {
        Now,
        Watch,
        Retry,
        WhenWoken
    };

    Shared(std::vector<OutputFactory> outputs, core::Beeper& fallbackBeeper, Now clock)
        : now(std::move(clock)), factories(std::move(outputs)), fallback(fallbackBeeper)
    {}

    const Now now; // any thread; set once

    // Window's thread to audio thread.
    SpscQueue<BeepRequest, 256> requests;

    // Written by one side, read by another; each says who writes it.
    std::atomic<int> rowsOn{0};                         // window's thread
    std::atomic<std::int64_t> lastRequestNs{0};         // window's thread
    std::atomic<std::int64_t> delayNs{ns(kFirstDelay)}; // audio thread; it only grows
    std::atomic<bool> healthy{false};                   // keeper: beeps go to the stream
    std::atomic<bool> restartPending{false};            // keeper sets, audio thread clears
    std::atomic<bool> muted{false};            // set as the beeper ends: silence from now on
    std::atomic<std::int64_t> lastRenderNs{0}; // audio thread
    std::atomic<bool> opened{false};           // keeper: an output is open, its loss is news

    // Audio thread only while the stream runs; the keeper makes them while it is stopped. With
    // a writer, the clock is the one thing of these the audio thread uses, under clockLock, and
    // the window's thread maps beeps through it.
    std::unique_ptr<BeepSound> sound;
    std::unique_ptr<BeepMixer> mixer;
    std::unique_ptr<OutputClock> clock;
    std::int64_t frame = 0;
    int buffers = 0;
    std::mutex clockLock;

    // An output that takes beeps written over its frames: the keeper sets and clears the writer
    // under writeLock, and holds it only for that and to start the stream; the window's thread
    // mixes each beep into the track and writes it under it. Lock order: writeLock, then the
    // output's own; clockLock is never held while another is taken.
    std::mutex writeLock;
    FrameWriter* writer = nullptr;
    std::unique_ptr<BeepTrack> track;
    std::atomic<bool> writing{false};    // keeper: the output open is a writer
    std::atomic<std::int64_t> leadNs{0}; // audio thread: how early a frame must be written

    // Keeper only.
    std::vector<OutputFactory> factories;
    std::unique_ptr<AudioOutput> output;
    bool running = false;
    bool announced = false; // the missing output has been reported: once in the program's life

    // Window's thread only.
    core::Beeper& fallback;

    // Wakes the keeper thread; the lock is held only around its waits and their conditions.
    std::mutex mutex;
    std::condition_variable wake;
    bool woken = false;
    bool stopping = false;
    std::thread keeper;

    void render(float* out, std::size_t frames, Timing timing) noexcept override;
    void heard(std::int64_t streamFrame, Timing timing) noexcept override;
    void streamLost() noexcept override
    {
        if (opened.load()) {
            notifyKeeper();
        }
    }
    /// A beep to be heard at @p atNs, written over its frames. Window's thread.
    bool write(std::int64_t atNs);
    void growDelay(std::int64_t need) noexcept;
    void keepUntilWait();
    Next tend();
    void keeperThread();
    bool open(std::string& why);
    void close();
    void notifyKeeper();
    /// Whether a row is running or a beep was asked for lately: the stream should run.
    [[nodiscard]] bool wantsOutput(std::int64_t at) const
    {
        return rowsOn.load() > 0 || at < lastRequestNs.load() + ns(kIdleAfter);
    }
};

void AudioBeeper::Shared::render(float* out, std::size_t frames, Timing timing) noexcept
{
    const std::int64_t at = now();
    lastRenderNs.store(at, std::memory_order_relaxed);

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
            growDelay(timing.heardAtNs - at + bufferNs + ns(kTickLateness) + ns(kWakeMargin));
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

void AudioBeeper::Shared::growDelay(std::int64_t need) noexcept
{
    if (need > delayNs.load(std::memory_order_relaxed)) {
        delayNs.store(need, std::memory_order_relaxed);
    }
}

void AudioBeeper::Shared::heard(std::int64_t streamFrame, Timing timing) noexcept
{
    lastRenderNs.store(now(), std::memory_order_relaxed);
    {
        const std::lock_guard lock(clockLock);
        if (!clock) {
            return;
        }
        if (!timing.continuous) {
            clock->reset();
        }
        if (timing.heardAtNs != 0) {
            clock->update(streamFrame, timing.heardAtNs);
        }
    }
    // A beep is written when its tick comes, which may be late: the delay covers that and the
    // lead the stream needs.
    leadNs.store(timing.leadNs, std::memory_order_relaxed);
    growDelay(timing.leadNs + ns(kTickLateness) + ns(kWakeMargin));
}

bool AudioBeeper::Shared::write(std::int64_t atNs)
{
    const std::lock_guard lock(writeLock);
    if (writer == nullptr || muted.load(std::memory_order_relaxed)) {
        return false;
    }
    std::int64_t frame = 0;
    {
        const std::lock_guard clockHeld(clockLock);
        if (!clock->valid()) {
            return false; // the stream has not said yet where it is
        }
        // A beep whose frame can no longer be reached sounds on the first one that can.
        const double earliest = clock->frameAt(now() + leadNs.load(std::memory_order_relaxed));
        frame = std::llround(std::max(clock->frameAt(atNs), std::ceil(earliest)));
    }
    const auto samples = track->add(frame);
    writer->write(frame, samples.data(), samples.size());
    return true;
}

bool AudioBeeper::Shared::open(std::string& why)
{
    for (const OutputFactory& make : factories) {
        auto candidate = make();
        std::string reason;
        if (candidate->open(*this, reason)) {
            const double rate = candidate->rate();
            {
                const std::lock_guard writeHeld(writeLock);
                const std::lock_guard clockHeld(clockLock);
                if (!sound || sound->sampleRate() != rate) {
                    sound = std::make_unique<BeepSound>(rate);
                    mixer = std::make_unique<BeepMixer>(*sound);
                    clock = std::make_unique<OutputClock>(rate);
                    track = std::make_unique<BeepTrack>(*sound);
                }
                writer = candidate->frameWriter();
            }
            writing.store(writer != nullptr);
            output = std::move(candidate);
            running = false;
            opened.store(true);
            return true;
        }
        why += why.empty() ? reason : "; " + reason;
    }
    return false;
}

void AudioBeeper::Shared::close()
{
    opened.store(false);
    {
        const std::lock_guard lock(writeLock);
        writer = nullptr;
    }
    writing.store(false);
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

AudioBeeper::Shared::Next AudioBeeper::Shared::tend()
{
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
            // Try again soon while beats want the output; with every row stopped, only when a
            // row starts: an idle program makes no wake-ups.
            return wantsOutput(now()) ? Next::Retry : Next::WhenWoken;
        }
    }

    const std::int64_t at = now();
    const bool wanted = wantsOutput(at);
    if (wanted && !running) {
        restartPending.store(true);
        lastRenderNs.store(at);
        const std::lock_guard lock(writeLock);
        if (writer != nullptr) {
            // The stream's frames go on from where they were: its line is found anew.
            track->clear();
            const std::lock_guard clockHeld(clockLock);
            clock->reset();
        }
        if (!output->start()) {
            close();
            return Next::Now;
        }
        running = true;
    } else if (!wanted && running) {
        output->pause();
        running = false;
    }

    if (output->lost() || (running && at - lastRenderNs.load() > ns(kStalled))) {
        healthy.store(false);
        close();
        return Next::Now;
    }
    healthy.store(true);
    return running ? Next::Watch : Next::WhenWoken;
}

void AudioBeeper::Shared::keepUntilWait()
{
    while (tend() == Next::Now) {
    }
}

void AudioBeeper::Shared::keeperThread()
{
    std::unique_lock lock(mutex);
    while (!stopping) {
        woken = false;
        lock.unlock();
        const Next next = tend();
        lock.lock();
        const auto stopOrWoken = [this] { return stopping || woken; };
        switch (next) {
        case Next::Now:
            break;
        case Next::Watch:
            wake.wait_for(lock, kWatch, stopOrWoken);
            break;
        case Next::Retry:
            wake.wait_for(lock, kRetry, [this] { return stopping; });
            break;
        case Next::WhenWoken:
            wake.wait(lock, stopOrWoken);
            break;
        }
    }
}

AudioBeeper::AudioBeeper(std::vector<OutputFactory> outputs, core::Beeper& fallback, Keeper keeper,
                         Now now)
    : m_shared(std::make_unique<Shared>(std::move(outputs), fallback, std::move(now)))
{
    if (keeper == Keeper::OwnThread) {
        m_shared->keeper = std::thread([s = m_shared.get()] { s->keeperThread(); });
    }
}

AudioBeeper::~AudioBeeper()
{
    Shared& s = *m_shared;
    s.muted.store(true);
    if (s.keeper.joinable()) {
        {
            const std::lock_guard lock(s.mutex);
            s.stopping = true;
        }
        s.wake.notify_one();
        s.keeper.join();
    }
    s.close();
}

void AudioBeeper::keep()
{
    m_shared->keepUntilWait();
}

void AudioBeeper::beep()
{
    beepAt(Clock::time_point(std::chrono::nanoseconds(m_shared->now())));
}

void AudioBeeper::beepAt(Clock::time_point due)
{
    Shared& s = *m_shared;
    if (!s.healthy.load(std::memory_order_relaxed)) {
        s.fallback.beep();
        return;
    }
    const std::int64_t atNs =
        ns(due.time_since_epoch()) + s.delayNs.load(std::memory_order_relaxed);
    if (s.writing.load(std::memory_order_relaxed)) {
        if (!s.write(atNs)) {
            s.fallback.beep(); // the stream cannot place it yet, or is going
        }
    } else {
        s.requests.tryPush(BeepRequest{atNs});
    }
    s.lastRequestNs.store(atNs, std::memory_order_relaxed);
}

void AudioBeeper::rowStarted() noexcept
{
    if (m_shared->rowsOn.fetch_add(1) == 0) {
        m_shared->notifyKeeper();
    }
}

void AudioBeeper::rowStopped() noexcept
{
    m_shared->rowsOn.fetch_sub(1);
}

std::chrono::nanoseconds AudioBeeper::outputDelay() const noexcept
{
    return std::chrono::nanoseconds(m_shared->delayNs.load(std::memory_order_relaxed));
}

} // namespace metronome::platform
