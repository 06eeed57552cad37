// The beeper on its own, against a scripted output on simulated time: the output says when each
// buffer it asks for will be heard, and every sample it is given is laid on one timeline of heard
// frames, so a beep's onset can be checked to the frame. The keeper is driven by the test. The
// same output also comes as one that takes beeps written over its frames, saying now and then
// where playback is: each test that holds for both runs on both.

#include "audio_beeper.h"

#include "audio_output.h"
#include "beep_sound.h"
#include "beeper.h"
#include "beeper_hooks.h"
#include "thread_role.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace metronome::sound {
namespace {

using namespace std::chrono_literals;
using Clock = AudioBeeper::Clock;

constexpr double kRate = 48000.0;
constexpr std::size_t kBufferFrames = 480; // 10 ms
constexpr auto kBuffer = 10ms;
constexpr std::int64_t kStartNs = 1'000'000'000;

std::int64_t framesIn(std::chrono::nanoseconds d)
{
    return std::llround(double(d.count()) * kRate / 1e9);
}

/// What the scripted output is and does, shared by every output the beeper makes of it.
struct Script
{
    std::int64_t nowNs = kStartNs;           // the simulated monotonic clock
    std::chrono::nanoseconds latency = 20ms; // from a buffer's render to its first frame heard
    bool writes = false; // takes beeps written over its frames instead of pulling buffers
    bool opens = true;
    int startsToFail = 0;       // starts that fail from now on (-1: every one)
    bool lostAsItOpens = false; // says it is lost as it fails to open, as PulseAudio's output may
    bool lostAsItStarts = false;
    bool rendersAsItStarts = false;         // a pulling output that renders a buffer in its start
    std::chrono::nanoseconds losesAfter{0}; // each stream is lost this long after its start
    bool lost = false;
    int tried = 0;      // opens tried
    int lateWrites = 0; // writes that came after their first frame had to be in the sink
    int opened = 0;
    int started = 0;
    std::vector<std::int64_t> startedAtNs; // every start that succeeded
    std::vector<std::int64_t> lostAtNs;    // every loss of losesAfter
    int paused = 0;
    int closed = 0;
    bool running = false;
    PullSource* source = nullptr;         // a pulling output's, while open
    StreamLossListener* loss = nullptr;   // told of a loss, while open
    PlaybackListener* listener = nullptr; // a writing output's, while open
    // Heard frames since kStartNs, by frame: what the listener hears (coinciding samples sum).
    std::map<std::int64_t, float> heard;
    std::int64_t renderedUpTo = 0; // the heard frame after the last one rendered

    [[nodiscard]] Clock::time_point now() const
    {
        return Clock::time_point(std::chrono::nanoseconds(nowNs));
    }

    /// One buffer, as the output's audio thread would ask for it now.
    void renderBuffer()
    {
        const ThreadRoleScope audio(kAudio); // the test's thread plays the output's
        std::vector<float> out(kBufferFrames);
        const std::int64_t heardAt = nowNs + latency.count();
        source->render(out.data(), out.size(), {heardAt, true});
        const std::int64_t first = framesIn(std::chrono::nanoseconds(heardAt - kStartNs));
        renderedUpTo = first + std::int64_t(out.size());
        for (std::size_t i = 0; i < out.size(); ++i) {
            if (out[i] != 0.0F) {
                heard[first + std::int64_t(i)] += out[i];
            }
        }
    }

    /// A writer's answer: where playback is now. Its frames are the heard ones.
    void answer()
    {
        const ThreadRoleScope output(kOutput); // the test's thread plays the output's
        const std::int64_t frame = framesIn(std::chrono::nanoseconds(nowNs - kStartNs));
        renderedUpTo = frame;
        listener->onReading({frame, nowNs, true, std::chrono::nanoseconds(latency).count()});
    }

    /// What a writer is given: it replaces what was there.
    void write(std::int64_t frame, const float* samples, std::size_t count)
    {
        if (frame < framesIn(std::chrono::nanoseconds(nowNs - kStartNs) + latency)) {
            ++lateWrites;
        }
        for (std::size_t i = 0; i < count; ++i) {
            const std::int64_t f = frame + std::int64_t(i);
            if (samples[i] != 0.0F) {
                heard[f] = samples[i];
            } else {
                heard.erase(f);
            }
        }
    }

