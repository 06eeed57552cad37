// Preloaded into the program by exit_test.sh: makes Qt's D-Bus thread slow to end, and says on
// standard error when a thread-local key is deleted while that thread has not yet released its
// thread-local data (each key's destructor run). Qt's own teardown deletes such a key at exit, and
// a thread still ending then leaves its data behind.
//
// Every thread the program makes starts through this library's pthread_create, which gives it a
// key of its own: the key was made before any other, so its destructor runs first in each round of
// a thread's end. In the first round it sleeps (the D-Bus thread only) and asks for a second
// round; in the second, every other key's destructor has run, and the thread counts as done.

#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

constexpr const char* kDbusThread = "QDBusConnection"; // Qt names its threads by class, cut to 15

pthread_key_t g_key;
std::atomic<int> g_ending{0}; // D-Bus threads seen ending and not yet done

void say(const char* line)
{
    [[maybe_unused]] const ssize_t written = ::write(2, line, std::strlen(line));
}

enum Round : std::uintptr_t
{
    Started = 1,
    SecondRound = 2
};

void onThreadEnd(void* value)
{
    const auto round = reinterpret_cast<std::uintptr_t>(value);
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    if (std::strcmp(name, kDbusThread) != 0) {
        return;
    }
    if (round == Started) {
        g_ending.fetch_add(1);
        say("exit-probe: the D-Bus thread is ending, slowly\n");
        const timespec pause{0, 200'000'000};
        ::nanosleep(&pause, nullptr);
        pthread_setspecific(g_key, reinterpret_cast<void*>(SecondRound));
    } else {
        g_ending.fetch_sub(1);
        say("exit-probe: the D-Bus thread has released its data\n");
    }
}

[[gnu::constructor]] void makeKey()
{
    pthread_key_create(&g_key, &onThreadEnd);
}

struct Start
{
    void* (*routine)(void*);
    void* argument;
};

void* startThread(void* start)
{
    const Start s = *static_cast<Start*>(start);
    std::free(start);
    pthread_setspecific(g_key, reinterpret_cast<void*>(Started));
    return s.routine(s.argument);
}

template <typename Function> Function next(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*routine)(void*), void* argument)
{
    static const auto real =
        next<int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)>("pthread_create");
    auto* start = static_cast<Start*>(std::malloc(sizeof(Start)));
    *start = Start{routine, argument};
    return real(thread, attributes, &startThread, start);
}

extern "C" int pthread_key_delete(pthread_key_t key)
{
    static const auto real = next<int (*)(pthread_key_t)>("pthread_key_delete");
    if (g_ending.load() > 0) {
        say("exit-probe: a thread-local key was deleted while the D-Bus thread was still ending\n");
    }
    return real(key);
}
