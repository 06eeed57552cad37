// What a pulling graph's ticks say of a stream's buffers: a simulated graph runs its cycles, the
// stream's buffers sized as the graph asks for them (resampled where it runs at another rate),
// and one thing happens at one cycle. Every buffer but that one's must follow the last, so that
// the rows keep their frames; that one must say whether its frames follow, and how many of the
// sink's frames went by without the stream.

#include "graph_ticks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace metronome::sound {
namespace {

constexpr double kStreamRate = 48000.0;

enum class Event
{
    MissedCycles,  // the graph runs `count` cycles without the stream
    FailedReading, // the graph gives no reading for `count` buffers, then reads again
    QuantumChange, // another stream asks for `count` frames a cycle from here on
    Move,          // the stream is linked to another driver; its ticks go on as before
    MoveAndJump,   // ... and they jump by `count` cycles
    Restart,       // paused for `count` cycles, then started again on another driver
    TicksBack,     // the driver counts its ticks anew from `count` cycles before
};

struct Case
{
    const char* what;
    std::uint32_t graphRate;
    std::uint32_t quantum; // the graph's cycle, in its ticks
    Event event;
    std::uint32_t count;
    bool continuous;         // what the buffer after the event says ...
    std::int64_t lostFrames; // ... and what it counts lost
};

TEST(GraphTicks, OnlyWhatMovesTheSinksFramesBreaksTheCount)
{
    const Case cases[] = {
        {"a missed cycle at the stream's rate is counted", 48000, 1024, Event::MissedCycles, 1,
         false, 1024},
        {"two missed cycles of 32 frames", 48000, 32, Event::MissedCycles, 2, false, 64},
        {"a missed cycle of a resampling graph is not counted", 44100, 1024, Event::MissedCycles, 1,
         false, -1},
        {"a failed reading loses nothing", 48000, 1024, Event::FailedReading, 1, true, -1},
        {"three failed readings of a resampling graph", 44100, 256, Event::FailedReading, 3, true,
         -1},
        {"a smaller quantum", 48000, 1024, Event::QuantumChange, 256, true, -1},
        {"a larger quantum, resampled", 44100, 256, Event::QuantumChange, 2048, true, -1},
        {"a move that keeps counting ticks", 48000, 1024, Event::Move, 0, false, -1},
        {"a move whose ticks jump is no lost cycle", 48000, 1024, Event::MoveAndJump, 3, false, -1},
        {"a start after a pause on another driver", 48000, 1024, Event::Restart, 200, true, -1},
        {"a driver that counts anew", 48000, 1024, Event::TicksBack, 50, false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GraphTicks ticks(kStreamRate);
        std::uint64_t now = 1'000'000; // the driver's ticks
        std::uint64_t driver = 7;
        std::uint32_t quantum = c.quantum;
        double owed = 0.0; // the stream's frames the resampler has yet to ask for
        // One cycle: the stream is asked for the frames of one quantum at its own rate, the
        // resampler carrying the fraction, and is read with the driver's ticks (or not at all).
        const auto cycle = [&](bool fresh, bool read) {
            owed += double(quantum) * kStreamRate / double(c.graphRate);
            const auto frames = std::uint64_t(std::floor(owed));
            owed -= double(frames);
            GraphClockReading reading;
            if (read) {
                reading = {now, 1, c.graphRate, driver};
            }
            BufferTiming timing;
            ticks.follow(reading, frames, fresh, timing);
            now += quantum;
            return timing;
        };
        cycle(true, true);
        for (int i = 0; i < 500; ++i) {
            ASSERT_TRUE(cycle(false, true).continuous) << "cycle " << i;
        }
        bool fresh = false;
        switch (c.event) {
        case Event::MissedCycles:
            now += std::uint64_t(c.count) * quantum;
            break;
        case Event::FailedReading:
            for (std::uint32_t i = 0; i < c.count; ++i) {
                EXPECT_TRUE(cycle(false, false).continuous);
            }
            break;
        case Event::QuantumChange:
            quantum = c.count;
            break;
        case Event::Move:
            driver = 9;
            break;
        case Event::MoveAndJump:
            driver = 9;
            now += std::uint64_t(c.count) * quantum;
            break;
        case Event::Restart:
            driver = 9;
            now += std::uint64_t(c.count) * quantum;
            fresh = true;
            break;
        case Event::TicksBack:
            now -= std::uint64_t(c.count) * quantum;
            break;
        }
        const BufferTiming after = cycle(fresh, true);
        EXPECT_EQ(after.continuous, c.continuous);
        EXPECT_EQ(after.lostFrames, c.lostFrames);
        for (int i = 0; i < 500; ++i) {
            ASSERT_TRUE(cycle(false, true).continuous) << "cycle " << i << " after";
        }
    }
}

} // namespace
} // namespace metronome::sound