    /// Frames heard so far at which a beep starts: a sounding frame after a silent one.
    [[nodiscard]] std::vector<std::int64_t> onsets() const
    {
        std::vector<std::int64_t> found;
        for (const auto& [frame, value] : heard) {
            if (frame < renderedUpTo && !heard.contains(frame - 1)) {
                found.push_back(frame);
            }
        }
        return found;
    }
};

/// The scripted output's life, the same for both kinds of output.
template <typename Kind> class Scripted : public Kind
{
public:
    explicit Scripted(Script& script) : m_script(script) {}

    [[nodiscard]] double rate() const override { return kRate; }
    bool start() override
    {
        ++m_script.started;
        if (m_script.startsToFail != 0) {
            m_script.startsToFail -= m_script.startsToFail > 0 ? 1 : 0;
            return false;
        }
        if (m_script.rendersAsItStarts) {
            std::vector<float> out(kBufferFrames);
            m_script.source->render(out.data(), out.size(), {});
        }
        m_script.lost = m_script.lostAsItStarts;
        m_script.running = !m_script.lost;
        m_script.startedAtNs.push_back(m_script.nowNs);
        return true;
    }
    void pause() override
    {
        ++m_script.paused;
        m_script.running = false;
    }
    [[nodiscard]] bool lost() const override { return m_script.lost; }
    void close() override
    {
        ++m_script.closed;
        m_script.running = false;
        m_script.source = nullptr;
        m_script.listener = nullptr;
    }

protected:
    bool admit(StreamLossListener& loss, std::string& why)
    {
        // A keeper that tried again at once, in a loop, would never return here: the output
        // stops opening once it has been tried this often, so that such a test fails instead of
        // hanging.
        constexpr int kMostTries = 1000;
        if (++m_script.tried > kMostTries) {
            why = "the scripted output was tried too often";
            return false;
        }
        if (!m_script.opens) {
            if (m_script.lostAsItOpens) {
                loss.streamLost();
            }
            why = "the scripted output is not there";
            return false;
        }
        ++m_script.opened;
        m_script.lost = false;
        m_script.loss = &loss;
        return true;
    }

    Script& m_script;
};

class ScriptedPullingOutput final : public Scripted<PullingOutput>
{
public:
    using Scripted::Scripted;
    bool open(PullSource& source, StreamLossListener& loss, std::string& why) override
    {
        if (!admit(loss, why)) {
            return false;
        }
        m_script.source = &source;
        return true;
    }
};

class ScriptedWritingOutput final : public Scripted<WritingOutput>
{
public:
    using Scripted::Scripted;
    bool open(PlaybackListener& listener, StreamLossListener& loss, std::string& why) override
    {
        if (!admit(loss, why)) {
            return false;
        }
        m_script.listener = &listener;
        return true;
    }
    void write(std::int64_t frame, const float* samples, std::size_t count) override
    {
        m_script.write(frame, samples, count);
    }
};

/// The output the script asks for: a writing one or a pulling one.
std::unique_ptr<AudioOutput> scriptedOutput(Script& script)
{
    if (script.writes) {
        return std::make_unique<ScriptedWritingOutput>(script);
    }
    return std::make_unique<ScriptedPullingOutput>(script);
}

class CountingBeeper final : public core::Beeper
{
public:
    void beep() override { ++beeps; }
    int beeps = 0;
};

/// A row's beat on simulated time: a beat every period from its start, each tick delivered ahead
/// of its beat by the lead the beeper asks for.
struct Row
{
    std::chrono::milliseconds period;
    Clock::time_point nextDue;          // the next beat
    std::vector<Clock::time_point> due; // the beat of every tick delivered so far
    std::size_t index = 0;              // its row
};

class AudioBeeperTest : public ::testing::TestWithParam<bool>
{
protected:
    AudioBeeperTest()
        : m_script(scripted(GetParam())),
          m_beeper({[this] { return scriptedOutput(m_script); }}, m_bell,
                   {KeeperThread::Caller, [this] { return m_script.nowNs; }})
    {}

    static Script scripted(bool writes)
    {
        Script script;
        script.writes = writes;
        return script;
    }

    Row& startRow(std::chrono::milliseconds period)
    {
        m_rows.push_back(
            std::make_unique<Row>(Row{period, m_script.now() + period, {}, m_rows.size()}));
        m_beeper.rowStarted();
        stepKeeper(); // a row's start wakes the keeper
        return *m_rows.back();
    }

    /// The keeper's steps, and when it would take its next one were it the keeper's thread.
    void stepKeeper()
    {
        ++m_keeperSteps;
        const auto wait = BeeperHooks::stepKeeper(m_beeper);
        m_keeperDueNs = wait ? m_script.nowNs + wait->count() : INT64_MAX;
    }

    void stopRow(Row& row)
    {
        row.nextDue = Clock::time_point::max();
        m_beeper.rowStopped(row.index, m_script.now());
    }

    /// Runs simulated time on by @p span: each 10 ms the ticks that fell due, the lead before
    /// their beats, are delivered (up to one buffer late, as a busy window's thread may, and
    /// @p tickLateness more), the keeper looks (with m_keeperPaced, only once its wait is over, as
    /// its thread would), and a running output renders a buffer.
    void run(std::chrono::nanoseconds span, std::chrono::nanoseconds tickLateness = 0ns)
    {
        const std::int64_t end = m_script.nowNs + span.count();
        while (m_script.nowNs < end) {
            m_script.nowNs += std::chrono::nanoseconds(kBuffer).count();
            for (auto& row : m_rows) {
                while (row->nextDue - m_beeper.tickLead() + tickLateness <= m_script.now()) {
                    // As the row's timer does: the next beat first, then the tick's beep.
                    const auto beat = row->nextDue;
                    row->due.push_back(beat);
                    const auto counted =
                        m_beeper.beatAfter(row->index, row->period, beat, m_script.now());
                    row->nextDue = counted ? *counted : beat + row->period;
                    m_beeper.beepAt(beat, row->index, row->period);
                }
            }
            if (!m_keeperPaced || m_script.nowNs >= m_keeperDueNs) {
                stepKeeper();
            }
            if (m_script.running && m_script.losesAfter > 0ns &&
                m_script.nowNs - m_script.startedAtNs.back() >= m_script.losesAfter.count()) {
                // Found by a thread of the output's own, which tells the keeper, and it looks.
                m_script.running = false;
                m_script.lost = true;
                m_script.lostAtNs.push_back(m_script.nowNs);
                m_script.loss->streamLost();
                stepKeeper();
            }
            if (m_script.running) {
                if (m_script.writes) {
                    m_script.answer();
                } else {
                    m_script.renderBuffer();
                }
            }
        }
    }

