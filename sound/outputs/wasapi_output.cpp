#include "wasapi_output.h"

#include "output_support.h"

#include <windows.h>

#include <audioclient.h>
#include <ksmedia.h>
#include <mmdeviceapi.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace metronome::sound {

namespace {

// The shared buffer the stream asks for: deep enough that a late wake-up of the audio thread does
// not run it dry, well inside the output delay. The engine fills it in its own periods (10 ms).
constexpr REFERENCE_TIME kBufferDuration = 200000; // 20 ms in 100 ns units

struct Releaser
{
    void operator()(IUnknown* p) const noexcept { p->Release(); }
};
template <typename T> using ComRef = std::unique_ptr<T, Releaser>;

std::string hresultText(const char* what, HRESULT hr)
{
    char text[96];
    std::snprintf(text, sizeof text, "WASAPI: %s failed (0x%08lx)", what, (unsigned long)hr);
    return text;
}

/// The performance counter in the 100 ns units WASAPI gives its times in; @p ticksPer100ns from
/// its frequency, which is fixed at boot.
std::int64_t performanceCounter100ns(double ticksPer100ns)
{
    LARGE_INTEGER count;
    QueryPerformanceCounter(&count);
    return std::int64_t(double(count.QuadPart) / ticksPer100ns);
}

enum class SampleType
{
    Float32,
    Int16
};

/// Hears of the user choosing another default playback device. It lives inside the output and is
/// registered for exactly the output's lifetime, so its reference count is not what keeps it.
class DeviceWatch final : public IMMNotificationClient
{
public:
    explicit DeviceWatch(PullingOutputBase& output) : m_output(output) {}
    virtual ~DeviceWatch() = default;
    DeviceWatch(const DeviceWatch&) = delete;
    DeviceWatch& operator=(const DeviceWatch&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        if (iid == __uuidof(IUnknown) || iid == __uuidof(IMMNotificationClient)) {
            *object = static_cast<IMMNotificationClient*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow flow, ERole role,
                                                     LPCWSTR /*id*/) override
    {
        if (flow == eRender && role == eConsole) {
            m_output.markLost();
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR /*id*/, DWORD /*state*/) override
    {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR /*id*/) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR /*id*/) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR /*id*/,
                                                     const PROPERTYKEY /*key*/) override
    {
        return S_OK;
    }

private:
    PullingOutputBase& m_output;
};

class WasapiOutput final : public PullingOutputBase
{
public:
    WasapiOutput() = default;
    ~WasapiOutput() override { close(); }
    WasapiOutput(const WasapiOutput&) = delete;
    WasapiOutput& operator=(const WasapiOutput&) = delete;

    [[nodiscard]] double rate() const override { return m_rate; }
    bool start() override;
    void pause() override;
    void close() override;

private:
    bool connect(std::string& why) override;
    // connect's steps, in order.
    bool findDevice(std::string& why);
    bool prepareStream(std::string& why);
    bool chooseFormat(std::string& why);
    HRESULT activate(const char*& what);
    HRESULT createStream(const char*& what);
    void releaseStream() noexcept;
    /// Audio (the feeding thread): renders the first buffer, starts the stream, says how that
    /// went through @p started, and feeds it until the run ends.
    void feed(std::promise<HRESULT>& started) noexcept;
    void fill(bool timed) noexcept;

    // Keeper thread only; the feeding thread reads them while it runs.
    bool m_comReady = false;
    ComRef<IMMDeviceEnumerator> m_enumerator;
    ComRef<IMMDevice> m_device;
    bool m_watching = false;
    WAVEFORMATEXTENSIBLE m_format{};
    SampleType m_type = SampleType::Float32;
    bool m_converted = false; // the engine converts our format to its own
    unsigned m_channels = 1;
    double m_rate = kStreamRate;
    double m_counterTicksPer100ns = 1.0;

