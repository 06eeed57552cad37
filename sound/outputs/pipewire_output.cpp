#include "pipewire_output.h"

#include "graph_ticks.h"
#include "output_module.h"
#include "output_support.h"

#include <pipewire/pipewire.h>
#include <spa/node/io.h>
#include <spa/param/audio/format-utils.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace metronome::sound {

namespace {

// The graph cycle the stream asks for, in frames: about 21 ms, 47 buffers a second, light on the
// CPU and well inside the output delay; a graph that runs faster for another stream serves it in
// smaller buffers.
constexpr std::uint32_t kCycleFrames = 1024;

/// Holds a thread loop's lock for a scope.
class LoopLock
{
public:
    explicit LoopLock(pw_thread_loop* loop) : m_loop(loop) { pw_thread_loop_lock(m_loop); }
    ~LoopLock() { pw_thread_loop_unlock(m_loop); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pw_thread_loop* m_loop;
};

class PipeWireOutput final : public PullingOutputBase
{
public:
    PipeWireOutput() { pw_init(nullptr, nullptr); }
    ~PipeWireOutput() override
    {
        close();
        pw_deinit();
    }
    PipeWireOutput(const PipeWireOutput&) = delete;
    PipeWireOutput& operator=(const PipeWireOutput&) = delete;

    [[nodiscard]] double rate() const override { return kStreamRate; }
    bool start() override { return setActive(true); }
    void pause() override { setActive(false); }
    void close() override;

private:
    bool connect(std::string& why) override;
    // connect's steps, in order; the last four with the loop locked.
    bool startLoop(std::string& why);
    bool connectCore(std::string& why);
    bool makeStream(std::string& why);
    bool connectStream(std::string& why);
    bool awaitServer(std::string& why);

    bool setActive(bool active);
    /// Output (the loop's thread): the stream or the server is gone: says so, and wakes a wait in
    /// awaitServer.
    void lose();
    static void onProcess(void* self);
    static void onStateChanged(void* self, pw_stream_state old, pw_stream_state state,
                               const char* error);
    static void onCoreError(void* self, std::uint32_t id, int seq, int res, const char* message);
    static void onCoreDone(void* self, std::uint32_t id, int seq);
    /// Output (the loop's thread): the stream's position in the graph, that of its driver, is
    /// given anew: takes its driver's clock id (the area may be unmapped once this returns).
    static void onIoChanged(void* self, std::uint32_t id, void* area, std::uint32_t size);

    pw_thread_loop* m_loop = nullptr;
    pw_context* m_context = nullptr;
    pw_core* m_core = nullptr;
    pw_stream* m_stream = nullptr;
    spa_hook m_coreListener{};
    spa_hook m_streamListener{};
    pw_core_events m_coreEvents{};
    pw_stream_events m_streamEvents{};
    int m_syncSeq = -1;
    bool m_synced = false; // loop thread, under the loop's lock

    std::atomic<bool> m_fresh{true}; // keeper sets at each start, data thread clears: the frames
                                     // before the pause say nothing of those after it

    // The id of the clock of the driver the stream is linked to, plus one; 0 while none. The
    // loop's thread writes it, the data thread reads it.
    std::atomic<std::uint64_t> m_driverClockNow{0};

