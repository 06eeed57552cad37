#include "pulse_output.h"

#include "output_module.h"

#include "output_support.h"
#include "pulse_loop.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>

namespace metronome::sound {

namespace {

constexpr std::uint32_t kFrameBytes = sizeof(float);
// The stream keeps about a second of silence queued ahead of the sink and is refilled half a
// second at a time, so that it wakes the program twice a second; each beep is written over the
// frames it is to be heard on as its tick comes. Asked for without latency adjustment, the sink
// then holds tlength less twice minreq ahead of the speaker: 20 ms.
constexpr std::uint32_t kQueueFrames = kStreamRate;              // 1 s
constexpr std::uint32_t kRequestFrames = kStreamRate * 49 / 100; // 0.49 s
constexpr auto kSinkLatency = std::chrono::milliseconds(20);
// A beep's samples must reach the server this long before the sink takes them.
constexpr auto kTransport = std::chrono::milliseconds(5);
// After a start or a break the line is found from answers asked for every 25 ms for a second,
// then every 100 ms for four more: from one answer every half second it would take many seconds
// to pin it down.
constexpr int kQuickAnswers = 40;
constexpr int kSettleAnswers = kQuickAnswers + 40;
constexpr pa_usec_t settleEveryUs(int left)
{
    return left > kSettleAnswers - kQuickAnswers ? 25'000 : 100'000;
}

class PulseOutput final : public WritingOutputBase
{
public:
    PulseOutput() = default;
    ~PulseOutput() override { close(); }
    PulseOutput(const PulseOutput&) = delete;
    PulseOutput& operator=(const PulseOutput&) = delete;

    [[nodiscard]] double rate() const override { return kStreamRate; }
    bool start() override { return cork(false); }
    void pause() override { cork(true); }
    void close() override;
    void write(std::int64_t frame, const float* samples, std::size_t count) override;

private:
    bool connect(std::string& why) override;
    // connect's steps, in order; the last three with the loop locked.
    bool connectContext(std::string& why);
    bool awaitContext(std::string& why);
    bool makeStream(std::string& why);
    bool connectStream(std::string& why);
    /// Why the server could not be reached, in PulseAudio's words.
    [[nodiscard]] std::string noServer() const;

    bool cork(bool corked);
    /// Waits, with the loop locked, until @p done or the output is lost or the time is up.
    template <typename Done> bool waitFor(Done done);

    static void onContextState(pa_context* context, void* self);
    static void onStreamState(pa_stream* stream, void* self);
    static void onWrite(pa_stream* stream, std::size_t bytes, void* self);
    static void onTiming(pa_stream* stream, int success, void* self);
    static void onBreak(pa_stream* stream, void* self);
    static void onSettle(pa_mainloop_api* api, pa_time_event* event, const timeval* when,
                         void* self);
    /// Asks the server where playback is; the answer comes to onTiming. Loop locked.
    void askTiming();
    /// Asks for kSettleAnswers answers, more often at first; none while @p on is false.
    void settle(bool on);

    std::unique_ptr<PulseLoop> m_loop;
    pa_context* m_context = nullptr;
    pa_stream* m_stream = nullptr;

    // Under the loop's lock: its thread, the keeper, the window's thread writing.
    std::int64_t m_end = 0;     // frames queued since the stream was made: the frame after the last
    std::int64_t m_write = 0;   // the stream's write index, in frames
    bool m_break = false;       // an underflow or a move to another sink: the timing starts anew
    pa_usec_t m_startedUs = 0;  // wall clock of the last start
    pa_usec_t m_answeredUs = 0; // wall clock of the timing answer last read
    pa_usec_t m_sinkUs = 0;     // the most the sink has been seen to hold ahead of the speaker
    pa_time_event* m_settleTimer = nullptr;
    int m_settleLeft = 0;   // answers still to ask for to find the line
    bool m_running = false; // between start and pause
};

template <typename Done> bool PulseOutput::waitFor(Done done)
{
    const auto deadline = std::chrono::steady_clock::now() + kConnectTimeout;
    while (!done()) {
        if (lost() || std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        m_loop->waitUntil(deadline); // a server that never answers sends no signal
    }
    return true;
}

bool PulseOutput::connect(std::string& why)
{
    m_end = 0;
    m_write = 0;
    m_sinkUs = 0;
    if (!connectContext(why)) {
        return false;
    }
    // The loop's thread needs no real-time priority: a second is queued ahead of the sink.
    const std::lock_guard locked(*m_loop);
    return awaitContext(why) && makeStream(why) && connectStream(why);
}

std::string PulseOutput::noServer() const
{
    return std::string("no PulseAudio server (") + pa_strerror(pa_context_errno(m_context)) + ")";
}

bool PulseOutput::connectContext(std::string& why)
{
    m_loop = std::make_unique<PulseLoop>();
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Metronome");
    pa_proplist_sets(props, PA_PROP_APPLICATION_ICON_NAME, "org.seventempi.Metronome");
    pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "music");
    m_context = pa_context_new_with_proplist(m_loop->api(), "Metronome", props);
    pa_proplist_free(props);
    if (m_context == nullptr) {
        why = "PulseAudio: no context";
        return false;
    }
    pa_context_set_state_callback(m_context, &PulseOutput::onContextState, this);
    if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        why = noServer();
        return false;
    }
    m_loop->start();
    return true;
}

bool PulseOutput::awaitContext(std::string& why)
{
    if (!waitFor([this] { return pa_context_get_state(m_context) == PA_CONTEXT_READY; })) {
        // Failed, or still waiting for the server's answer when the time was up.
        why = PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context))
                  ? "the PulseAudio server did not answer"
                  : noServer();
        return false;
    }
    return true;
}