    // The stream, made by the keeper at each start and let go at each pause, so that an idle
    // program leaves the device (and the audio engine's thread that serves a stream) alone. While
    // it runs, the feeding thread alone uses it.
    ComRef<IAudioClient> m_client;
    ComRef<IAudioRenderClient> m_render;
    ComRef<IAudioClock> m_clock;
    UINT32 m_bufferFrames = 0;
    UINT64 m_clockFrequency = 1;
    HANDLE m_bufferEvent = nullptr; // set by the engine when it wants more
    HANDLE m_quitEvent = nullptr;   // set by the keeper when the run ends
    std::int64_t m_written = 0;     // frames given to the stream since it last started
    std::vector<float> m_mono;

    DeviceWatch m_watch{*this};
    OutputThread m_feeder;
};

bool WasapiOutput::chooseFormat(std::string& why)
{
    WAVEFORMATEX* mix = nullptr;
    const HRESULT hr = m_client->GetMixFormat(&mix);
    if (FAILED(hr) || mix == nullptr) {
        why = hresultText("GetMixFormat", hr);
        return false;
    }
    // The engine's own mix format needs no conversion: its rate and channels, samples as floats
    // where it mixes in floats (as Windows does) or as 16-bit integers.
    bool isFloat = mix->wFormatTag == WAVE_FORMAT_IEEE_FLOAT;
    bool isPcm = mix->wFormatTag == WAVE_FORMAT_PCM;
    if (mix->wFormatTag == WAVE_FORMAT_EXTENSIBLE && mix->cbSize >= 22) {
        const auto* ext = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(mix);
        isFloat = ext->SubFormat == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
        isPcm = ext->SubFormat == KSDATAFORMAT_SUBTYPE_PCM;
    }
    m_rate = double(mix->nSamplesPerSec);
    m_channels = std::max<unsigned>(1, mix->nChannels);
    if (mix->wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
        std::memcpy(&m_format, mix, sizeof m_format);
    } else {
        std::memcpy(&m_format.Format, mix, sizeof m_format.Format);
        m_format.Format.cbSize = 0;
    }
    const WORD bits = mix->wBitsPerSample;
    CoTaskMemFree(mix);

    m_converted = false;
    if (isFloat && bits == 32) {
        m_type = SampleType::Float32;
    } else if (isPcm && bits == 16) {
        m_type = SampleType::Int16;
    } else {
        // Anything else: 32-bit floats at the engine's rate and channels, converted by it.
        m_type = SampleType::Float32;
        m_converted = true;
        m_format.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
        m_format.Format.nChannels = WORD(m_channels);
        m_format.Format.wBitsPerSample = 32;
        m_format.Format.nBlockAlign = WORD(4 * m_channels);
        m_format.Format.nAvgBytesPerSec = DWORD(m_rate) * m_format.Format.nBlockAlign;
        m_format.Format.cbSize = 22;
        m_format.Samples.wValidBitsPerSample = 32;
        m_format.SubFormat = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
    }
    return true;
}

bool WasapiOutput::connect(std::string& why)
{
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    m_counterTicksPer100ns = double(frequency.QuadPart) / 1e7;

    const HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    m_comReady = SUCCEEDED(init); // S_FALSE too: each success is matched by an uninitialise
    return findDevice(why) && prepareStream(why);
}

bool WasapiOutput::findDevice(std::string& why)
{
    IMMDeviceEnumerator* enumerator = nullptr;
    HRESULT hr =
        CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                         __uuidof(IMMDeviceEnumerator), reinterpret_cast<void**>(&enumerator));
    if (FAILED(hr)) {
        why = hresultText("the device enumerator", hr);
        return false;
    }
    m_enumerator.reset(enumerator);

    IMMDevice* device = nullptr;
    hr = m_enumerator->GetDefaultAudioEndpoint(eRender, eConsole, &device);
    if (FAILED(hr)) {
        why = hr == E_NOTFOUND ? "no output device" : hresultText("GetDefaultAudioEndpoint", hr);
        return false;
    }
    m_device.reset(device);
    m_watching = SUCCEEDED(m_enumerator->RegisterEndpointNotificationCallback(&m_watch));
    return true;
}