    /// The heard frame at which a beep of the beat at @p due should start.
    [[nodiscard]] static std::int64_t frameFor(Clock::time_point due)
    {
        return framesIn(due.time_since_epoch() - std::chrono::nanoseconds(kStartNs));
    }

    /// The frames of the row's beeps that should have been heard by now, in order.
    [[nodiscard]] std::vector<std::int64_t> framesHeardBy(const Row& row) const
    {
        std::vector<std::int64_t> frames;
        for (const auto due : row.due) {
            if (frameFor(due) < m_script.renderedUpTo) {
                frames.push_back(frameFor(due));
            }
        }
        return frames;
    }

    Script m_script;
    CountingBeeper m_bell;
    AudioBeeper m_beeper;
    std::vector<std::unique_ptr<Row>> m_rows;
    bool m_keeperPaced = false;
    int m_keeperSteps = 0;
    std::int64_t m_keeperDueNs = 0;
};

// The tests that hold for an output that pulls and one that is written to; those for one kind
// alone.
class PullingBeeperTest : public AudioBeeperTest
{};
class WritingBeeperTest : public AudioBeeperTest
{};

std::string outputKind(const ::testing::TestParamInfo<bool>& info)
{
    return info.param ? "Writer" : "Pulling";
}

INSTANTIATE_TEST_SUITE_P(Outputs, AudioBeeperTest, ::testing::Bool(), outputKind);
INSTANTIATE_TEST_SUITE_P(Outputs, PullingBeeperTest, ::testing::Values(false), outputKind);
INSTANTIATE_TEST_SUITE_P(Outputs, WritingBeeperTest, ::testing::Values(true), outputKind);

TEST_P(AudioBeeperTest, BeepsLandOnTheirFramesAndCoincidingOnesSum)
{
    Row& r60 = startRow(1000ms);
    Row& r80 = startRow(750ms);
    run(3100ms);
    ASSERT_EQ(m_script.opened, 1);
    ASSERT_EQ(m_beeper.outputDelay(), 40ms); // the first guess: 20 ms of latency, a 10 ms buffer
                                             // and the 2 ms margin need less

    // 60: 1, 2, 3 s; 80: 0.75, 1.5, 2.25, 3 s. The two at 3 s start on one frame, summed.
    std::vector<std::int64_t> expected;
    for (const Row* row : {&r60, &r80}) {
        ASSERT_EQ(row->due.size(), row == &r60 ? 3U : 4U);
        for (const auto due : row->due) {
            expected.push_back(frameFor(due));
        }
    }
    std::sort(expected.begin(), expected.end());
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    EXPECT_EQ(m_script.onsets(), expected);
    EXPECT_EQ(frameFor(r60.due[0]), framesIn(1000ms)); // one period after the start

    const float single = m_script.heard.at(frameFor(r60.due[0]));
    EXPECT_NEAR(m_script.heard.at(frameFor(r60.due[2])), 2.0F * single, 1e-6F);
    EXPECT_EQ(m_bell.beeps, 0);
    EXPECT_EQ(m_script.lateWrites, 0);
}

TEST_P(WritingBeeperTest, OverlappingBeepsAreWrittenAsTheirSum)
{
    Row& a = startRow(1000ms);
    run(10ms);
    Row& b = startRow(1000ms); // 10 ms behind: the second beep starts in the first one's middle
    run(1100ms);
    ASSERT_EQ(a.due.size(), 1U);
    ASSERT_EQ(b.due.size(), 1U);
    const std::int64_t first = frameFor(a.due[0]);
    const std::int64_t second = frameFor(b.due[0]);
    EXPECT_EQ(m_script.onsets(), std::vector<std::int64_t>{first});

    const BeepSound sound(kRate);
    const auto beep = sound.samples();
    const auto offset = std::size_t(second - first);
    for (std::size_t i = 0; i < beep.size(); ++i) {
        const float expected = (i + offset < beep.size() ? beep[i + offset] : 0.0F) + beep[i];
        const auto at = m_script.heard.find(second + std::int64_t(i));
        ASSERT_NEAR(at == m_script.heard.end() ? 0.0F : at->second, expected, 1e-6F) << i;
    }
}

TEST_P(WritingBeeperTest, ATickTooLateForItsFrameSoundsAsSoonAsTheStreamCanTakeIt)
{
    Row& row = startRow(300ms);
    // Each tick handled 125 ms late, 15 ms (on the test's 10 ms steps, 10) before its beat: 10 ms
    // too late for its frame, as the stream needs 20 ms.
    run(1000ms, 125ms);
    ASSERT_EQ(row.due.size(), 3U);
    std::vector<std::int64_t> expected;
    for (const auto due : row.due) {
        expected.push_back(frameFor(due) + framesIn(10ms));
    }
    EXPECT_EQ(m_script.onsets(), expected);
    EXPECT_EQ(m_script.lateWrites, 0);
}

// A tick handled up to 100 ms late moves no beat: it comes the lead ahead of it.
TEST_P(AudioBeeperTest, ALateTickStillSoundsOnItsBeat)
{
    Row& row = startRow(300ms);
    ASSERT_EQ(m_beeper.tickLead(), m_beeper.outputDelay() + AudioBeeper::kLateTicks);
    run(1000ms, 90ms); // each tick delivered 90 to 100 ms late
    ASSERT_EQ(row.due.size(), 3U);
    std::vector<std::int64_t> expected;
    for (const auto due : row.due) {
        expected.push_back(frameFor(due));
    }
    EXPECT_EQ(m_script.onsets(), expected);
}

TEST_P(AudioBeeperTest, TheDelayGrowsWithTheStreamsLatencyAndNeverShrinks)
{
    Row& row = startRow(500ms);
    run(1100ms); // beeps at 0.5 and 1 s on the first delay
    EXPECT_EQ(m_beeper.outputDelay(), 40ms);
    m_script.latency = 45ms; // the server keeps more queued
    run(100ms);
    // A pulling output's beep may come just after a buffer and wait for the next; a writer's is
    // written at once.
    const auto grown = GetParam() ? 47ms : 57ms;
    EXPECT_EQ(m_beeper.outputDelay(), grown);
    EXPECT_EQ(m_beeper.tickLead(), grown + AudioBeeper::kLateTicks);
    m_script.latency = 20ms;
    run(1000ms);
    EXPECT_EQ(m_beeper.outputDelay(), grown);

    // The ticks come earlier from then on; the beats stay where they were.
    ASSERT_EQ(row.due.size(), 4U);
    std::vector<std::int64_t> expected;
    for (const auto due : row.due) {
        expected.push_back(frameFor(due));
    }
    EXPECT_EQ(m_script.onsets(), expected);
}

// A row's stop takes back its beats whose ticks have come but which have not sounded: nothing of
// the row is heard after it. What the other rows have on the same frames is heard as it was.
TEST_P(AudioBeeperTest, AStopTakesBackItsRowsBeatsNotYetHeard)
{
    Row& stopped = startRow(500ms);
    Row& other = startRow(500ms); // on the same beats
    run(1450ms);                  // heard at 0.5 and 1 s; the ticks of 1.5 s have come
    ASSERT_EQ(stopped.due.size(), 3U);
    stopRow(stopped);
    run(600ms);
    ASSERT_EQ(other.due.size(), 4U);

    const auto onsets = m_script.onsets();
    std::vector<std::int64_t> expected;
    for (const auto due : other.due) {
        expected.push_back(frameFor(due));
    }
    EXPECT_EQ(onsets, expected);
    // Two beeps summed before the stop, the other row's alone after it.
    const BeepSound sound(kRate);
    const auto beep = sound.samples();
    for (std::size_t i = 0; i < beep.size(); ++i) {
        ASSERT_NEAR(m_script.heard.at(expected[0] + std::int64_t(i)), 2.0F * beep[i], 1e-6F) << i;
        for (const std::size_t after : {std::size_t(2), std::size_t(3)}) {
            const auto at = m_script.heard.find(expected[after] + std::int64_t(i));
            ASSERT_NEAR(at == m_script.heard.end() ? 0.0F : at->second, beep[i], 1e-6F) << i;
        }
    }
    EXPECT_EQ(m_bell.beeps, 0);
}

TEST_P(AudioBeeperTest, ALostOutputIsReopenedAndItsBeepsComeBackNoneDoubled)
{
    Row& row = startRow(300ms);
    run(1000ms);
    m_script.lost = true; // the server went away
    m_script.opens = false;
    run(1000ms); // the bell sounds the beats meanwhile
    EXPECT_EQ(m_script.closed, 1);
    m_script.opens = true; // back
    run(2000ms); // tried again 250 ms, 750 ms and 1.75 s after the loss: back at the third
    EXPECT_EQ(m_script.opened, 2);
    EXPECT_EQ(m_script.started, 2);

    // Every tick heard once, through the stream on its frame or through the bell; a beep still
    // on its way when the server went (one at most here) went with it.
    const auto onsets = m_script.onsets();
    const auto expected = framesHeardBy(row);
    const int lost = int(expected.size()) - int(onsets.size()) - m_bell.beeps;
    EXPECT_GE(lost, 0);
    EXPECT_LE(lost, 1);
    EXPECT_GT(m_bell.beeps, 0);
    for (const auto frame : onsets) {
        EXPECT_EQ(std::count(expected.begin(), expected.end(), frame), 1) << frame;
    }
    // Those after the reopen are all back.
    const std::vector<std::int64_t> tail(expected.end() - 3, expected.end());
    EXPECT_EQ(std::vector<std::int64_t>(onsets.end() - 3, onsets.end()), tail);
}

TEST_P(AudioBeeperTest, AStreamThatStallsIsOpenedAnew)
{
    Row& row = startRow(300ms);
    run(1000ms);
    // The output stops asking for buffers without saying it is lost.
    m_script.running = false;
    run(2900ms); // given up on 2.5 s after its last buffer, and opened again 250 ms later
    EXPECT_EQ(m_script.closed, 1);
    EXPECT_EQ(m_script.opened, 2);
    EXPECT_TRUE(m_script.running);
    run(1000ms);
    // The beats go on from the reopen, on their frames; those asked for while the stream stalled
    // are dropped with it, not sounded at once when it starts again.
    const auto onsets = m_script.onsets();
    const auto expected = framesHeardBy(row);
    EXPECT_EQ(std::vector<std::int64_t>(onsets.end() - 3, onsets.end()),
              std::vector<std::int64_t>(expected.end() - 3, expected.end()));
    for (const auto frame : onsets) {
        EXPECT_EQ(std::count(expected.begin(), expected.end(), frame), 1)
            << "a beep off every beat at frame " << frame;
    }
}

// A stream lost soon after each start, as an output finds from a thread of its own: it is opened
// again 250 ms after each loss for the first 5 s of such trouble, then twice as long after each, up
// to 5 s, never in a loop; once a stream has played a second, the next loss waits the shortest
// again.
TEST_P(AudioBeeperTest, ReopensWaitLongerAsTheTroubleLastsUpToFiveSeconds)
{
    m_keeperPaced = true;
    m_script.losesAfter = 100ms;
    startRow(300ms);
    run(30s);
    const auto waitsFrom = [this](std::size_t first) {
        std::vector<std::int64_t> waits; // from each loss to the next start, in ms
        for (std::size_t i = first; i < m_script.lostAtNs.size(); ++i) {
            const auto next = std::upper_bound(m_script.startedAtNs.begin(),
                                               m_script.startedAtNs.end(), m_script.lostAtNs[i]);
            if (next != m_script.startedAtNs.end()) {
                waits.push_back(std::chrono::nanoseconds(*next - m_script.lostAtNs[i]) / 1ms);
            }
        }
        return waits;
    };
    // Lost at 0.1 s, and again 0.35 s after each: 15 times within the first 5 s.
    std::vector<std::int64_t> waits(15, 250);
    waits.insert(waits.end(), {500, 1000, 2000, 4000, 5000, 5000, 5000});
    EXPECT_EQ(waitsFrom(0), waits);
    EXPECT_GT(m_bell.beeps, 80); // the beats meanwhile

    m_script.losesAfter = 0ns;
    run(7s); // back 5 s after the last loss, and plays for 2
    ASSERT_TRUE(m_script.running);
    const std::size_t losses = m_script.lostAtNs.size();
    m_script.losesAfter = 100ms;
    run(1s);
    EXPECT_EQ(waitsFrom(losses), (std::vector<std::int64_t>{250, 250, 250}));
}

TEST_P(AudioBeeperTest, PausesOnceEveryRowHasStoppedAndStartsAgainWithTheNext)
{
    Row& a = startRow(300ms);
    Row& b = startRow(500ms);
    run(1000ms);
    stopRow(a);
    run(2000ms);
    EXPECT_EQ(m_script.paused, 0); // one row still runs
    stopRow(b);
    run(900ms);
    EXPECT_EQ(m_script.paused, 0); // the last beep is still sounding out
    run(200ms);
    EXPECT_EQ(m_script.paused, 1);
    EXPECT_FALSE(m_script.running);

    startRow(400ms);
    EXPECT_TRUE(m_script.running);
    EXPECT_EQ(m_script.started, 2);
    const std::size_t before = m_script.onsets().size();
    run(1000ms);
    EXPECT_EQ(m_script.onsets().size(), before + 2);
}

TEST_P(PullingBeeperTest, NothingIsRenderedOnceTheBeeperHasEnded)
{
    Script script;
    CountingBeeper bell;
    {
        AudioBeeper beeper({[&] { return scriptedOutput(script); }}, bell,
                           {KeeperThread::Caller, [&] { return script.nowNs; }});
        beeper.rowStarted();
        BeeperHooks::stepKeeper(beeper);
        script.renderBuffer();
        beeper.beepAt(script.now() + 20ms); // pending, not yet heard
    }
    EXPECT_EQ(script.closed, 1);
    EXPECT_FALSE(script.running);
    EXPECT_TRUE(script.heard.empty());
}

// An output that opens but will not start: the stream is closed and opened again at the keeper's
// retry pace, never in a loop, and every beat meanwhile sounds on the bell; once a start succeeds
// the beats are heard on their frames again.
TEST_P(AudioBeeperTest, AStreamThatWillNotStartIsTriedAgainAtTheRetryPaceWithTheBellMeanwhile)
{
    ::testing::internal::CaptureStderr();
    for (const int startsToFail : {1, -1}) {
        SCOPED_TRACE(startsToFail < 0 ? "every start fails" : "one start fails");
        Row& first = startRow(300ms);
        run(1000ms);
        stopRow(first);
        run(1200ms); // paused
        ASSERT_FALSE(m_script.running);
        const int started = m_script.started;
        const int bell = m_bell.beeps;
        const auto heardBefore = m_script.onsets().size();

        m_keeperPaced = true;
        m_script.startsToFail = startsToFail;
        const int steps = m_keeperSteps;
        Row& row = startRow(300ms);
        run(2000ms);
        // Six beats; where a stream plays, the tick of the seventh (at 2.1 s) has come, the
        // lead before it.
        ASSERT_EQ(row.due.size(), startsToFail < 0 ? 6U : 7U);

        // A step every 250 ms at most, each with one open and one start, while none runs.
        EXPECT_LE(m_keeperSteps - steps, 1 + 2000 / 250);
        const auto onsets = m_script.onsets();
        const std::vector<std::int64_t> heard(onsets.begin() + std::ptrdiff_t(heardBefore),
                                              onsets.end());
        if (startsToFail < 0) {
            EXPECT_LE(m_script.started - started, 1 + 2000 / 250);
            EXPECT_FALSE(m_script.running);
            EXPECT_EQ(m_bell.beeps - bell, int(row.due.size()));
            EXPECT_TRUE(heard.empty());
        } else {
            // Tried again 250 ms on, before the row's first beat.
            EXPECT_EQ(m_script.started - started, 2);
            EXPECT_TRUE(m_script.running);
            EXPECT_EQ(m_bell.beeps, bell);
            EXPECT_EQ(heard, framesHeardBy(row));
        }

        // Then the output starts again: the next row is heard.
        m_script.startsToFail = 0;
        stopRow(row);
        run(1300ms);
        m_keeperPaced = false;
        Row& after = startRow(300ms);
        run(1000ms);
        const auto all = m_script.onsets();
        ASSERT_GE(all.size(), 3U);
        EXPECT_EQ(std::vector<std::int64_t>(all.end() - 3, all.end()), framesHeardBy(after));
        stopRow(after);
        run(1300ms);
    }
    // Said once, however often it failed.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "metronome: the audio output opens but will not start; beeping with the system bell "
              "until it does\n");
}