bool PulseOutput::makeStream(std::string& why)
{
    const pa_sample_spec format{PA_SAMPLE_FLOAT32NE, kStreamRate, 1};
    m_stream = pa_stream_new(m_context, "Beats", &format, nullptr);
    if (m_stream == nullptr) {
        why = "PulseAudio: no stream";
        return false;
    }
    pa_stream_set_state_callback(m_stream, &PulseOutput::onStreamState, this);
    pa_stream_set_write_callback(m_stream, &PulseOutput::onWrite, this);
    pa_stream_set_underflow_callback(m_stream, &PulseOutput::onBreak, this);
    pa_stream_set_moved_callback(m_stream, &PulseOutput::onBreak, this);
    return true;
}

bool PulseOutput::connectStream(std::string& why)
{
    // No prebuffering: the stream plays from its uncork, and an underrun does not stop it.
    const pa_buffer_attr attr{std::uint32_t(-1), kQueueFrames * kFrameBytes, 0,
                              kRequestFrames * kFrameBytes, std::uint32_t(-1)};
    const auto flags = pa_stream_flags_t(PA_STREAM_START_CORKED);
    if (pa_stream_connect_playback(m_stream, nullptr, &attr, flags, nullptr, nullptr) != 0 ||
        !waitFor([this] { return pa_stream_get_state(m_stream) == PA_STREAM_READY; })) {
        why = "PulseAudio: the stream did not connect";
        return false;
    }
    return true;
}

bool PulseOutput::cork(bool corked)
{
    if (m_stream == nullptr) {
        return false;
    }
    const std::lock_guard locked(*m_loop);
    timeval now{};
    m_startedUs = pa_timeval_load(pa_gettimeofday(&now));
    m_running = !corked;
    m_break = true; // the frames queued while it stood still are heard from now on
    pa_operation* op = pa_stream_cork(m_stream, corked ? 1 : 0, nullptr, nullptr);
    if (op != nullptr) {
        pa_operation_unref(op);
    }
    settle(!corked);
    return op != nullptr;
}

void PulseOutput::close()
{
    if (m_loop) {
        m_loop->stop();
    }
    if (m_settleTimer != nullptr) {
        m_loop->api()->time_free(m_settleTimer);
        m_settleTimer = nullptr;
    }
    if (m_stream != nullptr) {
        pa_stream_set_state_callback(m_stream, nullptr, nullptr);
        pa_stream_set_write_callback(m_stream, nullptr, nullptr);
        pa_stream_set_underflow_callback(m_stream, nullptr, nullptr);
        pa_stream_set_moved_callback(m_stream, nullptr, nullptr);
        pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
        m_stream = nullptr;
    }
    if (m_context != nullptr) {
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
        m_context = nullptr;
    }
    m_loop.reset();
}

void PulseOutput::onContextState(pa_context* context, void* self)
{
    auto& o = *static_cast<PulseOutput*>(self);
    const pa_context_state_t state = pa_context_get_state(context);
    if (!PA_CONTEXT_IS_GOOD(state)) {
        o.markLost();
    }
    o.m_loop->signal();
}

void PulseOutput::onStreamState(pa_stream* stream, void* self)
{
    auto& o = *static_cast<PulseOutput*>(self);
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) {
        o.markLost();
    }
    o.m_loop->signal();
}

void PulseOutput::onBreak(pa_stream* /*stream*/, void* self)
{
    // The stream lost its place: the line starts anew from the server's next answer, asked for
    // now.
    auto& o = *static_cast<PulseOutput*>(self);
    o.m_break = true;
    o.settle(o.m_running);
}

void PulseOutput::settle(bool on)
{
    m_settleLeft = on ? kSettleAnswers : 0;
    if (!on) {
        if (m_settleTimer != nullptr) {
            pa_context_rttime_restart(m_context, m_settleTimer, PA_USEC_INVALID);
        }
        return;
    }
    askTiming(); // the first at once: answered once the server has the stream playing
    const pa_usec_t at = pa_rtclock_now() + settleEveryUs(m_settleLeft);
    if (m_settleTimer == nullptr) {
        m_settleTimer = pa_context_rttime_new(m_context, at, &PulseOutput::onSettle, this);
    } else {
        pa_context_rttime_restart(m_context, m_settleTimer, at);
    }
}