bool WasapiOutput::prepareStream(std::string& why)
{
    const auto fail = [&](const char* what, HRESULT hr) {
        why = hresultText(what, hr);
        return false;
    };
    // One client tells the engine's format and then, initialised, that a stream can be made.
    const char* what = nullptr;
    HRESULT hr = activate(what);
    if (FAILED(hr)) {
        return fail(what, hr);
    }
    if (!chooseFormat(why)) {
        return false;
    }
    m_bufferEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    m_quitEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (m_bufferEvent == nullptr || m_quitEvent == nullptr) {
        return fail("CreateEvent", HRESULT_FROM_WIN32(GetLastError()));
    }
    if (FAILED(hr = createStream(what))) {
        return fail(what, hr);
    }
    // Room for twice the buffer, should the stream come back with a larger one.
    m_mono.assign(2 * std::size_t(m_bufferFrames), 0.0F);
    releaseStream(); // it opens, which is what was to be known; it is made again on each start
    return true;
}

HRESULT WasapiOutput::activate(const char*& what)
{
    IAudioClient* client = nullptr;
    const HRESULT hr = m_device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr,
                                          reinterpret_cast<void**>(&client));
    what = "activating the device";
    if (SUCCEEDED(hr)) {
        m_client.reset(client);
    }
    return hr;
}

HRESULT WasapiOutput::createStream(const char*& what)
{
    HRESULT hr = S_OK;
    if (!m_client && FAILED(hr = activate(what))) {
        return hr;
    }
    DWORD flags = AUDCLNT_STREAMFLAGS_EVENTCALLBACK | AUDCLNT_STREAMFLAGS_NOPERSIST;
    if (m_converted) {
        flags |= AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM | AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY;
    }
    hr = m_client->Initialize(AUDCLNT_SHAREMODE_SHARED, flags, kBufferDuration, 0, &m_format.Format,
                              nullptr);
    what = "Initialize";
    if (FAILED(hr)) {
        return hr;
    }
    what = "GetBufferSize";
    if (FAILED(hr = m_client->GetBufferSize(&m_bufferFrames))) {
        return hr;
    }
    IAudioRenderClient* render = nullptr;
    what = "the render service";
    if (FAILED(hr = m_client->GetService(__uuidof(IAudioRenderClient),
                                         reinterpret_cast<void**>(&render)))) {
        return hr;
    }
    m_render.reset(render);
    IAudioClock* clock = nullptr;
    what = "the clock service";
    if (FAILED(hr =
                   m_client->GetService(__uuidof(IAudioClock), reinterpret_cast<void**>(&clock)))) {
        return hr;
    }
    m_clock.reset(clock);
    what = "the clock's frequency";
    if (FAILED(hr = m_clock->GetFrequency(&m_clockFrequency)) || m_clockFrequency == 0) {
        return FAILED(hr) ? hr : E_FAIL;
    }
    what = "SetEventHandle";
    return m_client->SetEventHandle(m_bufferEvent);
}

void WasapiOutput::releaseStream() noexcept
{
    m_clock.reset();
    m_render.reset();
    m_client.reset();
}

bool WasapiOutput::start()
{
    if (m_feeder.started()) {
        return true;
    }
    if (m_device == nullptr) {
        return false;
    }
    const char* what = nullptr;
    if (!m_client && FAILED(createStream(what))) {
        releaseStream();
        markLost(); // opened anew, device and all, by the keeper
        return false;
    }
    // From the start of the buffer: the device's position counts from zero again.
    m_client->Reset();
    m_written = 0;
    ResetEvent(m_quitEvent);
    // The feeding thread renders the first buffer and starts the stream, so that every buffer is
    // rendered on the audio thread; the keeper waits for its word.
    auto started = std::make_shared<std::promise<HRESULT>>();
    std::future<HRESULT> result = started->get_future();
    m_feeder.start(kFeederPriority, [this, started] { feed(*started); });
    const HRESULT hr = result.get();
    if (FAILED(hr)) {
        m_feeder.stop(); // it has returned already
        if (hr == AUDCLNT_E_DEVICE_INVALIDATED) {
            markLost();
        }
        releaseStream();
        return false;
    }
    return true;
}

