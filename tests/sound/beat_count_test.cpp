// The beats counted in the stream's frames, on simulated time: a device whose crystal runs 100 ppm
// fast or slow of the monotonic clock, played for an hour; a window's thread that handles its
// ticks up to 100 ms late, at random; and a device whose timing is told late and unevenly, as on
// a busy machine, so that the clock finds steps in it that are none; and a sink that plays cycles
// without the stream, and counts them. The beeper's ticks are
// delivered as the rows' timers deliver them (the lead ahead of each beat, the next beat asked of
// the beeper), and the test looks at the stream's own frames: where each beep starts in them.

#include "audio_beeper.h"

#include "audio_output.h"
#include "beeper.h"
#include "beeper_hooks.h"
#include "tempo_table.h"
#include "thread_role.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace metronome::sound {
namespace {

using namespace std::chrono_literals;
using Clock = AudioBeeper::Clock;

constexpr std::int64_t kStartNs = 1'000'000'000;
constexpr auto kStep = 10ms;

/// The device: its crystal, how far ahead it plays, and what it has been given.
struct Device
{
    double rate = 48000.0; // the rate the stream is opened at
    double ppm = 0.0;      // how fast its crystal runs of the monotonic clock
    std::chrono::nanoseconds latency = 20ms;
    bool writes = false;
    bool jittery = false;     // its timing told late, as a busy machine's: by up to 4 ms, one in
                              // ten by 25 ms
    std::int64_t noiseNs = 0; // its timing told off by up to this much either way
    std::mt19937 jitter{4242};
    std::int64_t nowNs = kStartNs;
    std::int64_t startedNs = 0;
    bool running = false;
    bool stalled = false; // running, but neither asking for buffers nor answering
    int starts = 0;
    PullSource* source = nullptr;
    PlaybackListener* listener = nullptr;
    std::int64_t rendered = 0;         // frames a pulling device has been given
    std::int64_t skipped = 0;          // the sink's frames it played without the stream
    std::int64_t lostSince = 0;        // of those, the ones not yet told with a buffer
    bool countsLost = false;           // whether it tells how many it played without it
    std::int64_t movedNs = 0;          // how much later than at first its frames are heard now
    bool moving = false;               // moved since the last buffer, not yet told
    int soundingAtMoves = 0;           // buffers told of a move that begin inside a beep
    bool silent = true;                // the last frame given was silence
    std::vector<std::int64_t> onsets;  // the stream's frames at which a beep starts
    std::vector<std::int64_t> heardNs; // and when each is heard
    int lateWrites = 0;                // a writer's frames written after the device took them

    [[nodiscard]] double deviceRate() const { return rate * (1.0 + ppm * 1e-6); }
    /// The stream's frame the device plays at @p ns.
    [[nodiscard]] double frameAt(std::int64_t ns) const
    {
        return double(ns - startedNs) * deviceRate() / 1e9;
    }
    /// When it plays frame @p frame.
    [[nodiscard]] std::int64_t timeOf(double frame) const
    {
        return startedNs + std::llround(frame * 1e9 / deviceRate());
    }
    /// When it says it plays frame @p frame.
    std::int64_t toldTimeOf(double frame)
    {
        if (noiseNs != 0) {
            return timeOf(frame) +
                   std::uniform_int_distribution<std::int64_t>(-noiseNs, noiseNs)(jitter);
        }
        if (!jittery) {
            return timeOf(frame);
        }
        const auto late = std::uniform_int_distribution<std::int64_t>(0, 4'000'000)(jitter) +
                          (std::uniform_int_distribution<int>(0, 9)(jitter) == 0 ? 25'000'000 : 0);
        return timeOf(frame) + late;
    }

