#include "pulse_output.h"

#include "output_module.h"

#include "output_support.h"
#include "realtime.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>

namespace metronome::platform {

namespace {

constexpr std::uint32_t kRate = 48000;
constexpr std::uint32_t kFrameBytes = sizeof(float);
// What the stream keeps queued ahead of the sink, and how much it asks for at a time.
constexpr std::uint32_t kTargetFrames = 960;  // 20 ms
constexpr std::uint32_t kRequestFrames = 480; // 10 ms
constexpr auto kConnectTimeout = std::chrono::seconds(2);
// The mainloop thread's real-time priority: just below the server's own threads (PulseAudio runs
// them at 5), ahead of every thread at normal priority.
constexpr int kRealtimePriority = 4;

class PulseOutput final : public AudioOutput
{
public:
    PulseOutput() = default;
    ~PulseOutput() override { close(); }
    PulseOutput(const PulseOutput&) = delete;
    PulseOutput& operator=(const PulseOutput&) = delete;

    bool open(AudioSource& source, std::string& why) override;
    [[nodiscard]] double rate() const override { return kRate; }
    bool start() override { return cork(false); }
    void pause() override { cork(true); }
    [[nodiscard]] bool lost() const override { return m_lost.load(); }
    void close() override;

private:
    bool cork(bool corked);
    /// Waits, with the loop locked, until @p done or the output is lost or the time is up.
    template <typename Done> bool waitFor(Done done);

    static void onContextState(pa_context* context, void* self);
    static void onStreamState(pa_stream* stream, void* self);
    static void onWrite(pa_stream* stream, std::size_t bytes, void* self);
    static void onBreak(pa_stream* stream, void* self);

    AudioSource* m_source = nullptr;
    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    pa_stream* m_stream = nullptr;

    std::atomic<bool> m_lost{false}; // mainloop thread sets, keeper reads

    // Mainloop thread, and the keeper under the loop's lock.
    std::int64_t m_written = 0; // frames written since the stream was made
    bool m_break = false;       // an underflow or a move to another sink: the timing starts anew
    pa_usec_t m_startedUs = 0;  // wall clock of the last start
    pa_usec_t m_answeredUs = 0; // wall clock of the timing answer last read
    bool m_running = false;     // between start and pause
};

template <typename Done> bool PulseOutput::waitFor(Done done)
{
    const auto deadline = std::chrono::steady_clock::now() + kConnectTimeout;
    while (!done()) {
        if (m_lost.load() || std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        pa_threaded_mainloop_wait(m_loop);
    }
    return true;
}

bool PulseOutput::open(AudioSource& source, std::string& why)
{
    m_source = &source;
    m_lost.store(false);
    m_written = 0;
    m_loop = pa_threaded_mainloop_new();
    if (m_loop == nullptr) {
        why = "PulseAudio: no mainloop";
        return false;
    }
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Metronome");
    pa_proplist_sets(props, PA_PROP_APPLICATION_ICON_NAME, "org.seventempi.Metronome");
    pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "music");
    m_context =
        pa_context_new_with_proplist(pa_threaded_mainloop_get_api(m_loop), "Metronome", props);
    pa_proplist_free(props);
    if (m_context == nullptr) {
        why = "PulseAudio: no context";
        close();
        return false;
    }
    pa_context_set_state_callback(m_context, &PulseOutput::onContextState, this);
    if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
        pa_threaded_mainloop_start(m_loop) < 0) {
        why =
            std::string("no PulseAudio server (") + pa_strerror(pa_context_errno(m_context)) + ")";
        close();
        return false;
    }
    pa_threaded_mainloop_lock(m_loop);
    // Where the system grants no real-time priority, the thread stays as it is. Asked for under
    // the loop's lock, as every call on a running loop must be: unlocked, the loop thread could
    // run and free the request while it is still being made.
    pa_threaded_mainloop_once_unlocked(
        m_loop, [](pa_threaded_mainloop*, void*) { makeThisThreadRealtime(kRealtimePriority); },
        nullptr);
    if (!waitFor([this] { return pa_context_get_state(m_context) == PA_CONTEXT_READY; })) {
        why =
            std::string("no PulseAudio server (") + pa_strerror(pa_context_errno(m_context)) + ")";
        pa_threaded_mainloop_unlock(m_loop);
        close();
        return false;
    }