// An output that says it is lost as it fails to open (PulseAudio's, with no server, may), or that
// is lost as soon as it starts: the keeper tries it again at its retry pace while the beats want a
// stream, the bell sounding every beat, and not at all once they have stopped; never in a loop.
TEST_P(AudioBeeperTest, AnOutputLostAsItOpensOrStartsIsTriedAtTheRetryPaceAndNotWhileIdle)
{
    for (const bool opens : {false, true}) {
        SCOPED_TRACE(opens ? "lost as it starts" : "lost as it fails to open");
        Script script = scripted(GetParam());
        script.opens = opens;
        script.lostAsItOpens = !opens;
        script.lostAsItStarts = opens;
        CountingBeeper bell;
        AudioBeeper beeper({[&] { return scriptedOutput(script); }}, bell,
                           {KeeperThread::Caller, [&] { return script.nowNs; }});
        ::testing::internal::CaptureStderr();
        // The keeper's steps as its thread takes them, and the row's ticks, every 10 ms.
        int steps = 0;
        std::int64_t due = script.nowNs; // the keeper's next step
        const auto runFor = [&](std::chrono::milliseconds span, Row* row) {
            const std::int64_t end = script.nowNs + std::chrono::nanoseconds(span).count();
            while (script.nowNs < end) {
                script.nowNs += std::chrono::nanoseconds(kBuffer).count();
                while (row != nullptr && row->nextDue <= script.now()) {
                    row->due.push_back(row->nextDue);
                    beeper.beepAt(row->nextDue);
                    row->nextDue += row->period;
                }
                if (script.nowNs >= due) {
                    ++steps;
                    const auto wait = BeeperHooks::stepKeeper(beeper);
                    due = wait ? script.nowNs + wait->count() : INT64_MAX;
                }
            }
        };
        Row row{300ms, script.now() + 300ms, {}};
        beeper.rowStarted();
        due = script.nowNs;
        runFor(2000ms, &row);
        const int tried = script.tried;
        EXPECT_LE(steps, 2 + 2000 / 250);
        EXPECT_LE(tried, 2 + 2000 / 250);
        EXPECT_EQ(bell.beeps, int(row.due.size()));
        EXPECT_EQ(row.due.size(), 6U);

        beeper.rowStopped(0, script.now());
        runFor(2000ms, nullptr); // a second's tail after the last beep, then idle
        const int idle = script.tried;
        runFor(2000ms, nullptr);
        EXPECT_EQ(script.tried, idle);
        EXPECT_LE(idle - tried, 1 + 1000 / 250 + 1);
        ::testing::internal::GetCapturedStderr();
    }
}

