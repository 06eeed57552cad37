#include "realtime.h"

#include <windows.h>

#include <avrt.h>

namespace metronome::sound {

namespace {

HANDLE joinProAudioTask()
{
    DWORD taskIndex = 0;
    HANDLE task = AvSetMmThreadCharacteristicsW(L"Pro Audio", &taskIndex);
    if (task == nullptr) {
        SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
    }
    return task;
}

} // namespace

// The scheduler's task has one priority of its own: the one asked for is not needed.
bool makeThisThreadRealtime(int /*priority*/)
{
    return joinProAudioTask() != nullptr;
}

RealtimeScope::RealtimeScope(int /*priority*/) : m_task(joinProAudioTask()) {}

RealtimeScope::~RealtimeScope()
{
    if (m_task != nullptr) {
        AvRevertMmThreadCharacteristics(m_task);
    }
}

} // namespace metronome::sound