void WasapiOutput::pause()
{
    if (!m_feeder.started()) {
        return;
    }
    SetEvent(m_quitEvent);
    m_feeder.stop();
    m_client->Stop();
    releaseStream();
}

void WasapiOutput::close()
{
    pause();
    if (m_watching) {
        m_enumerator->UnregisterEndpointNotificationCallback(&m_watch);
        m_watching = false;
    }
    releaseStream();
    m_device.reset();
    m_enumerator.reset();
    for (HANDLE* event : {&m_bufferEvent, &m_quitEvent}) {
        if (*event != nullptr) {
            CloseHandle(*event);
            *event = nullptr;
        }
    }
    if (m_comReady) {
        CoUninitialize();
        m_comReady = false;
    }
}

void WasapiOutput::feed(std::promise<HRESULT>& started) noexcept
{
    const HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    fill(false); // the first buffer goes in before the stream starts, so it begins with no gap
    const HRESULT hr = m_client->Start();
    started.set_value(hr);
    const HANDLE waits[] = {m_quitEvent, m_bufferEvent};
    while (SUCCEEDED(hr)) {
        const DWORD woken = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
        if (woken == WAIT_OBJECT_0 + 1) {
            fill(true);
        } else {
            if (woken == WAIT_FAILED) {
                markLost();
            }
            break;
        }
    }
    if (SUCCEEDED(init)) {
        CoUninitialize();
    }
}

void WasapiOutput::fill(bool timed) noexcept
{
    UINT32 padding = 0;
    HRESULT hr = m_client->GetCurrentPadding(&padding);
    if (FAILED(hr)) {
        markLost(); // the device went away or its format changed
        return;
    }
    const UINT32 frames =
        std::min(m_bufferFrames - std::min(padding, m_bufferFrames), UINT32(m_mono.size()));
    if (frames == 0) {
        return;
    }

    // Where playback is now, by the device's clock: the frames given so far, less those played,
    // are still ahead of the next one, which is heard that much after the position was read.
    BufferTiming timing;
    UINT64 position = 0;
    UINT64 readAt = 0;
    if (timed && SUCCEEDED(m_clock->GetPosition(&position, &readAt))) {
        const std::int64_t nowNs = monotonicNowNs();
        const std::int64_t ageNs =
            (performanceCounter100ns(m_counterTicksPer100ns) - std::int64_t(readAt)) * 100;
        const double played = double(position) * m_rate / double(m_clockFrequency);
        const double ahead = double(m_written) - played;
        if (ahead >= 0.0 && ahead < m_rate && ageNs >= 0 && ageNs < 1'000'000'000) {
            timing.heardAtNs = heardAtNs(nowNs - ageNs, ahead, m_rate);
        }
    }
    // A stream that ran dry lost its place against our frames.
    timing.continuous = padding != 0 || m_written == 0;

    BYTE* data = nullptr;
    if (FAILED(hr = m_render->GetBuffer(frames, &data))) {
        if (hr == AUDCLNT_E_DEVICE_INVALIDATED) {
            markLost();
        }
        return;
    }
    listener().render(m_mono.data(), frames, timing);
    if (m_type == SampleType::Float32) {
        spreadToChannels(m_mono.data(), frames, m_channels, reinterpret_cast<float*>(data));
    } else {
        spreadToChannels(m_mono.data(), frames, m_channels, reinterpret_cast<std::int16_t*>(data));
    }
    m_render->ReleaseBuffer(frames, 0);
    m_written += frames;
}

} // namespace

std::unique_ptr<AudioOutput> makeWasapiOutput()
{
    return std::make_unique<WasapiOutput>();
}

} // namespace metronome::sound