    const pa_sample_spec format{PA_SAMPLE_FLOAT32NE, kRate, 1};
    m_stream = pa_stream_new(m_context, "Beats", &format, nullptr);
    if (m_stream == nullptr) {
        why = "PulseAudio: no stream";
        pa_threaded_mainloop_unlock(m_loop);
        close();
        return false;
    }
    pa_stream_set_state_callback(m_stream, &PulseOutput::onStreamState, this);
    pa_stream_set_write_callback(m_stream, &PulseOutput::onWrite, this);
    pa_stream_set_underflow_callback(m_stream, &PulseOutput::onBreak, this);
    pa_stream_set_moved_callback(m_stream, &PulseOutput::onBreak, this);
    const pa_buffer_attr attr{std::uint32_t(-1), kTargetFrames * kFrameBytes, std::uint32_t(-1),
                              kRequestFrames * kFrameBytes, std::uint32_t(-1)};
    const auto flags = pa_stream_flags_t(PA_STREAM_START_CORKED | PA_STREAM_AUTO_TIMING_UPDATE |
                                         PA_STREAM_ADJUST_LATENCY);
    const bool ok =
        pa_stream_connect_playback(m_stream, nullptr, &attr, flags, nullptr, nullptr) == 0 &&
        waitFor([this] { return pa_stream_get_state(m_stream) == PA_STREAM_READY; });
    pa_threaded_mainloop_unlock(m_loop);
    if (!ok) {
        why = "PulseAudio: the stream did not connect";
        close();
    }
    return ok;
}

bool PulseOutput::cork(bool corked)
{
    if (m_stream == nullptr) {
        return false;
    }
    pa_threaded_mainloop_lock(m_loop);
    timeval now{};
    m_startedUs = pa_timeval_load(pa_gettimeofday(&now));
    m_running = !corked;
    pa_operation* op = pa_stream_cork(m_stream, corked ? 1 : 0, nullptr, nullptr);
    if (op != nullptr) {
        pa_operation_unref(op);
    }
    pa_threaded_mainloop_unlock(m_loop);
    return op != nullptr;
}

void PulseOutput::close()
{
    if (m_loop != nullptr) {
        pa_threaded_mainloop_stop(m_loop);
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
    if (m_loop != nullptr) {
        pa_threaded_mainloop_free(m_loop);
        m_loop = nullptr;
    }
}

void PulseOutput::onContextState(pa_context* context, void* self)
{
    auto& o = *static_cast<PulseOutput*>(self);
    const pa_context_state_t state = pa_context_get_state(context);
    if (!PA_CONTEXT_IS_GOOD(state)) {
        o.m_lost.store(true);
    }
    pa_threaded_mainloop_signal(o.m_loop, 0);
}

void PulseOutput::onStreamState(pa_stream* stream, void* self)
{
    auto& o = *static_cast<PulseOutput*>(self);
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) {
        o.m_lost.store(true);
    }
    pa_threaded_mainloop_signal(o.m_loop, 0);
}

void PulseOutput::onBreak(pa_stream* /*stream*/, void* self)
{
    static_cast<PulseOutput*>(self)->m_break = true;
}

void PulseOutput::onWrite(pa_stream* stream, std::size_t bytes, void* self)
{
    auto& o = *static_cast<PulseOutput*>(self);
    while (bytes >= kFrameBytes) {
        void* data = nullptr;
        std::size_t size = bytes;
        if (pa_stream_begin_write(stream, &data, &size) < 0 || data == nullptr) {
            return;
        }
        const std::size_t frames = std::min(size, bytes) / kFrameBytes;

        // Where playback was when the server last told, says when the first frame of this buffer,
        // the one after all those written so far, will be heard: the frames the server has read
        // from the stream, less those still in the sink ahead of the speaker, were played by the
        // time its answer came. Read only once per answer, and not as libpulse interpolates it,
        // whose smoothing of the answers wanders by up to 60 us over the stream's first seconds.
        // Right after a start the timing info still speaks of the stream as it was before; it
        // counts once the server has answered with the stream playing.
        AudioSource::Timing timing;
        const pa_timing_info* info = pa_stream_get_timing_info(stream);
        const pa_usec_t answeredUs = info != nullptr ? pa_timeval_load(&info->timestamp) : 0;
        if (info != nullptr && info->playing != 0 && answeredUs > o.m_startedUs &&
            answeredUs != o.m_answeredUs) {
            o.m_answeredUs = answeredUs;
            const std::int64_t nowNs = monotonicNowNs();
            timeval wall{};
            const auto ageNs =
                std::int64_t(pa_timeval_load(pa_gettimeofday(&wall)) - o.m_answeredUs) * 1000;
            const double played =
                double(info->read_index) / kFrameBytes - double(info->sink_usec) * kRate / 1e6;
            timing.heardAtNs = heardAtNs(nowNs - ageNs, double(o.m_written) - played, kRate);
        }
        if (o.m_break) {
            // The stream lost its place: the line starts anew from the server's next answer,
            // asked for now rather than at the next automatic update (up to 1.5 s away).
            pa_operation* op = pa_stream_update_timing_info(stream, nullptr, nullptr);
            if (op != nullptr) {
                pa_operation_unref(op);
            }
        }
        timing.continuous = !o.m_break;
        o.m_break = false;

        if (o.m_running) {
            o.m_source->render(static_cast<float*>(data), frames, timing);
        } else {
            // The server fills its queue before the stream first plays: silence, so that the
            // beeper is asked for samples only while the stream runs.
            std::fill_n(static_cast<float*>(data), frames, 0.0F);
        }
        if (pa_stream_write(stream, data, frames * kFrameBytes, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
            return;
        }
        o.m_written += std::int64_t(frames);
        bytes -= frames * kFrameBytes;
    }
}

} // namespace

std::unique_ptr<AudioOutput> makePulseOutput()
{
    return std::make_unique<PulseOutput>();
}

} // namespace metronome::platform

METRONOME_DEFINE_OUTPUT_MODULE(metronome::platform::makePulseOutput)