// A beep that the stream would not play goes to the bell: sent as the stream starts, before it
// has played anything; while it shows no life, before the keeper gives up on it; and once the
// output has said, from a thread of its own, that it is lost, before the keeper has looked. A beep
// sent before it is lost sounds on its frame.
TEST_P(AudioBeeperTest, ABeepTheStreamWouldNotPlaySoundsOnTheBell)
{
    const auto beepNow = [this] {
        const int bell = m_bell.beeps;
        const auto heard = m_script.onsets().size();
        m_beeper.beepAt(m_script.now());
        run(200ms);
        return m_bell.beeps > bell ? "bell" : m_script.onsets().size() > heard ? "stream" : "none";
    };
    m_beeper.rowStarted();
    stepKeeper();
    ASSERT_TRUE(m_script.running);
    EXPECT_STREQ(beepNow(), "bell") << "as it starts";
    run(1000ms);
    EXPECT_STREQ(beepNow(), "stream") << "as it plays";

    m_script.running = false; // it asks for no buffer and says nothing
    run(2000ms);
    ASSERT_EQ(m_script.closed, 0);
    EXPECT_STREQ(beepNow(), "bell") << "stalled";
    m_script.running = true; // it plays again, before the keeper gives up
    run(300ms);
    ASSERT_EQ(m_script.closed, 0);
    EXPECT_STREQ(beepNow(), "stream") << "playing again";

    m_keeperPaced = true; // the keeper looks once a second
    stepKeeper();
    m_script.lost = true;
    m_script.running = false;
    m_script.loss->streamLost();
    const int bell = m_bell.beeps;
    m_beeper.beepAt(m_script.now());
    EXPECT_EQ(m_bell.beeps, bell + 1) << "lost";
    m_beeper.rowStopped(0, m_script.now());
}

