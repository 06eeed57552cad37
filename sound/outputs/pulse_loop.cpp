/*
 * Gives libpulse a table of event functions to run on and drives them from one thread. Socket and
 * timer events pass through to an inner pa_mainloop, each in a wrapper that leads its callback
 * back here; deferred events stay in a list that flush runs, on the loop's thread or on a
 * caller's. The loop's thread holds the mutex through its whole turn and lets go of it in poll,
 * where other threads get in. The destructor stops the thread before it frees the events and the
 * inner loop.
 */
#include "pulse_loop.h"

#include <algorithm>

#include <poll.h>

namespace metronome::sound {

namespace {

// libpulse's events are opaque to it: what it gets back are these, and the inner loop's own
// events call back through them, so that every callback sees the api it was made on.
template <typename Inner, typename Callback, typename Destroy> struct Wrapped
{
    // The enable and free functions are handed the event alone, so each event carries its loop.
    PulseLoop* loop;
    Inner* inner;
    Callback cb;
    void* userdata;
    Destroy destroy = nullptr;
};

} // namespace

struct PulseLoop::Io : Wrapped<pa_io_event, pa_io_event_cb_t, pa_io_event_destroy_cb_t>
{};
struct PulseLoop::Time : Wrapped<pa_time_event, pa_time_event_cb_t, pa_time_event_destroy_cb_t>
{};

struct PulseLoop::Defer
{
    PulseLoop* loop;
    pa_defer_event_cb_t cb;
    void* userdata;
    pa_defer_event_destroy_cb_t destroy = nullptr;
    bool enabled = true;
    bool dead = false; // freed, and dropped once no pass over the events runs
};

namespace {

// The pulse event types are incomplete here: the pointer is a handle, valid only when cast back to
// the wrapper type it came from.
template <typename Event, typename Wrapper> Event* opaque(Wrapper* w)
{
    return reinterpret_cast<Event*>(w);
}

template <typename Wrapper, typename Event> Wrapper* wrapper(Event* e)
{
    return reinterpret_cast<Wrapper*>(e);
}

// Deletes the wrapper, so w dangles afterwards.
template <typename Wrapper> void drop(std::vector<std::unique_ptr<Wrapper>>& all, Wrapper* w)
{
    std::erase_if(all, [w](const std::unique_ptr<Wrapper>& p) { return p.get() == w; });
}

} // namespace

PulseLoop::PulseLoop() : m_loop(pa_mainloop_new()), m_inner(pa_mainloop_get_api(m_loop))
{
    // Positional: the entries follow pa_mainloop_api's field order, and the first, userdata, is
    // how the functions that make events find this loop.
    m_api = pa_mainloop_api{this,
                            &ioNew,
                            &ioEnable,
                            &ioFree,
                            &ioSetDestroy,
                            &timeNew,
                            &timeRestart,
                            &timeFree,
                            &timeSetDestroy,
                            &deferNew,
                            &deferEnable,
                            &deferFree,
                            &deferSetDestroy,
                            &quit};
    pa_mainloop_set_poll_func(m_loop, &PulseLoop::poll, this);
}

PulseLoop::~PulseLoop()
{
    stop();
    for (const auto& io : m_ios) {
        m_inner->io_free(io->inner);
    }
    for (const auto& time : m_times) {
        m_inner->time_free(time->inner);
    }
    pa_mainloop_free(m_loop);
}

void PulseLoop::start()
{
    m_quit = false;
    m_thread = std::thread([this] { run(); });
}

void PulseLoop::stop()
{
    // Lets the destructor call this again after an earlier stop, or with no thread ever started.
    if (!m_thread.joinable()) {
        return;
    }
    {
        // The lock must be released before the join: the thread needs it to come back from poll
        // and see m_quit.
        const std::lock_guard lock(m_mutex);
        m_quit = true;
        pa_mainloop_wakeup(m_loop);
    }
    m_thread.join();
}

void PulseLoop::unlock()
{
    // Work left for the loop (a request made on this thread and not flushed) needs its thread.
    if (m_pending && !onLoopThread()) {
        // On the loop's own thread no wake-up is needed, as run flushes before it polls again.
        pa_mainloop_wakeup(m_loop);
    }
    m_mutex.unlock();
}

void PulseLoop::waitUntil(std::chrono::steady_clock::time_point deadline)
{
    // Gives up one level of the recursive lock, so the caller must hold it just once; it may also
    // return early, so the caller checks its condition again.
    m_signalled.wait_until(m_mutex, deadline);
}

void PulseLoop::run()
{
    const std::lock_guard lock(m_mutex);
    m_threadId = std::this_thread::get_id();
    while (!m_quit) {
        flush();
        // An event still enabled after its pass wants another: a timeout of 0 keeps poll from
        // sleeping. With none, -1 sets no limit and a socket, a timer or a wake-up ends the wait.
        const bool again = std::any_of(m_defers.begin(), m_defers.end(),
                                       [](const auto& d) { return d->enabled && !d->dead; });
        if (pa_mainloop_prepare(m_loop, again ? 0 : -1) < 0 || pa_mainloop_poll(m_loop) < 0 ||
            pa_mainloop_dispatch(m_loop) < 0) {
            // A quit asked of the inner loop also ends up here, as a negative result.
            break;
        }
    }
    m_threadId = {};
}

void PulseLoop::flush()
{
    // Cleared before the pass, so that an event a callback makes or enables sets it again.
    m_pending = false;
    // A callback may make or free events: by index, over those there were when the pass began.
    const std::size_t count = m_defers.size();
    // With two events at the start, a third made by the first waits for the next pass. The list
    // may reallocate meanwhile, but d points to the event itself, which stays put.
    for (std::size_t i = 0; i < count; ++i) {
        Defer* d = m_defers[i].get();
        if (d->enabled && !d->dead) {
            d->cb(&m_api, opaque<pa_defer_event>(d), d->userdata);
        }
    }
    // Erasing only now keeps every index below count valid during the pass.
    std::erase_if(m_defers, [](const std::unique_ptr<Defer>& d) { return d->dead; });
}

int PulseLoop::poll(pollfd* fds, unsigned long count, int timeoutMs, void* self)
{
    auto& loop = *static_cast<PulseLoop*>(self);
    loop.m_mutex.unlock();
    const int ready = ::poll(fds, count, timeoutMs);
    loop.m_mutex.lock();
    return ready;
}

pa_io_event* PulseLoop::ioNew(pa_mainloop_api* api, int fd, pa_io_event_flags_t events,
                              pa_io_event_cb_t cb, void* userdata)
{
    auto& loop = *static_cast<PulseLoop*>(api->userdata);
    // The inner event needs the wrapper's address as its userdata, so the wrapper comes first and
    // its inner pointer is filled in after.
    auto io = std::make_unique<Io>(Io{{&loop, nullptr, cb, userdata}});
    io->inner = loop.m_inner->io_new(
        loop.m_inner, fd, events,
        [](pa_mainloop_api*, pa_io_event*, int f, pa_io_event_flags_t what, void* w) {
            // Passes on the wrapped api and event in place of the inner ones, so that events made
            // in the callback go through this loop too.
            Io& e = *static_cast<Io*>(w);
            e.cb(&e.loop->m_api, opaque<pa_io_event>(&e), f, what, e.userdata);
        },
        io.get());
    loop.m_ios.push_back(std::move(io));
    return opaque<pa_io_event>(loop.m_ios.back().get());
}

void PulseLoop::ioEnable(pa_io_event* event, pa_io_event_flags_t events)
{
    Io& e = *wrapper<Io>(event);
    e.loop->m_inner->io_enable(e.inner, events);
}

template <typename Wrapper, typename Event, typename Inner, typename List>
void PulseLoop::release(Event* event, void (*pa_mainloop_api::*innerFree)(Inner*), List all)
{
    // The inner event goes first, so it can't fire again; the destroy callback still gets a live
    // wrapper, which is deleted last.
    Wrapper* e = wrapper<Wrapper>(event);
    PulseLoop& loop = *e->loop;
    (loop.m_inner->*innerFree)(e->inner);
    if (e->destroy != nullptr) {
        e->destroy(&loop.m_api, event, e->userdata);
    }
    drop(loop.*all, e);
}

void PulseLoop::ioFree(pa_io_event* event)
{
    release<Io>(event, &pa_mainloop_api::io_free, &PulseLoop::m_ios);
}

void PulseLoop::ioSetDestroy(pa_io_event* event, pa_io_event_destroy_cb_t cb)
{
    wrapper<Io>(event)->destroy = cb;
}

pa_time_event* PulseLoop::timeNew(pa_mainloop_api* api, const timeval* when, pa_time_event_cb_t cb,
                                  void* userdata)
{
    auto& loop = *static_cast<PulseLoop*>(api->userdata);
    auto time = std::make_unique<Time>(Time{{&loop, nullptr, cb, userdata}});
    time->inner = loop.m_inner->time_new(
        loop.m_inner, when,
        [](pa_mainloop_api*, pa_time_event*, const timeval* at, void* w) {
            Time& e = *static_cast<Time*>(w);
            e.cb(&e.loop->m_api, opaque<pa_time_event>(&e), at, e.userdata);
        },
        time.get());
    loop.m_times.push_back(std::move(time));
    return opaque<pa_time_event>(loop.m_times.back().get());
}

void PulseLoop::timeRestart(pa_time_event* event, const timeval* when)
{
    Time& e = *wrapper<Time>(event);
    e.loop->m_inner->time_restart(e.inner, when);
}

void PulseLoop::timeFree(pa_time_event* event)
{
    release<Time>(event, &pa_mainloop_api::time_free, &PulseLoop::m_times);
}

void PulseLoop::timeSetDestroy(pa_time_event* event, pa_time_event_destroy_cb_t cb)
{
    wrapper<Time>(event)->destroy = cb;
}

pa_defer_event* PulseLoop::deferNew(pa_mainloop_api* api, pa_defer_event_cb_t cb, void* userdata)
{
    auto& loop = *static_cast<PulseLoop*>(api->userdata);
    // Starts enabled, so the next pass runs it without a call to deferEnable.
    loop.m_defers.push_back(std::make_unique<Defer>(Defer{&loop, cb, userdata}));
    loop.m_pending = true;
    return opaque<pa_defer_event>(loop.m_defers.back().get());
}

void PulseLoop::deferEnable(pa_defer_event* event, int enabled)
{
    Defer& d = *wrapper<Defer>(event);
    d.enabled = enabled != 0;
    // Disabling one event must not cancel the wake-up another has already asked for.
    d.loop->m_pending = d.loop->m_pending || d.enabled;
}

void PulseLoop::deferFree(pa_defer_event* event)
{
    Defer& d = *wrapper<Defer>(event);
    // Only marked here, since a pass may be standing on this event; flush skips it and deletes it
    // at the end. The destroy callback runs at once.
    d.dead = true;
    d.enabled = false;
    if (d.destroy != nullptr) {
        d.destroy(&d.loop->m_api, event, d.userdata);
    }
}

void PulseLoop::deferSetDestroy(pa_defer_event* event, pa_defer_event_destroy_cb_t cb)
{
    wrapper<Defer>(event)->destroy = cb;
}

void PulseLoop::quit(pa_mainloop_api* api, int status)
{
    auto& loop = *static_cast<PulseLoop*>(api->userdata);
    pa_mainloop_quit(loop.m_loop, status);
}

} // namespace metronome::sound