    /// Each step: a pulling device asks for what it will play by the latency from now, a buffer
    /// of 10 ms of its frames at a time; a writing one says where it plays.
    void play()
    {
        if (!running || stalled) {
            return;
        }
        const ThreadRoleScope output(kAudio | kOutput);
        if (writes) {
            const auto frame = std::int64_t(std::floor(frameAt(nowNs)));
            listener->onReading({frame, toldTimeOf(double(frame)), true,
                                 std::chrono::nanoseconds(latency).count()});
            return;
        }
        const auto buffer = std::size_t(rate / 100.0);
        std::vector<float> out(buffer);
        // Frames in the sink's count: those the stream gave and those played without it.
        while (double(rendered + skipped) < frameAt(nowNs + latency.count())) {
            BufferTiming timing{toldTimeOf(double(rendered + skipped)) + movedNs,
                                lostSince == 0 && !moving};
            if (lostSince != 0 && countsLost) {
                timing.lostFrames = lostSince;
            }
            lostSince = 0;
            source->render(out.data(), out.size(), timing);
            if (moving && !silent && out[0] != 0.0F) {
                ++soundingAtMoves;
            }
            moving = false;
            for (std::size_t i = 0; i < out.size(); ++i) {
                if (out[i] != 0.0F && silent) {
                    onsets.push_back(rendered + skipped + std::int64_t(i));
                    heardNs.push_back(timeOf(double(onsets.back())) + movedNs);
                }
                silent = out[i] == 0.0F;
            }
            rendered += std::int64_t(out.size());
        }
    }

    /// The sink plays @p frames frames without the stream (a graph cycle that went by without it).
    void skip(std::int64_t frames)
    {
        skipped += frames;
        lostSince += frames;
    }
    /// The stream moves to another sink, whose cycles hear its frames @p byNs later (earlier
    /// where less than 0); its frames count on, and the output says it lost its place.
    void move(std::int64_t byNs)
    {
        movedNs += byNs;
        moving = true;
    }

