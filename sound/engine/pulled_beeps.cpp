#include "pulled_beeps.h"

#include "frame_time.h"
#include "thread_role.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace metronome::sound {

PulledBeeps::PulledBeeps(OutputDelay& delay, StreamActivity& activity, MonotonicNow now)
    : m_delay(delay), m_activity(activity), m_now(std::move(now))
{}

bool PulledBeeps::attach(AudioOutput& output, StreamLossListener& loss, std::string& why)
{
    METRONOME_ON_THREAD(kKeeper);
    PullingOutput& pulling = *output.pulling();
    if (!pulling.open(*this, loss, why)) {
        return false;
    }
    const double rate = pulling.rate();
    if (!m_sound || m_sound->sampleRate() != rate) {
        m_sound = std::make_unique<BeepSound>(rate);
        m_mixer = std::make_unique<BeepMixer>(*m_sound);
        m_clock = std::make_unique<OutputClock>(rate);
    }
    m_rate.store(rate, std::memory_order_relaxed);
    return true;
}

void PulledBeeps::restart() noexcept
{
    METRONOME_ON_THREAD(kKeeper);
    m_run.fetch_add(1, std::memory_order_release);
}

bool PulledBeeps::send(std::int64_t atNs, std::size_t row) noexcept
{
    METRONOME_ON_THREAD(kWindow);
    // A stream that has rendered nothing since it started, has shown no life lately or is lost
    // would not sound it.
    const std::uint32_t run = m_run.load(std::memory_order_acquire);
    if (m_playingRun.load(std::memory_order_acquire) != run ||
        !m_activity.playing(m_now(), kQuiet.count())) {
        return false;
    }
    return m_requests.tryPush({BeepRequest{atNs, row}, run});
}

bool PulledBeeps::sendFrame(std::int64_t frame, std::int64_t atNs, std::size_t row,
                            std::uint64_t identity) noexcept
{
    METRONOME_ON_THREAD(kWindow);
    const std::uint32_t run = m_run.load(std::memory_order_acquire);
    if (m_playingRun.load(std::memory_order_acquire) != run ||
        !m_activity.playing(m_now(), kQuiet.count())) {
        return false;
    }
    // Identities are the clock's places, 32 bits wide.
    return m_requests.tryPush({BeepRequest{atNs, row, frame, std::uint32_t(identity)}, run});
}

bool PulledBeeps::line(StreamLine& line) noexcept
{
    METRONOME_ON_THREAD(kWindow);
    // A sequence count without fences: every access is sequentially consistent, so the fields
    // read between two equal even counts are all of one writing.
    for (;;) {
        const std::uint32_t seq = m_lineSeq.load();
        if ((seq & 1U) != 0) {
            continue; // being written: a moment
        }
        const std::uint32_t run = m_lineRun.load();
        line.line = {m_lineOrigin.load(), m_lineBaseFrame.load(), m_lineBase.load(),
                     m_lineNsPerFrame.load(), m_linePlace.load()};
        if (m_lineSeq.load() != seq) {
            continue;
        }
        line.identity = line.line.place;
        line.rate = m_rate.load(std::memory_order_relaxed);
        // None yet in this run of the stream: the one there is was for an earlier one.
        return seq != 0 && run == m_run.load(std::memory_order_acquire);
    }
}

void PulledBeeps::publish(std::uint32_t run) noexcept
{
    const ClockLine line = m_clock->line();
    const std::uint32_t seq = m_lineSeq.load(std::memory_order_relaxed);
    m_lineSeq.store(seq + 1);
    m_lineRun.store(run);
    m_lineOrigin.store(line.origin);
    m_lineBaseFrame.store(line.baseFrame);
    m_lineBase.store(line.base);
    m_lineNsPerFrame.store(line.nsPerFrame);
    m_linePlace.store(line.place);
    m_lineSeq.store(seq + 2);
}

void PulledBeeps::cancel(std::size_t row, std::int64_t fromNs) noexcept
{
    METRONOME_ON_THREAD(kWindow);
    // Were the queue full (far more than seven rows make), the beeps queued would sound.
    m_requests.tryPush({BeepRequest{fromNs, row}, m_run.load(std::memory_order_acquire), true});
}

bool PulledBeeps::takeLostFrames(const BufferTiming& timing) noexcept
{
    if (timing.lostFrames <= 0 || timing.heardAtNs == 0 || !m_clock->valid()) {
        return false;
    }
    // The reading must say the same: this buffer heard where the line puts the frame after those
    // the sink played without us, within half of them (a move to another sink counts its ticks
    // anew, and its buffers are heard elsewhere).
    const std::int64_t frame = m_frame + timing.lostFrames;
    const double lostNs = double(nsOfFrames(double(timing.lostFrames), m_sound->sampleRate()));
    const double off = double(timing.heardAtNs - m_clock->line().timeAt(double(frame)));
    if (std::abs(off) > std::min(lostNs / 2.0, kLostAgreeNs)) {
        return false;
    }
    m_frame = frame;
    return true;
}

void PulledBeeps::render(float* out, std::size_t frames, BufferTiming timing) noexcept
{
    METRONOME_ON_THREAD(kAudio);
    const std::int64_t at = m_now();
    m_activity.mark(at);

    const std::uint32_t run = m_run.load(std::memory_order_acquire);
    if (run != m_renderedRun) {
        m_renderedRun = run;
        m_mixer->clear();
        m_clock->reset();
        m_frame = 0;
        m_buffers = 0;
    }
    if (m_muted.load(std::memory_order_relaxed)) {
        std::fill(out, out + frames, 0.0F);
        return;
    }

    if (!timing.continuous && !takeLostFrames(timing)) {
        m_clock->lostPlace(); // the output lost its place against our frames
        // A beep sounding as its frames went elsewhere in time would go on there, its rest after
        // a gap (a move stalls the stream: 22 ms seen under qemu-user): it ends here.
        m_mixer->silence();
    }
    if (timing.heardAtNs != 0) {
        m_clock->update(m_frame, timing.heardAtNs);
        if (++m_buffers > kPrimingBuffers) {
            const std::int64_t bufferNs = nsOfFrames(double(frames), m_sound->sampleRate());
            m_delay.coverPulledBuffer(timing.heardAtNs - at, bufferNs);
        }
    }

    // What the mixer cannot take yet waits in the queue; a beep sent for an earlier run of the
    // stream (before a pause or a stall) is dropped, not sounded late.
    while (m_mixer->hasRoom()) {
        const auto queued = m_requests.tryPop();
        if (!queued) {
            break;
        }
        if (queued->run != run) {
            continue;
        }
        if (queued->stop) {
            m_mixer->cancel(queued->request.row, queued->request.atNs);
        } else {
            m_mixer->schedule(queued->request);
        }
    }
    m_mixer->render(out, frames, m_frame, *m_clock);
    m_frame += std::int64_t(frames);
    if (m_clock->valid()) {
        publish(run);
    }
    m_playingRun.store(run, std::memory_order_release);
}

} // namespace metronome::sound
