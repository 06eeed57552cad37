// The sound's offline parts, with no device: the beep itself, the mixer placing beeps at exact
// frames and summing them without clipping, the output clock following a drifting, jittery device
// and the readings each sound server gives, and the queue between the window's thread and the
// audio thread.

#include "beep_mixer.h"
#include "beep_sound.h"
#include "frame_time.h"
#include "line_fit.h"
#include "output_clock.h"
#include "output_support.h"
#include "spsc_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <random>
#include <thread>
#include <vector>

namespace metronome::sound {
namespace {

constexpr double kRate = 48000.0;
constexpr std::size_t kBuffer = 240;
constexpr std::int64_t kStartNs = 1'000'000'000;

std::int64_t timeOfFrame(std::int64_t frame)
{
    return kStartNs + std::llround(double(frame) * 1e9 / kRate);
}

// Renders @p frames through the mixer, in buffers, with a clock that reads the ideal line.
class MixerFixture : public ::testing::Test
{
protected:
    std::vector<float> render(std::size_t frames)
    {
        std::vector<float> out(frames);
        for (std::size_t at = 0; at < frames; at += kBuffer) {
            const std::size_t n = std::min(kBuffer, frames - at);
            m_clock.update(m_frame, timeOfFrame(m_frame));
            m_mixer.render(out.data() + at, n, m_frame, m_clock);
            m_frame += std::int64_t(n);
        }
        return out;
    }
    void beepAtFrame(std::int64_t frame) { ASSERT_TRUE(m_mixer.schedule({timeOfFrame(frame)})); }