    void write(std::int64_t frame, const float* samples, std::size_t count)
    {
        if (double(frame) < frameAt(nowNs + latency.count())) {
            ++lateWrites;
        }
        if (count > 0 && samples[0] != 0.0F) {
            onsets.push_back(frame); // each beep is written from its first frame on
            heardNs.push_back(timeOf(double(frame)));
        }
    }
};

template <typename Kind> class DeviceOutput : public Kind
{
public:
    explicit DeviceOutput(Device& device) : m_device(device) {}
    [[nodiscard]] double rate() const override { return m_device.rate; }
    bool start() override
    {
        m_device.running = true;
        ++m_device.starts;
        m_device.startedNs = m_device.nowNs;
        m_device.rendered = 0;
        m_device.skipped = 0;
        return true;
    }
    void pause() override { m_device.running = false; }
    [[nodiscard]] bool lost() const override { return false; }
    void close() override { m_device.running = false; }

protected:
    Device& m_device;
};

class PullingDevice final : public DeviceOutput<PullingOutput>
{
public:
    using DeviceOutput::DeviceOutput;
    bool open(PullSource& source, StreamLossListener& /*loss*/, std::string& /*why*/) override
    {
        m_device.source = &source;
        return true;
    }
};

class WritingDevice final : public DeviceOutput<WritingOutput>
{
public:
    using DeviceOutput::DeviceOutput;
    bool open(PlaybackListener& listener, StreamLossListener& /*loss*/,
              std::string& /*why*/) override
    {
        m_device.listener = &listener;
        return true;
    }
    void write(std::int64_t frame, const float* samples, std::size_t count) override
    {
        m_device.write(frame, samples, count);
    }
};

class CountingBell final : public core::Beeper
{
public:
    void beep() override { ++beeps; }
    int beeps = 0;
};

/// How far, in frames, the furthest of @p onsets lies from where its number counts it: the first
/// onset and a whole number of @p period frames after it.
double furthestFromCount(const std::vector<std::int64_t>& onsets, double period)
{
    double worst = 0.0;
    for (std::size_t k = 0; k < onsets.size(); ++k) {
        const double counted = double(onsets[0]) + double(k) * period;
        worst = std::max(worst, std::abs(double(onsets[k]) - counted));
    }
    return worst;
}

/// One row played on @p device for @p span from its click, its ticks handled up to
/// @p mostLate late at random (a window's thread held by other work).
void play(Device& device, const core::TempoRow& row, std::chrono::nanoseconds span,
          std::chrono::nanoseconds mostLate, int& bell,
          const std::function<void(Device&)>& eachStep = nullptr)
{
    CountingBell fallback;
    AudioBeeper beeper({[&]() -> std::unique_ptr<AudioOutput> {
                           if (device.writes) {
                               return std::make_unique<WritingDevice>(device);
                           }
                           return std::make_unique<PullingDevice>(device);
                       }},
                       fallback, {KeeperThread::Caller, [&] { return device.nowNs; }});
    std::int64_t keeperDue = 0;
    const auto stepKeeper = [&] {
        const auto wait = BeeperHooks::stepKeeper(beeper);
        keeperDue = wait ? device.nowNs + wait->count() : INT64_MAX;
    };
    stepKeeper(); // opens the output
    const auto now = [&] { return Clock::time_point(std::chrono::nanoseconds(device.nowNs)); };

    std::mt19937 random(unsigned(row.index) * 7919U + (device.writes ? 1U : 0U));
    std::uniform_int_distribution<std::int64_t> lateNs(0, mostLate.count());
    beeper.rowStarted(); // the click
    stepKeeper();
    Clock::time_point beat = now() + row.period;
    Clock::time_point tickAt = beat - beeper.tickLead() + std::chrono::nanoseconds(lateNs(random));
    const std::int64_t end = device.nowNs + span.count();
    while (device.nowNs < end) {
        device.nowNs += std::chrono::nanoseconds(kStep).count();
        while (tickAt <= now()) {
            // As the row's timer does: the next beat first, then the tick's beep.
            const auto counted = beeper.beatAfter(row.index, row.period, beat, now());
            const auto next = counted ? *counted : beat + row.period;
            beeper.beepAt(beat, row.index, row.period);
            beat = next;
            tickAt = beat - beeper.tickLead() + std::chrono::nanoseconds(lateNs(random));
        }
        if (device.nowNs >= keeperDue) {
            stepKeeper();
        }
        if (eachStep) {
            eachStep(device);
        }
        device.play();
    }
    bell = fallback.beeps;
}

struct Case
{
    bool writes;
    double rate;
    double ppm;
    bool jittery;
    std::chrono::nanoseconds span;
    std::chrono::nanoseconds mostLate;
};

std::string caseName(const ::testing::TestParamInfo<Case>& info)
{
    const Case& c = info.param;
    std::string name = c.writes ? "Writer" : "Pulling";
    name += c.rate == 48000.0 ? "48k" : "44k1";
    name += c.ppm > 0.0 ? "Fast" : c.ppm < 0.0 ? "Slow" : "";
    name += c.mostLate > 0ns ? "HeldUpTo100ms" : "";
    name += c.jittery ? "Jittery" : "";
    return name;
}

class BeatCount : public ::testing::TestWithParam<Case>
{};

// Every row, on its own, for the span: each beep starts on the frame its count gives, the first
// on the frame the device plays one period after the click (as the stream's first answers map
// it), each next exactly a period of frames later (where a period is not a whole number of
// frames, its fraction carried: no beep more than half a frame off), however far the device's
// crystal runs from the monotonic clock, however late, up to 100 ms, the ticks are handled, and
// however unevenly the device tells its timing.
// No beep is late, and none falls back to the bell.
TEST_P(BeatCount, EveryBeatOnItsFrameByCount)
{
    const Case& c = GetParam();
    for (const core::TempoRow& row : core::TempoTable::rows()) {
        SCOPED_TRACE(row.tempo);
        Device device;
        device.writes = c.writes;
        device.rate = c.rate;
        device.ppm = c.ppm;
        device.jittery = c.jittery;
        int bell = 0;
        const std::int64_t clickNs = device.nowNs;
        play(device, row, c.span, c.mostLate, bell);

        const double period = double(std::chrono::nanoseconds(row.period).count()) * c.rate / 1e9;
        // Heard by the end, or nearly: a slow device has played that much less.
        const auto beats = std::int64_t(double(c.span.count()) * (1.0 + c.ppm * 1e-6) /
                                        double(std::chrono::nanoseconds(row.period).count())) -
                           2;
        ASSERT_GE(std::int64_t(device.onsets.size()), beats);
        const double first = device.frameAt(clickNs + std::chrono::nanoseconds(row.period).count());
        // Where the device tells its timing late, the first beat is as far off as the line the
        // clock draws through it: somewhere within the lateness.
        const double mapping = c.jittery ? 0.029 * c.rate : 1.0;
        EXPECT_LE(std::abs(double(device.onsets[0]) - first), mapping) << "the first beat";
        const double worst = furthestFromCount(device.onsets, period);
        EXPECT_LE(worst, 0.5);
        EXPECT_EQ(device.lateWrites, 0);
        EXPECT_EQ(bell, 0);
    }
}

// A stream that stalls is given up on and opened anew: the row's count is carried onto the new
// stream through the monotonic time of its next beat, so that it keeps its place: every beep heard,
// before and after, lies on the row's one grid from its click, each beat heard once at most, and
// those the stalled stream could not have played (after it had shown no life for a while) go to
// the bell.
class NewStream : public ::testing::TestWithParam<Case>
{};

TEST_P(NewStream, ARowKeepsItsPlaceAcrossANewStream)
{
    const Case& c = GetParam();
    const core::TempoRow& row = core::TempoTable::rows()[core::k120];
    Device device;
    device.writes = c.writes;
    device.rate = c.rate;
    const std::int64_t clickNs = device.nowNs;
    int bell = 0;
    play(device, row, 60s, 0ns, bell, [&](Device& d) {
        d.stalled = d.nowNs >= clickNs + 20'000'000'000 && d.nowNs < clickNs + 23'000'000'000;
    });

    ASSERT_EQ(device.starts, 2) << "the stalled stream opened anew";
    const auto periodNs = double(std::chrono::nanoseconds(row.period).count());
    const double frameNs = 1e9 / c.rate;
    std::vector<std::int64_t> beats;
    for (const std::int64_t heard : device.heardNs) {
        const double k = (double(heard - clickNs) - periodNs) / periodNs;
        EXPECT_LE(std::abs(k - std::round(k)) * periodNs, frameNs) << "a beep off its grid";
        beats.push_back(std::llround(k));
    }
    for (std::size_t i = 1; i < beats.size(); ++i) {
        EXPECT_GT(beats[i], beats[i - 1]) << "a beat heard twice";
    }
    EXPECT_GT(bell, 0);
    // None lost: each beat heard on the stream or sounded on the bell (those on their way to the
    // stalled stream as it stalled, before it had shown no life long enough, aside: two at most).
    const auto all = std::int64_t(60s / row.period) - 1;
    EXPECT_GE(std::int64_t(beats.size()) + bell, all - 3);
    EXPECT_LE(std::int64_t(beats.size()) + bell, all + 1);
}

// The sink plays a graph cycle or two now and then without the stream (a machine too busy to run
// it in time), and the output counts them: the stream's count takes them in, so that every beep
// heard, those placed before each and after, lies on the row's one grid in the sink's frames from
// the first; none is carried (which would place the row anew from a reading told 0.1 ms off),
// none goes to the bell.
TEST(LostCycles, EveryBeatStaysOnTheSinksFrames)
{
    for (const core::TempoRow& row : core::TempoTable::rows()) {
        SCOPED_TRACE(row.tempo);
        Device device;
        device.countsLost = true;
        device.noiseNs = 100'000;
        int bell = 0;
        std::int64_t nextSkipNs = device.nowNs + 1'130'000'000;
        int skips = 0;
        play(device, row, 60s, 0ns, bell, [&](Device& d) {
            if (d.nowNs >= nextSkipNs) {
                d.skip(skips % 3 == 2 ? 64 : 32);
                ++skips;
                nextSkipNs += 1'130'000'000;
            }
        });
        ASSERT_GT(skips, 40);
        const double period = double(std::chrono::nanoseconds(row.period).count()) * 48000.0 / 1e9;
        ASSERT_GE(device.onsets.size(), std::size_t(60s / row.period) - 2);
        const double worst = furthestFromCount(device.onsets, period);
        EXPECT_LE(worst, 0.5);
        EXPECT_EQ(bell, 0);
    }
}

// The stream moves to another sink and back, whose cycles hear its frames 13.3 ms later, and then
// 13.3 ms earlier again, while its frames count on: the beats already placed on the old frames
// (the ticks come well ahead of them) go by their time onto the new, and the row is carried, so
// that every beep heard lies on the row's one grid in time from its click, before each move and
// after, each beat once, none to the bell. So too where the output, its ticks counted anew on the
// new sink, says it went 48 frames without the stream there: the reading says otherwise. Each move
// comes 20 ms into a beep, which ends there: its rest would sound elsewhere in time.
TEST(Moves, EveryBeatKeepsItsTimeAcrossAMove)
{
    for (const bool claimsLost : {false, true}) {
        for (const core::TempoRow& row : core::TempoTable::rows()) {
            SCOPED_TRACE(row.tempo);
            SCOPED_TRACE(claimsLost ? "the move said to be 48 frames lost" : "a move");
            Device device;
            device.countsLost = claimsLost;
            const std::int64_t clickNs = device.nowNs;
            int bell = 0;
            int moves = 0;
            const auto periodNs = std::chrono::nanoseconds(row.period).count();
            // 20 ms into a beat heard at about 20 s and at about 40 s
            const std::int64_t at[] = {
                clickNs + (20'000'000'000 / periodNs) * periodNs + 20'000'000,
                clickNs + (40'000'000'000 / periodNs) * periodNs + 20'000'000};
            play(device, row, 60s, 0ns, bell, [&](Device& d) {
                if (moves < 2 && d.nowNs >= at[moves]) {
                    d.move(moves == 0 ? 13'300'000 : -13'300'000);
                    d.lostSince = claimsLost ? 48 : 0;
                    ++moves;
                }
            });
            ASSERT_EQ(moves, 2);
            EXPECT_EQ(device.soundingAtMoves, 0) << "a beep went on across a move";
            const auto period = double(periodNs);
            std::vector<std::int64_t> beats;
            double worst = 0.0;
            for (const std::int64_t heard : device.heardNs) {
                const double k = (double(heard - clickNs) - period) / period;
                worst = std::max(worst, std::abs(k - std::round(k)) * period);
                beats.push_back(std::llround(k));
            }
            EXPECT_LE(worst, 1e9 / 48000.0) << "ns off the row's grid";
            for (std::size_t i = 1; i < beats.size(); ++i) {
                EXPECT_EQ(beats[i], beats[i - 1] + 1) << "a beat lost or heard twice";
            }
            EXPECT_GE(beats.size(), std::size_t(60s / row.period) - 2);
            EXPECT_EQ(bell, 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Devices, BeatCount,
                         ::testing::Values(Case{false, 48000.0, 100.0, false, 1h, 0ns},
                                           Case{false, 48000.0, -100.0, false, 1h, 0ns},
                                           Case{true, 48000.0, 100.0, false, 1h, 0ns},
                                           Case{true, 48000.0, -100.0, false, 1h, 0ns},
                                           Case{false, 44100.0, 0.0, false, 10min, 0ns},
                                           Case{true, 44100.0, 0.0, false, 10min, 0ns},
                                           Case{false, 48000.0, 0.0, false, 10min, 100ms},
                                           Case{true, 48000.0, 0.0, false, 10min, 100ms},
                                           Case{false, 48000.0, 0.0, true, 10min, 0ns},
                                           Case{true, 48000.0, 0.0, true, 10min, 0ns}),
                         caseName);

INSTANTIATE_TEST_SUITE_P(Devices, NewStream,
                         ::testing::Values(Case{false, 48000.0, 0.0, false, 1min, 0ns},
                                           Case{true, 48000.0, 0.0, false, 1min, 0ns},
                                           Case{false, 44100.0, 0.0, false, 1min, 0ns},
                                           Case{true, 44100.0, 0.0, false, 1min, 0ns}),
                         caseName);

} // namespace
} // namespace metronome::sound
