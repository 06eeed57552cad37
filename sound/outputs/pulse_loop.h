#pragma once

// The PulseAudio output's main loop: libpulse's own pa_mainloop, run by a thread of its own under
// one lock as pa_threaded_mainloop runs it, with one difference: the work that calls made on
// another thread queue for the loop (a write to the server, a request) can be run there and then
// by that thread, under the lock (flush), instead of waking the loop's thread to do it. A beep
// written at its tick then costs the program no wake-up beyond the tick's own.
//
// The work flush runs is libpulse's own, and it may read the server's answers from the socket as
// well as send: the stream's callbacks then run on the thread that flushes, under the lock, just as
// they run on the loop's thread under it. Either way they run one at a time.

#include <pulse/mainloop.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace metronome::sound {

class PulseLoop
{
public:
    PulseLoop();
    ~PulseLoop();
    PulseLoop(const PulseLoop&) = delete;
    PulseLoop& operator=(const PulseLoop&) = delete;

    /// What libpulse is given to run its events on.
    [[nodiscard]] pa_mainloop_api* api() noexcept { return &m_api; }

    /// Keeper, the lock not held: starts the loop's thread.
    void start();
    /// Keeper, the lock not held: ends the loop's thread; the events stay until the loop is
    /// destroyed.
    void stop();

    /// Any: takes the lock, which is recursive (the loop's own callbacks run with it held).
    void lock() { m_mutex.lock(); }
    /// Any: releases the lock; if calls made under it on another thread than the loop's left work
    /// for the loop, wakes its thread.
    void unlock();
    /// Keeper, the lock held: waits, the lock released meanwhile, until signalled or
    /// @p deadline.
    void waitUntil(std::chrono::steady_clock::time_point deadline);
    /// Any: wakes a wait, from a callback on whichever thread runs it (the loop's, the window's as
    /// it flushes, the keeper's as it connects).
    void signal() { m_signalled.notify_all(); }

    /// Window, Output, the lock held: runs every enabled deferred event once (libpulse's sends
    /// and reads among them) on this thread; frees those freed meanwhile.
    void flush();

private:
    struct Io;
    struct Time;
    struct Defer;

    static pa_io_event* ioNew(pa_mainloop_api* api, int fd, pa_io_event_flags_t events,
                              pa_io_event_cb_t cb, void* userdata);
    static void ioEnable(pa_io_event* event, pa_io_event_flags_t events);
    static void ioFree(pa_io_event* event);
    static void ioSetDestroy(pa_io_event* event, pa_io_event_destroy_cb_t cb);
    static pa_time_event* timeNew(pa_mainloop_api* api, const timeval* when, pa_time_event_cb_t cb,
                                  void* userdata);
    static void timeRestart(pa_time_event* event, const timeval* when);
    static void timeFree(pa_time_event* event);
    static void timeSetDestroy(pa_time_event* event, pa_time_event_destroy_cb_t cb);
    static pa_defer_event* deferNew(pa_mainloop_api* api, pa_defer_event_cb_t cb, void* userdata);
    static void deferEnable(pa_defer_event* event, int enabled);
    static void deferFree(pa_defer_event* event);
    static void deferSetDestroy(pa_defer_event* event, pa_defer_event_destroy_cb_t cb);
    static void quit(pa_mainloop_api* api, int status);
    /// Frees a wrapped event and the inner one, saying so to its destroy callback; `all` is the
    /// loop's member that lists the wrappers of its kind.
    template <typename Wrapper, typename Event, typename Inner, typename List>
    static void release(Event* event, void (*pa_mainloop_api::*innerFree)(Inner*), List all);
    static int poll(pollfd* fds, unsigned long count, int timeoutMs, void* self);

    void run();
    [[nodiscard]] bool onLoopThread() const { return std::this_thread::get_id() == m_threadId; }

    pa_mainloop* m_loop;
    pa_mainloop_api* m_inner; // the loop's own events: the sockets and the timers
    pa_mainloop_api m_api{};  // what libpulse sees: those wrapped, and deferred events of ours
    std::recursive_mutex m_mutex;
    std::condition_variable_any m_signalled;
    // Every event libpulse holds, each wrapping one of the inner loop's but the deferred ones;
    // under the lock.
    std::vector<std::unique_ptr<Io>> m_ios;
    std::vector<std::unique_ptr<Time>> m_times;
    std::vector<std::unique_ptr<Defer>> m_defers;
    bool m_pending = false; // under the lock: an event was enabled that the loop must run
    bool m_quit = false;    // under the lock
    std::thread m_thread;
    std::thread::id m_threadId;
};

} // namespace metronome::sound