// Each declaration's note of the threads that call it is checked as it is called: a beep asked
// for on a thread other than the window's, or a buffer rendered on the keeper's thread, stops a
// debug build there and then.
TEST(ThreadNotes, ACallOnAThreadItsNoteDoesNotNameStopsADebugBuild)
{
#ifdef NDEBUG
    GTEST_SKIP() << "a build without assertions checks no notes";
#else
    // Forked, not run again from the start: under qemu-user the test binary cannot be executed
    // anew from within (no binfmt handler), and no other thread runs here as it forks.
    GTEST_FLAG_SET(death_test_style, "fast");
    struct Case
    {
        const char* what;
        bool rendersAsItStarts;
        bool beepsOnAnotherThread;
    };
    for (const Case c : {Case{"as it should", false, false}, Case{"a beep", false, true},
                         Case{"a render", true, false}}) {
        SCOPED_TRACE(c.what);
        const auto play = [&] {
            Script script;
            script.rendersAsItStarts = c.rendersAsItStarts;
            CountingBeeper bell;
            AudioBeeper beeper({[&] { return scriptedOutput(script); }}, bell,
                               {KeeperThread::Caller, [&] { return script.nowNs; }});
            beeper.rowStarted();
            BeeperHooks::stepKeeper(beeper);
            script.renderBuffer();
            if (c.beepsOnAnotherThread) {
                std::thread([&] { beeper.beepAt(script.now()); }).join();
            } else {
                beeper.beepAt(script.now());
            }
            std::fputs("played\n", stderr);
            std::exit(0);
        };
        if (c.rendersAsItStarts || c.beepsOnAnotherThread) {
            EXPECT_DEATH(play(), "onThread");
        } else {
            EXPECT_EXIT(play(), ::testing::ExitedWithCode(0), "played");
        }
    }
#endif
}

