/*
 * Runs the tempo table's beat channels on a fake clock that the tests advance by hand, so beep
 * times can be compared to the exact millisecond. The fixture's channel set gets a fake timer for
 * each row from the clock, and the recording beeper notes when each beep sounds. A test switches
 * channels, advances the clock, then checks beep times, tick counts or the running state. Later
 * advances add to earlier ones, so expected times count from the start of the test.
 */
#include "beat_channel.h"

#include "channel_set.h"
#include "fake_clock.h"
#include "timer_error.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <vector>

namespace metronome::core {
namespace {

using testing::Beep;
using testing::FakeClock;
using testing::FakeTimer;
using testing::Millis;
using testing::RecordingBeeper;

using enum metronome::core::RowIndex;

class BeatChannelTest : public ::testing::Test
{
protected:
    BeatChannel& channel(std::size_t row) { return *m_set->channel(row); }
    // Relies on the clock listing its timers in row order. Once the set is destroyed the list is
    // empty and at() throws.
    FakeTimer& timer(std::size_t row) { return *m_clock.timers().at(row); }
    // Beeps of all channels come in one list without their row, so two channels sounding together
    // give the same time twice.
    [[nodiscard]] std::vector<long> beepTimes() const
    {
        std::vector<long> times;
        for (const Beep& b : m_beeper.beeps()) {
            times.push_back(b.at.count());
        }
        return times;
    }