    BeepSound m_sound{kRate};
    BeepMixer m_mixer{m_sound};
    OutputClock m_clock{kRate};
    std::int64_t m_frame = 0;
};

std::size_t firstNonZero(const std::vector<float>& v, std::size_t from = 0)
{
    return std::size_t(
        std::find_if(v.begin() + std::ptrdiff_t(from), v.end(), [](float x) { return x != 0.0F; }) -
        v.begin());
}

TEST(BeepSound, StartsAtItsFirstSampleRisesQuicklyAndEndsInSilence)
{
    for (const double rate : {48000.0, 44100.0}) {
        SCOPED_TRACE(rate);
        const BeepSound sound(rate);
        const auto s = sound.samples();
        ASSERT_EQ(s.size(), std::size_t(std::lround(0.050 * rate)));
        EXPECT_GT(s[0], 0.005F); // the onset is the first sample, no leading silence

        std::vector<float> magnitude(s.size());
        std::transform(s.begin(), s.end(), magnitude.begin(), [](float x) { return std::abs(x); });
        const auto peakAt =
            std::size_t(std::max_element(magnitude.begin(), magnitude.end()) - magnitude.begin());
        EXPECT_NEAR(magnitude[peakAt], 0.47, 0.01); // about -6 dBFS
        EXPECT_GE(double(peakAt) / rate, 0.001);    // a 1 to 2 ms attack
        EXPECT_LE(double(peakAt) / rate, 0.002);

        // Smooth decay to nothing: no step anywhere near the end.
        EXPECT_LT(magnitude.back(), 1e-4F);
        const std::size_t tail = s.size() - std::size_t(0.005 * rate);
        EXPECT_LT(*std::max_element(magnitude.begin() + std::ptrdiff_t(tail), magnitude.end()),
                  0.01F);
    }
}

TEST_F(MixerFixture, StampedBeepStartsAtExactlyItsFrame)
{
    // Frames chosen at a buffer's start, inside one and at its last frame.
    for (const std::int64_t frame : {std::int64_t(4800), std::int64_t(5077), std::int64_t(5999)}) {
        SCOPED_TRACE(frame);
        m_frame = 0;
        m_clock.reset();
        beepAtFrame(frame);
        const std::vector<float> out = render(9600);
        ASSERT_EQ(firstNonZero(out), std::size_t(frame));
        const auto s = m_sound.samples();
        for (std::size_t i = 0; i < s.size(); ++i) {
            ASSERT_EQ(out[std::size_t(frame) + i], s[i]) << i;
        }
        EXPECT_EQ(firstNonZero(out, std::size_t(frame) + s.size()), out.size());
        EXPECT_FALSE(m_mixer.busy());
    }
}

TEST_F(MixerFixture, CoincidingAndOverlappingBeepsEachSoundInFull)
{
    const auto s = m_sound.samples();
    beepAtFrame(1000);
    beepAtFrame(1000);
    beepAtFrame(1480); // starts 10 ms into the other two, which go on under it
    const std::vector<float> out = render(4800);
    EXPECT_EQ(firstNonZero(out), 1000U);
    for (std::size_t i = 0; i < s.size(); ++i) {
        float want = 2.0F * s[i];
        if (i >= 480) {
            want += s[i - 480];
        }
        // Up to the limiter's ceiling the voices are plainly summed.
        if (std::abs(want) < BeepMixer::kCeiling) {
            ASSERT_NEAR(out[1000 + i], want, 1e-6F) << i;
        }
    }
}

TEST_F(MixerFixture, SevenCoincidingBeepsDoNotClip)
{
    for (int i = 0; i < 7; ++i) {
        beepAtFrame(2400);
    }
    const std::vector<float> out = render(9600);
    EXPECT_EQ(firstNonZero(out), 2400U);
    const float peak = std::abs(*std::max_element(
        out.begin(), out.end(), [](float a, float b) { return std::abs(a) < std::abs(b); }));
    EXPECT_LE(peak, BeepMixer::kCeiling);
    EXPECT_GT(peak, 0.8F); // limited, not silenced
}

// What a writer's output hears is what the track wrote last over each frame; it must be what the
// pulling mixer renders for the same beeps: overlaps summed, the limiter's gain carried on from
// the frame before each write, nothing cut short.
TEST_F(MixerFixture, TheTrackWritesWhatTheMixerRenders)
{
    const std::vector<std::vector<std::int64_t>> cases = {
        {1000, 1700, 2100},                               // overlapping tails
        {1000, 1000, 1000, 1000, 1000, 1000, 1000, 1101}, // seven at once, limited, then one
        {1000, 1010, 1020, 1400, 2000, 2010, 2390, 9000}, // a chain, then a lone one
        {3000, 2999},                                     // one frame out of order
    };
    for (const auto& frames : cases) {
        BeepMixer mixer(m_sound);
        OutputClock clock(kRate);
        for (const auto f : frames) {
            ASSERT_TRUE(mixer.schedule({timeOfFrame(f)}));
        }
        std::vector<float> pulled(12000);
        for (std::size_t at = 0; at < pulled.size(); at += kBuffer) {
            clock.update(std::int64_t(at), timeOfFrame(std::int64_t(at)));
            mixer.render(pulled.data() + at, kBuffer, std::int64_t(at), clock);
        }

        BeepTrack track(m_sound);
        std::vector<float> written(pulled.size());
        for (const auto f : frames) {
            const auto samples = track.add(f);
            std::copy(samples.begin(), samples.end(), written.begin() + std::ptrdiff_t(f));
        }
        for (std::size_t i = 0; i < written.size(); ++i) {
            ASSERT_NEAR(written[i], pulled[i], 1e-6F)
                << "frame " << i << ", case of " << frames.size();
        }
    }
}

TEST_F(MixerFixture, LateRequestSoundsAtOnceAndVoicesAreReused)
{
    render(4800);
    // Asked for a moment that has passed already: it starts with the next buffer.
    beepAtFrame(1000);
    std::vector<float> out = render(2400);
    EXPECT_EQ(firstNonZero(out), 0U);
    render(4800);

    // Far more beeps in a row than there are voices, each at its frame.
    const std::int64_t base = m_frame;
    const int beeps = int(BeepMixer::kPending) - 4;
    static_assert(BeepMixer::kPending - 4 > BeepMixer::kVoices);
    for (int i = 0; i < beeps; ++i) {
        beepAtFrame(base + 1000 + i * 3000); // 62.5 ms apart, longer than a beep
    }
    out = render(std::size_t(1000 + beeps * 3000 + 4800));
    std::size_t at = 0;
    for (int i = 0; i < beeps; ++i) {
        at = firstNonZero(out, at);
        ASSERT_EQ(at, std::size_t(1000 + i * 3000)) << i;
        at += m_sound.samples().size();
    }
}

TEST_F(MixerFixture, ClearDropsPendingBeepsAndSilencesAtOnce)
{
    beepAtFrame(500);
    beepAtFrame(20000);
    render(960); // the first is sounding
    m_mixer.clear();
    EXPECT_FALSE(m_mixer.busy());
    const std::vector<float> out = render(24000);
    EXPECT_EQ(firstNonZero(out), out.size());
}

TEST(OutputClock, FollowsADriftingJitteryDeviceToWithinASample)
{
    // The device runs 250 ppm fast against the monotonic clock; each reading is late by the
    // callback's wake-up jitter.
    constexpr double kDeviceRate = kRate * (1.0 + 250e-6);
    std::mt19937 random(1234);
    std::normal_distribution<double> jitterMs(0.0, 0.3);
    OutputClock clock(kRate);
    double worst = 0.0;
    for (std::int64_t frame = 0; frame < std::int64_t(kRate * 60); frame += 240) {
        const double trueNs = 5e8 + double(frame) * 1e9 / kDeviceRate;
        clock.update(frame, std::llround(trueNs + std::abs(jitterMs(random)) * 1e6));
        if (frame > std::int64_t(kRate * 3)) {
            const double probeNs = trueNs + 1e6;
            // Readings are late by the jitter's mean, |N(0, 0.3 ms)|, which delays every beep
            // alike; the line must keep close to that.
            const double meanLateFrames = 0.3e-3 * std::sqrt(2.0 / std::numbers::pi) * kDeviceRate;
            const double trueFrame = double(frame) + 1e6 * kDeviceRate / 1e9 - meanLateFrames;
            worst = std::max(worst, std::abs(clock.frameAt(std::llround(probeNs)) - trueFrame));
        }
    }
    EXPECT_LT(worst, 3.0);
    EXPECT_NEAR(clock.measuredRate() / kDeviceRate - 1.0, 0.0, 3e-6);
}

TEST(OutputClock, LineStaysStraightOnceSettled)
{
    constexpr double kDeviceRate = kRate * (1.0 - 120e-6);
    std::mt19937 random(99);
    std::normal_distribution<double> jitterMs(0.0, 0.1);
    OutputClock clock(kRate);
    std::vector<double> mapped;
    for (std::int64_t frame = 0; frame < std::int64_t(kRate * 30); frame += 240) {
        clock.update(frame,
                     std::llround(double(frame) * 1e9 / kDeviceRate + jitterMs(random) * 1e6));
        if (frame > std::int64_t(kRate * 5) && frame % 24000 == 0) {
            mapped.push_back(clock.frameAt(std::llround(double(frame) * 1e9 / kDeviceRate + 2e7)));
        }
    }
    // Times 500 ms apart map to frames on one straight line (least squares), within a sample.
    const FittedLine line = fitLine(mapped);
    for (std::size_t i = 0; i < mapped.size(); ++i) {
        EXPECT_NEAR(mapped[i], line.at(i), 1.0) << i;
    }
}

TEST(OutputClock, FindsItsPlaceAgainAfterTheOutputSkipsAndIgnoresLateWakeUps)
{
    OutputClock clock(kRate);
    std::mt19937 random(7);
    std::normal_distribution<double> jitterMs(0.0, 0.05);
    double stepNs = 0.0;
    double worstAfter = 0.0;
    for (std::int64_t frame = 0; frame < std::int64_t(kRate * 20); frame += 240) {
        const double seconds = double(frame) / kRate;
        if (seconds >= 12.0 && stepNs == 0.0) {
            stepNs = 7.5e6; // an underrun: the output played 7.5 ms of silence in between
        }
        double late = jitterMs(random) * 1e6;
        if (frame % 24000 == 0) {
            late += 4e6; // now and then the callback wakes 4 ms late
        }
        const double trueNs = double(frame) * 1e9 / kRate + stepNs;
        clock.update(frame, std::llround(trueNs + late));
        if (seconds > 13.0 || (seconds > 5.0 && seconds < 12.0)) {
            const double error = clock.frameAt(std::llround(trueNs)) - double(frame);
            worstAfter = std::max(worstAfter, std::abs(error));
        }
    }
    EXPECT_LT(worstAfter, 1.0);
}

// A row's first beat is placed at its first tick, the tick's lead ahead of it: the output delay
// (40 ms at first) and the 100 ms a tick may be handled late; 200 ms is more than a stream needs.
constexpr double kFirstBeatAheadNs = 200e6;

// Steps in a steady output's readings, each where the output's frames came to be heard @p ns later
// (earlier, where negative) from @p atSeconds on, reported by the output or not; or a single
// reading that late, a late wake-up.
struct ReadingStep
{
    double atSeconds;
    double ns;
    bool reported = true;
    bool single = false;
};

struct StepCase
{
    const char* name;
    std::vector<ReadingStep> steps;
    int followedWithin; // readings from each step on by which every beat is on the output's line
    int moves;          // how often the beats' line moves
};

class OutputClockSteps : public ::testing::TestWithParam<StepCase>
{};

TEST_P(OutputClockSteps, AStepIsFollowedWithinAFewReadingsAndMovesTheLineOnce)
{
    const StepCase& c = GetParam();
    std::mt19937 random(3);
    std::normal_distribution<double> noiseNs(0.0, 10e3);
    OutputClock clock(kRate);
    double offsetNs = 0.0;
    double before = 0.0; // the offset before the last step
    int since = 0;       // readings from the last step on; 0: none yet
    std::size_t next = 0;
    double worstOnLine = 0.0;
    double lastLine = 0.0;
    int moves = 0;
    for (std::int64_t frame = 0; frame < std::int64_t(kRate * 20); frame += 480) {
        const double seconds = double(frame) / kRate;
        double lateNs = 0.0;
        bool reported = false;
        for (; next < c.steps.size() && seconds >= c.steps[next].atSeconds; ++next) {
            const ReadingStep& step = c.steps[next];
            if (step.single) {
                lateNs += step.ns;
            } else {
                before = offsetNs;
                offsetNs += step.ns;
                since = 0;
                reported = reported || step.reported;
            }
        }
        since += since > 0 || offsetNs != before ? 1 : 0;
        const double trueNs = 1e9 + double(frame) * 1e9 / kRate + offsetNs;
        if (reported) {
            clock.lostPlace();
        }
        clock.update(frame, std::llround(trueNs + lateNs + noiseNs(random)));
        if (seconds < 10.0) {
            continue;
        }
        // A first beat placed now, against the frame that is heard then, and against the one
        // that would be, had the output never stepped: where the beats' line lies.
        const double dueNs = trueNs + kFirstBeatAheadNs;
        const double placed = clock.frameAt(std::llround(dueNs));
        ASSERT_TRUE(std::isfinite(placed)) << c.name;
        const double off = placed - double(frame) - kFirstBeatAheadNs * kRate / 1e9;
        const double line = placed - (dueNs - 1e9) * kRate / 1e9;
        if (since == 0 || since >= c.followedWithin) {
            worstOnLine = std::max(worstOnLine, std::abs(off));
        } else {
            // Not yet followed: on the line before the step, settled to well within a frame.
            EXPECT_NEAR(off, (offsetNs - before) * kRate / 1e9, 1.0) << c.name << ", " << since;
        }
        if (seconds > 10.0 && std::abs(line - lastLine) > 2.0) {
            ++moves;
        }
        lastLine = line;
    }
    // Within five times the readings' 10 µs scatter (2.4 frames), which the line has just after
    // a step, through the reading or two since: far within the millisecond a click's beat needs.
    EXPECT_LT(worstOnLine, 2.5) << c.name;
    EXPECT_EQ(moves, c.moves) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    OutputClock, OutputClockSteps,
    ::testing::Values(
        // 5 ms later (an underrun) or earlier (a skip): said by the output, followed at once;
        // where only the readings show it, three of them in a row.
        StepCase{"LaterReported", {{12.0, 5e6}}, 1, 1},
        StepCase{"LaterUnreported", {{12.0, 5e6, false}}, 3, 1},
        StepCase{"EarlierReported", {{12.0, -5e6}}, 1, 1},
        StepCase{"EarlierUnreported", {{12.0, -5e6, false}}, 3, 1},
        // A stall of 300 ms that no one reported; steps one after another (and an underrun every
        // 0.4 s for 6 s), each followed.
        StepCase{"AStall", {{12.0, 300e6, false}}, 3, 1},
        StepCase{"LaterThenEarlier", {{12.0, 5e6}, {12.2, -15e6}}, 1, 2},
        StepCase{"RepeatedUnderruns",
                 {{12.0, 5e6},
                  {12.4, 5e6},
                  {12.8, 5e6},
                  {13.2, 5e6},
                  {13.6, 5e6},
                  {14.0, 5e6},
                  {14.4, 5e6},
                  {14.8, 5e6},
                  {15.2, 5e6},
                  {15.6, 5e6},
                  {16.0, 5e6},
                  {16.4, 5e6},
                  {16.8, 5e6},
                  {17.2, 5e6},
                  {17.6, 5e6},
                  {18.0, 5e6}},
                 1,
                 16},
        // A single reading 25 ms off: no step.
        StepCase{"OneLateWakeUp", {{12.0, 25e6, false, true}}, 0, 0},
        StepCase{"OneEarlyReading", {{12.0, -25e6, false, true}}, 0, 0}),
    [](const ::testing::TestParamInfo<StepCase>& info) { return std::string(info.param.name); });

TEST(OutputClock, JitteryReadingsDoNotTiltTheLineInTheFirstSeconds)
{
    // 10 ms buffers timed by the thread's own wake-ups (Wine's WASAPI): each reading late by a
    // tenth of a millisecond or so, now and then by a millisecond. A slope fitted to the first
    // few of them would be off by hundreds of ppm and carry the first beats off their grid.
    std::mt19937 random(5);
    std::normal_distribution<double> jitterMs(0.0, 0.1);
    std::uniform_int_distribution<int> now(0, 40);
    OutputClock clock(kRate);
    double worst = 0.0;
    for (std::int64_t frame = 0; frame < std::int64_t(kRate * 4); frame += 480) {
        const double trueNs = 2e9 + double(frame) * 1e9 / kRate;
        const double lateMs = std::abs(jitterMs(random)) + (now(random) == 0 ? 1.0 : 0.0);
        clock.update(frame, std::llround(trueNs + lateMs * 1e6));
        if (frame >= std::int64_t(kRate * 0.1)) {
            // A row's first beat, placed at its tick (its click at the stream's start, 300 ms
            // before its beat at 200 bpm).
            const double want = double(frame) + kFirstBeatAheadNs * kRate / 1e9;
            worst = std::max(
                worst, std::abs(clock.frameAt(std::llround(trueNs + kFirstBeatAheadNs)) - want));
        }
    }
    std::printf("a first beat within %.3f ms of its frame from 0.1 s on\n", worst / kRate * 1e3);
    // Within the millisecond a click's beat needs, from the first readings on: the slope a few of
    // them give is held within a device's tolerance (500 ppm: 0.1 ms over the lead), and a reading
    // a millisecond late among the first moves the line by a fraction of that.
    EXPECT_LT(worst, 1e-3 * kRate);
}

// The readings the outputs take from their servers, as each server serves a stream: buffer sizes,
// how the server's own account of "heard at" strays from the truth, the server's clock against the
// monotonic one, and the breaks an output reports (an underrun, a stall, a cycle missed).
struct ServerPattern
{
    const char* name = "";
    std::vector<std::size_t> buffers; // frames per buffer, repeating
    double noiseUs = 0.0;             // spread of each reading, normal
    double quantizeUs = 0.0;          // readings rounded to this grid (the graph's own rate)
    double ppm = 0.0;                 // the server's clock against the monotonic one
    double breakAtSeconds = 0.0;      // 0: none; else a gap of breakMs then a new place
    double breakMs = 0.0;
    bool reported = true; // the output says so (continuous = false), or the clock must notice
};

class ServerReadings : public ::testing::TestWithParam<ServerPattern>
{};

TEST_P(ServerReadings, MapEveryDueTimeToItsFrameWithinASample)
{
    const ServerPattern& p = GetParam();
    const double rate = kRate * (1.0 + p.ppm * 1e-6);
    std::mt19937 random(42);
    std::normal_distribution<double> noise(0.0, p.noiseUs * 1e3);
    OutputClock clock(kRate);
    double offsetNs = 0.0; // the silence a break put in
    bool broken = false;
    double worst = 0.0;
    std::int64_t frame = 0;
    for (std::size_t i = 0; double(frame) < kRate * 30.0; ++i) {
        const double seconds = double(frame) / kRate;
        bool continuous = true;
        if (p.breakAtSeconds > 0.0 && !broken && seconds >= p.breakAtSeconds) {
            broken = true;
            offsetNs += p.breakMs * 1e6;
            continuous = !p.reported;
        }
        const double trueNs = 1e9 + double(frame) * 1e9 / rate + offsetNs;
        double readNs = trueNs + noise(random);
        if (p.quantizeUs > 0.0) {
            readNs = std::round(readNs / (p.quantizeUs * 1e3)) * p.quantizeUs * 1e3;
        }
        if (!continuous) {
            clock.lostPlace();
        }
        clock.update(frame, std::llround(readNs));
        // A beep due a little later than this buffer lands on the frame the truth gives it; the
        // clock has two seconds to settle at the start and one after a break.
        const bool settled = seconds > 2.0 && !(broken && seconds < p.breakAtSeconds + 1.0);
        if (settled) {
            const double dueNs = trueNs + 30e6;
            const double want = double(frame) + 30e6 * rate / 1e9;
            worst = std::max(worst, std::abs(clock.frameAt(std::llround(dueNs)) - want));
        }
        frame += std::int64_t(p.buffers[i % p.buffers.size()]);
    }
    // Within a quarter of a sample: each beep lands on the frame the truth gives it.
    EXPECT_LT(worst, 0.25) << p.name;
    EXPECT_NEAR(clock.measuredRate() / rate - 1.0, 0.0, 2e-6) << p.name;
}

INSTANTIATE_TEST_SUITE_P(
    OutputClock, ServerReadings,
    ::testing::Values(
        // PulseAudio: even 10 ms buffers, its timing info good to about 10 us.
        ServerPattern{.name = "PulseAudio", .buffers = {480}, .noiseUs = 10.0},
        // PipeWire's graph at its default quantum, its clock exact; a sound card's crystal off.
        ServerPattern{.name = "PipeWire256", .buffers = {256}, .noiseUs = 0.5, .ppm = 35.0},
        // A stream's 480 frames served by a 256-frame graph: buffers of both sizes, unevenly.
        ServerPattern{.name = "PipeWire480on256",
                      .buffers = {256, 224, 256, 256, 224, 256, 512},
                      .noiseUs = 0.5,
                      .ppm = -20.0},
        ServerPattern{.name = "PipeWireQuantum32", .buffers = {32}, .noiseUs = 0.5},
        ServerPattern{.name = "PipeWireQuantum1024", .buffers = {1024}, .noiseUs = 0.5},
        // A 44.1 kHz graph under the 48 kHz stream: the resampler's buffers of 278 and 279 frames,
        // the times on the graph's ticks.
        ServerPattern{.name = "PipeWire44100",
                      .buffers = {279, 278, 279, 278, 279, 279, 278},
                      .quantizeUs = 1e6 / 44100.0},
        // Underruns: the server played 7.5 ms of silence and says so.
        ServerPattern{.name = "PulseAudioUnderrun",
                      .buffers = {480},
                      .noiseUs = 10.0,
                      .breakAtSeconds = 12.0,
                      .breakMs = 7.5},
        // A stall of 300 ms, a cycle missed that no one reported, a step of one quantum.
        ServerPattern{.name = "PipeWireStall",
                      .buffers = {256},
                      .noiseUs = 0.5,
                      .breakAtSeconds = 12.0,
                      .breakMs = 300.0},
        ServerPattern{.name = "UnreportedSkip",
                      .buffers = {256},
                      .noiseUs = 0.5,
                      .breakAtSeconds = 12.0,
                      .breakMs = 5.333,
                      .reported = false},
        ServerPattern{.name = "UnreportedQuantum",
                      .buffers = {256},
                      .noiseUs = 0.5,
                      .breakAtSeconds = 12.0,
                      .breakMs = 256.0 / 48.0,
                      .reported = false}),
    [](const ::testing::TestParamInfo<ServerPattern>& info) { return info.param.name; });

// The outputs' sizes come from a span of time at the rate the stream took: ALSA's 10 ms periods
// in a 40 ms buffer, PortAudio's 5 ms callbacks, at 48 and 44.1 kHz alike.
TEST(FrameTime, SizesFollowTheRateTheStreamTook)
{
    struct Case
    {
        std::chrono::nanoseconds span;
        double rate;
        std::int64_t frames;
    };
    using namespace std::chrono_literals;
    for (const Case c :
         {Case{10ms, 48000.0, 480}, Case{40ms, 48000.0, 1920}, Case{10ms, 44100.0, 441},
          Case{40ms, 44100.0, 1764}, Case{5ms, 48000.0, 240}, Case{5ms, 44100.0, 221},
          Case{1s, 96000.0, 96000}}) {
        SCOPED_TRACE(c.rate);
        EXPECT_EQ(framesIn(c.span, c.rate), c.frames);
        // And back: a whole period of frames lasts its span, to the nanosecond.
        if (double(c.frames) == framesOf(c.span, c.rate)) {
            EXPECT_EQ(nsOfFrames(double(c.frames), c.rate), c.span.count());
        }
    }
    // A period that is not a whole number of frames keeps its fraction: 160 bpm at 44.1 kHz.
    EXPECT_DOUBLE_EQ(framesOf(375ms, 44100.0), 16537.5);
}

TEST(OutputSupport, SpreadsMonoToEveryChannelAsFloatsOrClippedIntegers)
{
    const std::vector<float> mono{0.5F, -1.0F, 1.5F};
    std::vector<float> floats(6);
    spreadToChannels(mono.data(), mono.size(), 2, floats.data());
    EXPECT_EQ(floats, (std::vector<float>{0.5F, 0.5F, -1.0F, -1.0F, 1.5F, 1.5F}));
    std::vector<std::int16_t> ints(9);
    spreadToChannels(mono.data(), mono.size(), 3, ints.data());
    EXPECT_EQ(ints, (std::vector<std::int16_t>{16383, 16383, 16383, -32767, -32767, -32767, 32767,
                                               32767, 32767}));
}

TEST(OutputSupport, ComparesALibraryVersionNumberByNumber)
{
    struct Case
    {
        const char* version;
        bool atLeast1381; // 1.3.81 or later
    };
    for (const Case& c : {Case{"1.3.81", true}, Case{"1.4.2", true}, Case{"2.0.0", true},
                          Case{"1.3.100", true}, Case{"1.4.2-rc1", true}, Case{"1.3.80", false},
                          Case{"1.2.99", false}, Case{"0.3.65", false}, Case{"1.10", false},
                          Case{"", false}, Case{"x.y.z", false}, Case{"1..3", false}}) {
        EXPECT_EQ(libraryAtLeast(c.version, 1, 3, 81), c.atLeast1381) << c.version;
    }
    EXPECT_FALSE(libraryAtLeast(nullptr, 0, 0, 0));
}

TEST(SpscQueue, CarriesBeepsFromTheWindowThreadToTheAudioThreadOntoTheirFrames)
{
    // The window's thread stamps beeps; the audio thread pops them into the mixer as it renders.
    const BeepSound sound(kRate);
    BeepMixer mixer(sound);
    OutputClock clock(kRate);
    SpscQueue<BeepRequest, 256> queue;
    constexpr int kBeeps = 400;
    constexpr std::int64_t kSpacing = 3000;
    constexpr std::int64_t kFirst = 24000;
    std::atomic<int> pushed{0};
    std::thread window([&] {
        for (int i = 0; i < kBeeps;) {
            if (queue.tryPush({timeOfFrame(kFirst + i * kSpacing)})) {
                pushed.store(++i, std::memory_order_release);
            }
        }
    });
    std::vector<float> out(std::size_t(kFirst + kBeeps * kSpacing + 4800));
    for (std::int64_t frame = 0; frame < std::int64_t(out.size()); frame += kBuffer) {
        // Like a real output, which is never ahead of the beeps asked for in time.
        const auto due = (frame + std::int64_t(kBuffer) - kFirst) / kSpacing + 1;
        while (pushed.load(std::memory_order_acquire) < std::min<std::int64_t>(due, kBeeps)) {
            std::this_thread::yield();
        }
        clock.update(frame, timeOfFrame(frame));
        while (mixer.hasRoom()) {
            const auto request = queue.tryPop();
            if (!request) {
                break;
            }
            mixer.schedule(*request);
        }
        const auto n = std::min<std::size_t>(kBuffer, out.size() - std::size_t(frame));
        mixer.render(out.data() + frame, n, frame, clock);
    }
    window.join();
    std::size_t at = 0;
    for (int i = 0; i < kBeeps; ++i) {
        at = firstNonZero(out, at);
        ASSERT_EQ(at, std::size_t(kFirst + i * kSpacing)) << i;
        at += sound.samples().size();
    }
}

TEST(SpscQueue, KeepsOrderRefusesWhenFullAndCrossesThreadsIntact)
{
    SpscQueue<BeepRequest, 4> small;
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(small.tryPush({i}));
    }
    EXPECT_FALSE(small.tryPush({99}));
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(small.tryPop()->atNs, i);
    }
    EXPECT_FALSE(small.tryPop().has_value());

    SpscQueue<BeepRequest, 64> queue;
    constexpr std::int64_t kItems = 200'000;
    std::thread producer([&] {
        for (std::int64_t i = 0; i < kItems;) {
            if (queue.tryPush({i})) {
                ++i;
            }
        }
    });
    // Every item is taken, whatever comes, so that the producer ends and is joined; a wrong one
    // fails the test after that.
    std::int64_t taken = 0;
    std::int64_t firstWrong = -1;
    std::int64_t wrongValue = -1;
    while (taken < kItems) {
        if (const auto item = queue.tryPop()) {
            if (item->atNs != taken && firstWrong < 0) {
                firstWrong = taken;
                wrongValue = item->atNs;
            }
            ++taken;
        }
    }
    producer.join();
    EXPECT_EQ(firstWrong, -1) << "item " << firstWrong << " came as " << wrongValue;
}

} // namespace
} // namespace metronome::sound
