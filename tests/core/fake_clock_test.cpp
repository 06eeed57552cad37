/*
 * Checks that the ticks of two timers interleave by due time and that each handler reads the clock
 * at its own tick's moment.
 */
#include "fake_clock.h"

#include <gtest/gtest.h>

#include <vector>

namespace metronome::testing {
namespace {

TEST(FakeClock, DeliversTicksOneAtATimeInDueOrderFirstOnePeriodAfterSwitchOn)
{
    FakeClock clock;
    FakeTimer slow(clock, Millis{300});
    FakeTimer fast(clock, Millis{200});
    std::vector<std::pair<char, long>> seen;
    slow.setTickHandler([&] { seen.emplace_back('s', clock.now().count()); });
    fast.setTickHandler([&] { seen.emplace_back('f', clock.now().count()); });

    clock.advance(Millis{100});
    slow.switchOn(); // due 400, 700
    fast.switchOn(); // due 300, 500, 700
    clock.advance(Millis{600});

    // Both are due at 700, exactly where the advance ends, so that end is inclusive; slow was made
    // first and goes first.
    const std::vector<std::pair<char, long>> want{
        {'f', 300}, {'s', 400}, {'f', 500}, {'s', 700}, {'f', 700}};
    EXPECT_EQ(seen, want);
    EXPECT_EQ(clock.now(), Millis{700});
}

} // namespace
} // namespace metronome::testing