void PulseOutput::onSettle(pa_mainloop_api* /*api*/, pa_time_event* event, const timeval* /*when*/,
                           void* self)
{
    auto& o = *static_cast<PulseOutput*>(self);
    o.askTiming();
    const bool more = --o.m_settleLeft > 0;
    pa_context_rttime_restart(o.m_context, event,
                              more ? pa_rtclock_now() + settleEveryUs(o.m_settleLeft)
                                   : PA_USEC_INVALID);
}

void PulseOutput::askTiming()
{
    pa_operation* op = pa_stream_update_timing_info(m_stream, &PulseOutput::onTiming, this);
    if (op != nullptr) {
        pa_operation_unref(op);
    }
}

void PulseOutput::onWrite(pa_stream* stream, std::size_t bytes, void* self)
{
    // The server asks for more: silence, after everything queued so far.
    auto& o = *static_cast<PulseOutput*>(self);
    while (bytes >= kFrameBytes) {
        void* data = nullptr;
        std::size_t size = bytes;
        if (pa_stream_begin_write(stream, &data, &size) < 0 || data == nullptr) {
            return;
        }
        const std::size_t frames = std::min(size, bytes) / kFrameBytes;
        std::fill_n(static_cast<float*>(data), frames, 0.0F);
        if (pa_stream_write(stream, data, frames * kFrameBytes, nullptr,
                            (o.m_end - o.m_write) * kFrameBytes, PA_SEEK_RELATIVE) < 0) {
            return;
        }
        o.m_end += std::int64_t(frames);
        o.m_write = o.m_end;
        bytes -= frames * kFrameBytes;
    }
    if (o.m_running) {
        o.askTiming(); // one answer for every refill: where playback is, twice a second
    }
}

void PulseOutput::onTiming(pa_stream* stream, int success, void* self)
{
    auto& o = *static_cast<PulseOutput*>(self);
    const pa_timing_info* info = pa_stream_get_timing_info(stream);
    if (success == 0 || info == nullptr || !o.m_running) {
        return;
    }
    // Where playback was when the server answered: the frames the server has read from the
    // stream, less those still in the sink ahead of the speaker, were played by the time its
    // answer came. Right after a start the answer may still speak of the stream as it was before;
    // it counts once the server has answered with the stream playing.
    const pa_usec_t answeredUs = pa_timeval_load(&info->timestamp);
    if (info->playing == 0 || answeredUs <= o.m_startedUs || answeredUs == o.m_answeredUs) {
        return;
    }
    o.m_answeredUs = answeredUs;
    const std::int64_t nowNs = monotonicNowNs();
    timeval wall{};
    const auto ageNs =
        std::int64_t(pa_timeval_load(pa_gettimeofday(&wall)) - o.m_answeredUs) * 1000;
    const double played = double(info->read_index) / kFrameBytes -
                          framesOf(std::chrono::microseconds(info->sink_usec), kStreamRate);
    o.m_sinkUs = std::max(o.m_sinkUs, info->sink_usec);

    // The reading is for the frame being heard as the server answered, which moves on from one
    // answer to the next, however long ago the queue was last filled.
    const auto frame = std::int64_t(std::floor(played));
    PlaybackReading reading;
    reading.frame = frame;
    reading.heardAtNs = heardAtNs(nowNs - ageNs, double(frame) - played, kStreamRate);
    reading.continuous = !o.m_break;
    reading.leadNs =
        std::max(std::chrono::nanoseconds(kSinkLatency).count(), std::int64_t(o.m_sinkUs) * 1000) +
        std::chrono::nanoseconds(kTransport).count();
    o.m_break = false;
    o.listener().onReading(reading);
}

void PulseOutput::write(std::int64_t frame, const float* samples, std::size_t count)
{
    const std::lock_guard locked(*m_loop);
    if (m_stream != nullptr && m_running && !lost() && count > 0) {
        // Over what is queued there; the write index then goes back to the end of the queue,
        // since the server counts what is queued up to the write index, and would run dry at the
        // beep's end: by one more frame of silence after the end (written over the last one
        // instead, it would free that one's block at once, and the server would say so, a
        // wake-up for every beep; these are freed together once played).
        pa_stream_write(m_stream, samples, count * kFrameBytes, nullptr,
                        (frame - m_write) * kFrameBytes, PA_SEEK_RELATIVE);
        m_write = frame + std::int64_t(count);
        if (m_write <= m_end) {
            static constexpr float kSilence = 0.0F;
            pa_stream_write(m_stream, &kSilence, kFrameBytes, nullptr,
                            (m_end - m_write) * kFrameBytes, PA_SEEK_RELATIVE);
            m_write = ++m_end;
        } else {
            m_end = m_write;
        }
        m_loop->flush(); // sent from this thread: the loop's own sleeps on
    }
}

} // namespace

std::unique_ptr<AudioOutput> makePulseOutput()
{
    return std::make_unique<PulseOutput>();
}

} // namespace metronome::sound

METRONOME_DEFINE_OUTPUT_MODULE(metronome::sound::makePulseOutput)