TEST_P(AudioBeeperTest, WithNoOutputTheBellBeepsAndTheMissingOutputIsSaidOnce)
{
    m_script.opens = false;
    ::testing::internal::CaptureStderr();
    Row& row = startRow(300ms);
    run(2000ms); // the outputs are tried again and again meanwhile
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(m_bell.beeps, int(row.due.size()));
    EXPECT_EQ(m_script.opened, 0);
    EXPECT_EQ(said,
              "metronome: no audio output (the scripted output is not there); beeping with the "
              "system bell until one can be opened\n");
}

// An output with an audio thread of its own, as a real one has, started and joined with each run.
// Simulated time moves on a buffer at a time, in step with the test's thread, which delivers the
// ticks due in each buffer, so the one real difference from the tests above is the threads.
/// What the threaded output and the test share.
struct Threaded
{
    std::atomic<std::int64_t> nowNs{kStartNs};
    std::atomic<int> rendered{0}; // buffers rendered so far
    std::atomic<int> allowed{0};  // buffers the test has let it render
    int onsets = 0;               // audio thread, then read after it is joined
    bool lastWasSilent = true;
    bool writes = false; // a writer: the window's thread writes each beep
    std::mutex lock;     // a writer's, as a real one's: writes and answers
    int written = 0;     // beeps written, under the lock
};