    // The order matters: the beeper and the set's timer factory use the clock, and the set uses
    // the beeper, so the set must be destroyed first.
    FakeClock m_clock;
    RecordingBeeper m_beeper{m_clock};
    std::unique_ptr<ChannelSet> m_set = std::make_unique<ChannelSet>(
        [this](const TempoRow& row) { return m_clock.makeTimer(row); }, m_beeper);
};

TEST_F(BeatChannelTest, SetHasOneStoppedChannelPerRowInTableOrder)
{
    ASSERT_EQ(m_clock.timers().size(), TempoTable::kSize);
    for (const TempoRow& row : TempoTable::rows()) {
        SCOPED_TRACE(row.tempo);
        // Addresses are compared: the channel must refer to the table's own row, not to an equal
        // copy.
        EXPECT_EQ(&channel(row.index).row(), &row);
        EXPECT_FALSE(channel(row.index).running());
        EXPECT_EQ(timer(row.index).period(), row.period);
    }
    // One past the last row, 6, gives null, so the fixture's channel() must not be called with it.
    EXPECT_EQ(m_set->channel(7), nullptr);
    m_clock.advance(Millis{10'000});
    EXPECT_EQ(m_beeper.count(), 0U);
}

TEST_F(BeatChannelTest, FirstBeepComesOnePeriodAfterStartAndThenEveryPeriod)
{
    channel(k100).start();
    EXPECT_TRUE(channel(k100).running());
    m_clock.advance(Millis{599});
    EXPECT_EQ(m_beeper.count(), 0U);
    // 599 + 1201 = 1800: a beep due exactly where an advance ends is included.
    m_clock.advance(Millis{1201});
    EXPECT_EQ(beepTimes(), (std::vector<long>{600, 1200, 1800}));
}

TEST_F(BeatChannelTest, StartThenStopWithinOnePeriodSoundsNothing)
{
    channel(k60).start();
    m_clock.advance(Millis{999});
    channel(k60).stop();
    EXPECT_FALSE(channel(k60).running());
    m_clock.advance(Millis{5000});
    EXPECT_EQ(m_beeper.count(), 0U);
}

TEST_F(BeatChannelTest, StartOnARunningChannelKeepsOneStreamAtItsPhase)
{
    channel(k60).start();
    m_clock.advance(Millis{400});
    channel(k60).start();
    m_clock.advance(Millis{700});
    channel(k60).start();
    m_clock.advance(Millis{1900});
    // The repeated starts come at 400 and 1100 ms. Had the first begun a new period, a beep would
    // have come at 1400.
    EXPECT_EQ(beepTimes(), (std::vector<long>{1000, 2000, 3000}));
}

TEST_F(BeatChannelTest, StopThenStartBeginsAFreshPeriod)
{
    channel(k120).start();
    m_clock.advance(Millis{700});
    channel(k120).stop();
    channel(k120).stop(); // a stopped channel stays stopped
    m_clock.advance(Millis{100});
    channel(k120).start();
    m_clock.advance(Millis{1000});
    // Stopped at 700 and started again at 800, the 500 ms period gives 1300 and 1800; the old
    // phase would have given 1000 and 1500.
    EXPECT_EQ(beepTimes(), (std::vector<long>{500, 1300, 1800}));
}

TEST_F(BeatChannelTest, SixtyAndEightyStartedTogetherCoincideEveryThreeSeconds)
{
    channel(k60).start();
    channel(k80).start();
    m_clock.advance(Millis{3000});
    EXPECT_EQ(beepTimes(), (std::vector<long>{750, 1000, 1500, 2000, 2250, 3000, 3000}));
    EXPECT_EQ(timer(k60).ticks(), 3U);
    EXPECT_EQ(timer(k80).ticks(), 4U);
}

TEST_F(BeatChannelTest, AllSevenRunTogetherEachAtItsOwnRate)
{
    for (std::size_t row = 0; row < ChannelSet::size(); ++row) {
        channel(row).start();
    }
    m_clock.advance(Millis{6000});
    // 6000 ms is a whole number of periods for every row, for example 6000 / 375 = 16 at tempo
    // 160. The counts add up to 87.
    constexpr std::array<std::size_t, 7> kBeatsIn6s{6, 8, 10, 12, 15, 16, 20};
    for (std::size_t row = 0; row < ChannelSet::size(); ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(timer(row).ticks(), kBeatsIn6s[row]);
    }
    EXPECT_EQ(m_beeper.count(), 87U);
}

TEST_F(BeatChannelTest, StoppingOneChannelLeavesTheOthersUntouched)
{
    // Stops of stopped rows, and of one running row, must not shift or silence anybody else.
    channel(k60).start();
    channel(k200).start();
    m_clock.advance(Millis{500});
    channel(k100).stop();
    channel(k160).stop();
    channel(k200).stop();
    EXPECT_TRUE(channel(k60).running());
    m_clock.advance(Millis{2500});
    EXPECT_EQ(timer(k60).ticks(), 3U);
    EXPECT_EQ(timer(k200).ticks(), 1U);
    // The 300 ms channel is stopped at 500, before its second beep at 600.
    EXPECT_EQ(beepTimes(), (std::vector<long>{300, 1000, 2000, 3000}));
}

TEST_F(BeatChannelTest, DestroyedChannelSetBeepsNoMore)
{
    for (std::size_t row = 0; row < ChannelSet::size(); ++row) {
        channel(row).start();
    }
    m_clock.advance(Millis{1000});
    const std::size_t before = m_beeper.count();
    m_set.reset();
    EXPECT_TRUE(m_clock.timers().empty());
    m_clock.advance(Millis{10'000});
    EXPECT_EQ(m_beeper.count(), before);
}

TEST_F(BeatChannelTest, RefusedSwitchReachesTheCallerAndLeavesTheStateAsItWas)
{
    timer(k150).refuseSwitching(true);
    EXPECT_THROW(channel(k150).start(), TimerError);
    EXPECT_FALSE(channel(k150).running());

    timer(k150).refuseSwitching(false);
    channel(k150).start();
    timer(k150).refuseSwitching(true);
    EXPECT_THROW(channel(k150).stop(), TimerError);
    EXPECT_TRUE(channel(k150).running());
    m_clock.advance(Millis{800});
    // The refused stop must leave the timer ticking too, not just the flag set: beeps at 400 and
    // 800.
    EXPECT_EQ(m_beeper.count(), 2U);
}

TEST(BeatChannel, RefusesATimerWhosePeriodIsNotItsRows)
{
    FakeClock clock;
    RecordingBeeper beeper(clock);
    const TempoRow& row = TempoTable::rows()[k160];
    // Tempo 160 has a period of 60000 / 160 = 375 ms, so 380 is a near miss that must still be
    // refused.
    EXPECT_THROW(BeatChannel(row, std::make_unique<FakeTimer>(clock, Millis{380}), beeper),
                 std::invalid_argument);
    EXPECT_THROW(BeatChannel(row, nullptr, beeper), std::invalid_argument);
}

} // namespace
} // namespace metronome::core