    GraphTicks m_ticks{kStreamRate}; // data thread only
};

bool PipeWireOutput::connect(std::string& why)
{
    if (!startLoop(why)) {
        return false;
    }
    const LoopLock locked(m_loop);
    return connectCore(why) && makeStream(why) && connectStream(why) && awaitServer(why);
}

bool PipeWireOutput::startLoop(std::string& why)
{
    m_loop = pw_thread_loop_new("metronome-pw", nullptr);
    if (m_loop == nullptr) {
        why = "PipeWire: no loop";
        return false;
    }
    // The real-time client set-up: the data thread that renders the beeps runs at a real-time
    // priority, where the system grants one, and keeps up with the graph even at its shortest
    // cycles. Before 1.3.81 that is client-rt.conf's; from then on client.conf raises it, and
    // naming client-rt.conf prints a warning that it is deprecated. The library loaded, not the
    // one built against, decides.
    const char* config =
        libraryAtLeast(pw_get_library_version(), 1, 3, 81) ? "client.conf" : "client-rt.conf";
    m_context = pw_context_new(pw_thread_loop_get_loop(m_loop),
                               pw_properties_new(PW_KEY_CONFIG_NAME, config, nullptr), 0);
    if (m_context == nullptr || pw_thread_loop_start(m_loop) < 0) {
        why = "PipeWire: no context";
        return false;
    }
    return true;
}

bool PipeWireOutput::connectCore(std::string& why)
{
    m_core = pw_context_connect(m_context, nullptr, 0);
    if (m_core == nullptr) {
        why = std::string("no PipeWire server (") + std::strerror(errno) + ")";
        return false;
    }
    m_coreEvents.version = PW_VERSION_CORE_EVENTS;
    m_coreEvents.done = &PipeWireOutput::onCoreDone;
    m_coreEvents.error = &PipeWireOutput::onCoreError;
    pw_core_add_listener(m_core, &m_coreListener, &m_coreEvents, this);
    return true;
}

bool PipeWireOutput::makeStream(std::string& why)
{
    auto* props = pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback", PW_KEY_MEDIA_ROLE, "Music",
        PW_KEY_APP_NAME, "Metronome", PW_KEY_APP_ICON_NAME, "org.seventempi.Metronome",
        PW_KEY_NODE_NAME, "metronome", PW_KEY_MEDIA_NAME, "Beats", nullptr);
    pw_properties_setf(props, PW_KEY_NODE_LATENCY, "%u/%u", unsigned(kCycleFrames),
                       unsigned(kStreamRate));
    m_stream = pw_stream_new(m_core, "Beats", props);
    if (m_stream == nullptr) {
        why = "PipeWire: no stream";
        return false;
    }
    m_streamEvents.version = PW_VERSION_STREAM_EVENTS;
    m_streamEvents.state_changed = &PipeWireOutput::onStateChanged;
    m_streamEvents.process = &PipeWireOutput::onProcess;
    m_streamEvents.io_changed = &PipeWireOutput::onIoChanged;
    pw_stream_add_listener(m_stream, &m_streamListener, &m_streamEvents, this);
    return true;
}

bool PipeWireOutput::connectStream(std::string& why)
{
    std::uint8_t podBuffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(podBuffer, sizeof podBuffer);
    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_F32;
    info.rate = kStreamRate;
    info.channels = 1;
    info.position[0] = SPA_AUDIO_CHANNEL_MONO;
    const spa_pod* params[] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
    const auto flags = pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_INACTIVE |
                                       PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS);
    if (pw_stream_connect(m_stream, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params, 1) < 0) {
        why = "PipeWire: the stream did not connect";
        return false;
    }
    return true;
}

bool PipeWireOutput::awaitServer(std::string& why)
{
    // A round trip to the server: once it answers, the server is there and has taken the stream.
    m_synced = false;
    m_syncSeq = pw_core_sync(m_core, PW_ID_CORE, 0);
    const auto deadline = std::chrono::steady_clock::now() + kConnectTimeout;
    while (!m_synced && !lost() && std::chrono::steady_clock::now() < deadline) {
        pw_thread_loop_timed_wait(m_loop, 1);
    }
    if (!m_synced || lost()) {
        why = "the PipeWire server did not answer";
        return false;
    }
    return true;
}

bool PipeWireOutput::setActive(bool active)
{
    if (m_stream == nullptr) {
        return false;
    }
    if (active) {
        m_fresh.store(true);
    }
    const LoopLock locked(m_loop);
    return pw_stream_set_active(m_stream, active) >= 0;
}

void PipeWireOutput::close()
{
    if (m_loop != nullptr) {
        {
            const LoopLock locked(m_loop);
            if (m_stream != nullptr) {
                spa_hook_remove(&m_streamListener);
                pw_stream_destroy(m_stream);
                m_stream = nullptr;
            }
            if (m_core != nullptr) {
                spa_hook_remove(&m_coreListener);
                pw_core_disconnect(m_core);
                m_core = nullptr;
            }
        }
        pw_thread_loop_stop(m_loop);
    }
    if (m_context != nullptr) {
        pw_context_destroy(m_context);
        m_context = nullptr;
    }
    if (m_loop != nullptr) {
        pw_thread_loop_destroy(m_loop);
        m_loop = nullptr;
    }
}