template <typename Kind> class ThreadedOutput : public Kind
{
public:
    explicit ThreadedOutput(Threaded& shared) : m_shared(shared) {}
    ~ThreadedOutput() override { stopFeeding(); }
    ThreadedOutput(const ThreadedOutput&) = delete;
    ThreadedOutput& operator=(const ThreadedOutput&) = delete;

    [[nodiscard]] double rate() const override { return kRate; }
    bool start() override
    {
        m_run.store(true);
        m_thread = std::thread([this] { feed(); });
        return true;
    }
    void pause() override { stopFeeding(); }
    [[nodiscard]] bool lost() const override { return false; }
    void close() override { stopFeeding(); }

protected:
    /// One buffer's worth of the stream at @p nowNs, on the output's own thread.
    virtual void play(std::int64_t nowNs) = 0;

    Threaded& m_shared;

private:
    void stopFeeding()
    {
        m_run.store(false);
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    void feed()
    {
        while (m_run.load()) {
            if (m_shared.rendered.load() >= m_shared.allowed.load()) {
                std::this_thread::yield();
                continue;
            }
            const std::int64_t now =
                m_shared.nowNs.fetch_add(std::chrono::nanoseconds(kBuffer).count()) +
                std::chrono::nanoseconds(kBuffer).count();
            play(now);
            m_shared.rendered.fetch_add(1);
        }
    }

    std::atomic<bool> m_run{false}; // keeper writes, audio thread reads
    std::thread m_thread;
};

class ThreadedPullingOutput final : public ThreadedOutput<PullingOutput>
{
public:
    using ThreadedOutput::ThreadedOutput;
    ~ThreadedPullingOutput() override { close(); }
    ThreadedPullingOutput(const ThreadedPullingOutput&) = delete;
    ThreadedPullingOutput& operator=(const ThreadedPullingOutput&) = delete;
    bool open(PullSource& source, StreamLossListener& /*loss*/, std::string& /*why*/) override
    {
        m_source = &source;
        return true;
    }

private:
    void play(std::int64_t nowNs) override
    {
        m_source->render(m_out.data(), m_out.size(), {nowNs + std::int64_t(20'000'000), true});
        for (const float v : m_out) {
            m_shared.onsets += v != 0.0F && m_shared.lastWasSilent ? 1 : 0;
            m_shared.lastWasSilent = v == 0.0F;
        }
    }

    PullSource* m_source = nullptr;
    std::vector<float> m_out = std::vector<float>(kBufferFrames);
};

class ThreadedWritingOutput final : public ThreadedOutput<WritingOutput>
{
public:
    using ThreadedOutput::ThreadedOutput;
    ~ThreadedWritingOutput() override { close(); }
    ThreadedWritingOutput(const ThreadedWritingOutput&) = delete;
    ThreadedWritingOutput& operator=(const ThreadedWritingOutput&) = delete;
    bool open(PlaybackListener& listener, StreamLossListener& /*loss*/,
              std::string& /*why*/) override
    {
        m_listener = &listener;
        return true;
    }
    void write(std::int64_t /*frame*/, const float* samples, std::size_t count) override
    {
        const std::lock_guard lock(m_shared.lock);
        m_shared.written += count > 0 && samples[0] != 0.0F ? 1 : 0;
        // As PulseAudio's output may, when its write runs the loop's pending work: a reading
        // told on the window's thread, under the output's lock.
        read(m_shared.nowNs.load());
    }

private:
    void play(std::int64_t nowNs) override
    {
        const std::lock_guard lock(m_shared.lock);
        read(nowNs);
    }
    void read(std::int64_t nowNs)
    {
        m_listener->onReading(
            {std::llround(double(nowNs) * kRate / 1e9), nowNs, true, std::int64_t(20'000'000)});
    }

    PlaybackListener* m_listener = nullptr;
};

class AudioBeeperThreads : public ::testing::TestWithParam<bool>
{};

INSTANTIATE_TEST_SUITE_P(Outputs, AudioBeeperThreads, ::testing::Bool(), outputKind);

// To a writer, the window's thread writes each beep while the output's thread says where
// playback is, and the window's thread says so too as it writes.
TEST_P(AudioBeeperThreads, BeepsCrossFromTheWindowThreadToTheAudioThreadIntact)
{
    Threaded shared;
    shared.writes = GetParam();
    CountingBeeper bell;
    constexpr int kBuffers = 1000; // 10 s
    constexpr int kEvery = 7;      // a beep every 70 ms, each heard apart from the next
    int asked = 0;
    int belled = -1; // beeps the bell sounded before the first that took the stream's path
    {
        AudioBeeper beeper({[&]() -> std::unique_ptr<AudioOutput> {
                               if (shared.writes) {
                                   return std::make_unique<ThreadedWritingOutput>(shared);
                               }
                               return std::make_unique<ThreadedPullingOutput>(shared);
                           }},
                           bell, {KeeperThread::Own, [&] { return shared.nowNs.load(); }});
        beeper.rowStarted();
        for (int k = 1; k <= kBuffers; ++k) {
            shared.allowed.store(k);
            // Bounded, so that a stream that never starts fails instead of hanging.
            const auto deadline = std::chrono::steady_clock::now() + 20s;
            while (shared.rendered.load() < k) {
                ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no buffer " << k;
                std::this_thread::yield();
            }
            if (k > 10 && k % kEvery == 0 && k < kBuffers - 10) {
                const auto due = Clock::time_point(std::chrono::nanoseconds(shared.nowNs.load()));
                // Until the keeper's thread has said the stream runs, which it does just after
                // starting it, the bell sounds each beep. The test's thread may run through many
                // buffers before the keeper's is scheduled again, so the first beat is asked for
                // until it takes the stream's path.
                for (;;) {
                    const int before = bell.beeps;
                    beeper.beepAt(due);
                    ++asked;
                    if (belled >= 0 || bell.beeps == before) {
                        break;
                    }
                    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no stream's path";
                    std::this_thread::yield();
                }
                if (belled < 0) {
                    belled = bell.beeps;
                }
            }
        }
        beeper.rowStopped(0, Clock::time_point(std::chrono::nanoseconds(shared.nowNs.load())));
    }
    EXPECT_GT(asked, 100);
    EXPECT_EQ(shared.onsets + shared.written + bell.beeps, asked);
    EXPECT_EQ(bell.beeps, belled); // once on the stream's path, no beep falls back to the bell
}

/// Which thread each of an output's calls came on.
struct CallThreads
{
    std::mutex lock;
    std::thread::id opened;
    std::thread::id closed;
    std::atomic<bool> open{false};
};

class ThreadNotingOutput final : public PullingOutput
{
public:
    explicit ThreadNotingOutput(CallThreads& calls) : m_calls(calls) {}
    bool open(PullSource& /*source*/, StreamLossListener& /*loss*/, std::string& /*why*/) override
    {
        const std::lock_guard lock(m_calls.lock);
        m_calls.opened = std::this_thread::get_id();
        m_calls.open.store(true);
        return true;
    }
    [[nodiscard]] double rate() const override { return kRate; }
    bool start() override { return true; }
    void pause() override {}
    [[nodiscard]] bool lost() const override { return false; }
    void close() override
    {
        const std::lock_guard lock(m_calls.lock);
        m_calls.closed = std::this_thread::get_id();
    }

private:
    CallThreads& m_calls;
};

// As the beeper ends, its output is closed by the keeper's thread, the one that opened it, before
// that thread is joined: not by the owner's.
TEST(AudioBeeperEnd, TheOutputIsClosedOnTheKeepersThread)
{
    CallThreads calls;
    CountingBeeper bell;
    {
        AudioBeeper beeper({[&]() -> std::unique_ptr<AudioOutput> {
                               return std::make_unique<ThreadNotingOutput>(calls);
                           }},
                           bell);
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!calls.open.load()) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "never opened";
            std::this_thread::yield();
        }
    }
    const std::lock_guard lock(calls.lock);
    EXPECT_NE(calls.opened, std::this_thread::get_id());
    EXPECT_EQ(calls.closed, calls.opened);
}

} // namespace
} // namespace metronome::sound
