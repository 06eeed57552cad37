#pragma once

// A bounded lock-free queue for one producer thread and one consumer thread, of trivially copyable
// items. Neither side ever blocks or allocates after construction, so the audio callback can use
// it. Each role belongs to one thread at a time; handing a role to another thread needs outside
// synchronisation. In the pulled path the producer is the Window, the consumer the Audio thread.

#include <array>
#include <atomic>
#include <cstddef>
#include <new>
#include <optional>
#include <type_traits>

namespace metronome::sound {

template <typename T, std::size_t Capacity> class SpscQueue
{
    static_assert(std::is_trivially_copyable_v<T>, "items cross threads by plain copy");
    static_assert(Capacity >= 2 && (Capacity & (Capacity - 1)) == 0, "a power of two");

public:
    /// Producer (Window): false, and nothing is stored, when the queue is full.
    bool tryPush(const T& item) noexcept
    {
        const std::size_t head = m_head.load(std::memory_order_relaxed);
        if (head - m_cachedTail == Capacity) {
            m_cachedTail = m_tail.load(std::memory_order_acquire);
            if (head - m_cachedTail == Capacity) {
                return false;
            }
        }
        m_items[head & kMask] = item;
        m_head.store(head + 1, std::memory_order_release);
        return true;
    }

    /// Consumer (Audio): the oldest item, or nothing when the queue is empty.
    std::optional<T> tryPop() noexcept
    {
        const std::size_t tail = m_tail.load(std::memory_order_relaxed);
        if (tail == m_cachedHead) {
            m_cachedHead = m_head.load(std::memory_order_acquire);
            if (tail == m_cachedHead) {
                return std::nullopt;
            }
        }
        const T item = m_items[tail & kMask];
        m_tail.store(tail + 1, std::memory_order_release);
        return item;
    }

private:
    static constexpr std::size_t kMask = Capacity - 1;
    static constexpr std::size_t kLine = 64; // keeps the two sides' indices off each other's line

    alignas(kLine) std::atomic<std::size_t> m_head{0}; // written by the producer
    std::size_t m_cachedTail = 0;                      // producer's copy of m_tail
    alignas(kLine) std::atomic<std::size_t> m_tail{0}; // written by the consumer
    std::size_t m_cachedHead = 0;                      // consumer's copy of m_head
    alignas(kLine) std::array<T, Capacity> m_items{};
};

} // namespace metronome::sound