void PipeWireOutput::lose()
{
    markLost();
    pw_thread_loop_signal(m_loop, false);
}

void PipeWireOutput::onProcess(void* self)
{
    auto& o = *static_cast<PipeWireOutput*>(self);
    pw_buffer* buffer = pw_stream_dequeue_buffer(o.m_stream);
    if (buffer == nullptr) {
        return;
    }
    spa_data& data = buffer->buffer->datas[0];
    auto* out = static_cast<float*>(data.data);
    if (out == nullptr) {
        pw_stream_queue_buffer(o.m_stream, buffer);
        return;
    }
    auto frames = std::uint64_t(data.maxsize / sizeof(float));
    if (buffer->requested != 0 && buffer->requested < frames) {
        frames = buffer->requested;
    }

    // The cycle's own time and the delay to the device, with what is still queued ahead of this
    // buffer, say when its first frame will be heard; the graph's ticks and driver say whether
    // the frames follow the last buffer's.
    BufferTiming timing;
    GraphClockReading reading;
    pw_time time{};
    if (pw_stream_get_time_n(o.m_stream, &time, sizeof time) == 0 && time.now != 0 &&
        time.rate.denom != 0) {
        const double tickNs = 1e9 * double(time.rate.num) / double(time.rate.denom);
        timing.heardAtNs =
            heardAtNs(time.now + std::int64_t(double(time.delay) * tickNs),
                      double(time.queued / sizeof(float) + time.buffered), kStreamRate);
        reading.ticks = time.ticks;
        reading.rateNum = time.rate.num;
        reading.rateDenom = time.rate.denom;
        reading.driver = o.m_driverClockNow.load(std::memory_order_relaxed);
    }
    o.m_ticks.follow(reading, frames, o.m_fresh.exchange(false), timing);
    o.listener().render(out, std::size_t(frames), timing);

    data.chunk->offset = 0;
    data.chunk->stride = sizeof(float);
    data.chunk->size = std::uint32_t(frames * sizeof(float));
    pw_stream_queue_buffer(o.m_stream, buffer);
}

void PipeWireOutput::onIoChanged(void* self, std::uint32_t id, void* area, std::uint32_t size)
{
    auto& o = *static_cast<PipeWireOutput*>(self);
    if (id == SPA_IO_Position) {
        const auto* position = static_cast<const spa_io_position*>(area);
        const bool known = position != nullptr && size >= sizeof(spa_io_position) &&
                           position->clock.id != SPA_ID_INVALID;
        o.m_driverClockNow.store(known ? std::uint64_t(position->clock.id) + 1 : 0,
                                 std::memory_order_relaxed);
    }
}

void PipeWireOutput::onStateChanged(void* self, pw_stream_state /*old*/, pw_stream_state state,
                                    const char* /*error*/)
{
    auto& o = *static_cast<PipeWireOutput*>(self);
    if (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED) {
        o.lose();
    }
}

void PipeWireOutput::onCoreError(void* self, std::uint32_t id, int /*seq*/, int res,
                                 const char* /*message*/)
{
    auto& o = *static_cast<PipeWireOutput*>(self);
    if (id == PW_ID_CORE && res == -EPIPE) {
        o.lose(); // the server went away
    }
}

void PipeWireOutput::onCoreDone(void* self, std::uint32_t id, int seq)
{
    auto& o = *static_cast<PipeWireOutput*>(self);
    if (id == PW_ID_CORE && seq == o.m_syncSeq) {
        o.m_synced = true;
        pw_thread_loop_signal(o.m_loop, false);
    }
}

} // namespace

std::unique_ptr<AudioOutput> makePipeWireOutput()
{
    return std::make_unique<PipeWireOutput>();
}

} // namespace metronome::sound

METRONOME_DEFINE_OUTPUT_MODULE(metronome::sound::makePipeWireOutput)
