// The output clock fed the timing answers real sound servers gave a stream (answers/, recorded by
// bench/timing_answers), with a beat of each of the seven rows placed through it at every tick,
// as a click's first beat is: each lands within a millisecond of where the answers around it put
// it, from the stream's first answers on and for minutes; and a step in the answers is followed
// within a few of them.

#include "output_clock.h"
#include "tempo_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace metronome::sound {
namespace {

constexpr double kRate = 48000.0;

struct Answer
{
    std::int64_t frame;
    std::int64_t heardAtNs;
    bool continuous;
    std::int64_t cameNs;
};

std::vector<Answer> loadAnswers(const std::string& name)
{
    std::ifstream in(std::string(METRONOME_ANSWERS_DIR) + "/" + name);
    std::vector<Answer> answers;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::istringstream fields(line);
        Answer a{};
        int continuous = 1;
        fields >> a.frame >> a.heardAtNs >> continuous >> a.cameNs;
        a.continuous = continuous != 0;
        answers.push_back(a);
    }
    return answers;
}

// A row's first beat is placed at its first tick, the tick's lead ahead of it: the output delay
// (40 ms at first, grown to 70 ms at the most in any stream measured) and the 100 ms a tick may be
// handled late. Placed 200 ms ahead, a beat is placed from fewer answers than any is.
constexpr double kLeadMs = 200.0;
// Where a click's beat must land: within a millisecond of the frame the answers around it give
// its time. That is all the clock is asked: a row's later beats are counted in frames, and each
// tick comes far enough ahead of its beat that its time may be a few ms off.
constexpr double kPlacedMs = 1.0;

struct Replayed
{
    std::vector<std::vector<double>> rows; // each row's beats' frames, as the beeper rounds them
    std::vector<std::vector<double>> dueNs;
    std::vector<std::vector<std::size_t>> told; // the answers the clock had as each was placed
    OutputClock clock{kRate};
};

/// Replays @p answers into a clock, as they came; each row starts @p startSeconds after the
/// first answer (a row a few hundred ms after the one before, as clicks come) and each beat is
/// placed kLeadMs before it is due, through the clock as the answers then had it, as the row's
/// first beat would be were its click a period before it.
Replayed replay(const std::vector<Answer>& answers, double startSeconds)
{
    Replayed r;
    const auto& table = core::TempoTable::rows();
    r.rows.resize(table.size());
    r.dueNs.resize(table.size());
    r.told.resize(table.size());
    const std::int64_t t0 = answers.front().cameNs;
    std::vector<std::int64_t> next(table.size());
    for (std::size_t k = 0; k < table.size(); ++k) {
        const auto click = t0 + std::int64_t((startSeconds + 0.15 * double(k)) * 1e9);
        next[k] = click + std::int64_t(table[k].period.count()) * 1'000'000;
    }
    const auto ahead = std::int64_t(kLeadMs * 1e6);
    std::size_t i = 0;
    while (true) {
        // The next beat to be placed, and every answer that came before it is.
        std::size_t k = 0;
        for (std::size_t j = 1; j < table.size(); ++j) {
            if (next[j] < next[k]) {
                k = j;
            }
        }
        const std::int64_t placeAt = next[k] - ahead;
        if (answers.back().cameNs < placeAt) {
            break;
        }
        for (; i < answers.size() && answers[i].cameNs <= placeAt; ++i) {
            if (!answers[i].continuous) {
                r.clock.lostPlace();
            }
            if (answers[i].heardAtNs != 0) {
                r.clock.update(answers[i].frame, answers[i].heardAtNs);
            }
        }
        if (r.clock.valid()) {
            r.rows[k].push_back(std::round(r.clock.frameAt(next[k])));
            r.dueNs[k].push_back(double(next[k]));
            r.told[k].push_back(i);
        }
        next[k] += std::int64_t(table[k].period.count()) * 1'000'000;
    }
    return r;
}

/// Every row has a beat for each of its periods from its start to the last answer, each placed on
/// a frame: a clock that lost its line, or gave no frame, fails here rather than measuring well.
void expectEveryBeatPlaced(const std::vector<Answer>& answers, const Replayed& r)
{
    const double seconds = double(answers.back().cameNs - answers.front().cameNs) / 1e9;
    const auto& table = core::TempoTable::rows();
    for (std::size_t k = 0; k < r.rows.size(); ++k) {
        const double period = double(table[k].period.count()) / 1000.0;
        EXPECT_GE(double(r.rows[k].size()), (seconds - 2.0) / period - 1.0) << "row " << k;
        for (const double frame : r.rows[k]) {
            ASSERT_TRUE(std::isfinite(frame)) << "row " << k;
        }
    }
}

/// The answers that tell a time (the first of a stream may not), from @p from to @p to.
std::vector<Answer> telling(const std::vector<Answer>& answers, std::size_t from = 0,
                            std::size_t to = SIZE_MAX)
{
    std::vector<Answer> told;
    for (std::size_t i = from; i < std::min(to, answers.size()); ++i) {
        if (answers[i].heardAtNs != 0) {
            told.push_back(answers[i]);
        }
    }
    return told;
}

/// Where the answers within 10 s of @p atNs say the frame heard at @p atNs is.
double answeredFrame(const std::vector<Answer>& told, double atNs)
{
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (const Answer& a : told) {
        const double x = (double(a.heardAtNs) - atNs) / 1e9;
        if (std::abs(x) > 10.0) {
            continue;
        }
        const double y = double(a.frame);
        n += 1;
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
    }
    const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    return (sy - slope * sx) / n;
}

/// The farthest beat due from @p fromSeconds to @p toSeconds after the first answer from the frame
/// the answers give its due time, in ms.
double worstFromAnswers(const std::vector<Answer>& answers, const Replayed& r, double fromSeconds,
                        double toSeconds = 1e9)
{
    const std::vector<Answer> told = telling(answers);
    const double from = double(answers.front().cameNs) + fromSeconds * 1e9;
    const double to = double(answers.front().cameNs) + toSeconds * 1e9;
    double worst = 0.0;
    for (std::size_t k = 0; k < r.rows.size(); ++k) {
        for (std::size_t b = 0; b < r.rows[k].size(); ++b) {
            const double due = r.dueNs[k][b];
            if (due >= from && due < to) {
                worst = std::max(worst,
                                 std::abs(r.rows[k][b] - answeredFrame(told, due)) / kRate * 1e3);
            }
        }
    }
    return worst;
}

struct Recorded
{
    const char* file;
    const char* what;
    double seconds = 0.0; // the answers of the first so many seconds only; 0: all of them
};

class RecordedAnswers : public ::testing::TestWithParam<Recorded>
{};

TEST_P(RecordedAnswers, EveryBeatIsPlacedWithinAMillisecondOfTheAnswers)
{
    auto answers = loadAnswers(GetParam().file);
    ASSERT_GT(answers.size(), 100U) << GetParam().file;
    if (GetParam().seconds > 0.0) {
        const auto end = answers.front().cameNs + std::int64_t(GetParam().seconds * 1e9);
        std::erase_if(answers, [end](const Answer& a) { return a.cameNs >= end; });
    }
    // The first rows' clicks come as the stream starts: their first beats are placed from its
    // first answers.
    const Replayed r = replay(answers, 0.3);
    expectEveryBeatPlaced(answers, r);
    const double all = worstFromAnswers(answers, r, 0.0);
    const double settled = worstFromAnswers(answers, r, 3.0);
    std::printf("%s: every beat within %.3f ms of the answers' line (%.3f ms after 3 s)\n",
                GetParam().what, all, settled);
    EXPECT_LT(all, kPlacedMs);
}

class LongRecordedAnswers : public ::testing::TestWithParam<Recorded>
{};

TEST_P(LongRecordedAnswers, TheLineKeepsToTheAnswersForMinutes)
{
    // Ten minutes of answers, which wander by tens of µs over tens of seconds: in each minute,
    // every beat within a millisecond of the frame the answers give its due time.
    const auto answers = loadAnswers(GetParam().file);
    ASSERT_GT(answers.size(), 1000U) << GetParam().file;
    const Replayed r = replay(answers, 0.3);
    expectEveryBeatPlaced(answers, r);
    const double seconds = double(answers.back().cameNs - answers.front().cameNs) / 1e9;
    double worst = 0.0;
    std::string minutes;
    for (double from = 0.0; from + 60.0 <= seconds; from += 60.0) {
        const double minute = worstFromAnswers(answers, r, from, from + 60.0);
        worst = std::max(worst, minute);
        char text[32];
        std::snprintf(text, sizeof text, " %.3f", minute);
        minutes += text;
    }
    std::printf("%s: each minute's farthest beat from the answers, ms:%s\n", GetParam().what,
                minutes.c_str());
    EXPECT_LT(worst, kPlacedMs);
}

INSTANTIATE_TEST_SUITE_P(
    OutputClock, LongRecordedAnswers,
    ::testing::Values(Recorded{"pulse16-null-600s.txt", "PulseAudio 16.1, null sink, 10 min"},
                      Recorded{"pulse17-null-600s.txt", "PulseAudio 17.0, null sink, 10 min"}),
    [](const ::testing::TestParamInfo<Recorded>& info) {
        std::string name = info.param.file;
        name = name.substr(0, name.find('-'));
        return name;
    });

/// A step in @p answers from answer @p step on, replayed into a clock that is asked after each
/// answer where a beat due kLeadMs after the answer came goes: while no answer from the step on
/// has come, within kPlacedMs of where the answers before it put the beat's time; once
/// @p withinAnswers have, within kPlacedMs of where those from the step on put it. In between,
/// between the two lines, or up to @p lateMs past the new one (where the first answers after the
/// step are late themselves). Returns how many answers from the step on the clock took to follow
/// it: from then on, every beat is on the new line.
std::size_t expectStepFollowed(const std::vector<Answer>& answers, std::size_t step,
                               std::size_t withinAnswers, double lateMs, const std::string& what)
{
    const std::vector<Answer> before = telling(answers, 0, step);
    const std::vector<Answer> after = telling(answers, step);
    const double placed = kPlacedMs * kRate / 1e3;
    const double late = lateMs * kRate / 1e3;
    OutputClock clock{kRate};
    std::size_t took = 1;
    for (std::size_t i = 0; i < answers.size(); ++i) {
        if (!answers[i].continuous) {
            clock.lostPlace();
        }
        if (answers[i].heardAtNs != 0) {
            clock.update(answers[i].frame, answers[i].heardAtNs);
        }
        if (!clock.valid()) {
            continue;
        }
        const double dueNs = double(answers[i].cameNs) + kLeadMs * 1e6;
        const double frame = std::round(clock.frameAt(std::llround(dueNs)));
        const double oldLine = answeredFrame(before, dueNs);
        const double newLine = answeredFrame(after, dueNs);
        const std::size_t since = i >= step ? i + 1 - step : 0;
        if (since == 0) {
            EXPECT_NEAR(frame, oldLine, placed) << what << ", answer " << i;
        } else if (since >= withinAnswers) {
            EXPECT_NEAR(frame, newLine, placed) << what << ", " << since << " answers on";
        } else {
            // The new line lies this way of the old one: frames heard later come out lower.
            const double toward = newLine < oldLine ? -1.0 : 1.0;
            EXPECT_GE((frame - oldLine) * toward, -placed) << what << ", " << since << " on";
            EXPECT_LE((frame - newLine) * toward, late + placed) << what << ", " << since << " on";
        }
        if (since > 0 && std::abs(frame - newLine) > placed) {
            took = std::max(took, since + 1);
        }
    }
    return took;
}

// A row is counted on one place of one clock's frames. Each path's stream, and each rate, has a
// clock of its own: their places must differ, or a row counted on the old stream's frames would
// take the new stream's for the same (a move from PipeWire's output to PulseAudio's, say).
TEST(OutputClockPlaces, NoTwoClocksShareAPlace)
{
    OutputClock pulled(48000.0);
    OutputClock written(48000.0);
    OutputClock other(44100.0);
    pulled.update(0, 1'000'000'000);
    written.update(0, 1'000'000'000);
    other.update(0, 1'000'000'000);
    EXPECT_NE(pulled.line().place, written.line().place);
    EXPECT_NE(written.line().place, other.line().place);
    EXPECT_NE(pulled.line().place, other.line().place);
    const auto before = pulled.line().place;
    pulled.reset();
    pulled.update(48000, 2'000'000'000);
    EXPECT_NE(pulled.line().place, before) << "a restart is a new place";
    EXPECT_NE(pulled.line().place, written.line().place);
}

TEST(OutputClockReplay, AStepInTheAnswersIsFollowedWithinAFewOfThem)
{
    // From 30 s on the output plays every frame 5 ms later (it played 5 ms of silence in between)
    // or 5 ms earlier (it skipped some): said by the output with its next answer, or left for the
    // clock to notice. Reported, the step is followed from the answer that says it on; left to
    // the clock, a few answers on, where a late wake-up or two would not yet move it.
    const auto recorded = loadAnswers("pulse17-null-60s.txt");
    ASSERT_GT(recorded.size(), 100U);
    struct Step
    {
        std::int64_t ns;
        bool reported;
        std::size_t withinAnswers;
    };
    for (const Step step : {Step{5'000'000, true, 1}, Step{5'000'000, false, 3},
                            Step{-5'000'000, true, 1}, Step{-5'000'000, false, 3}}) {
        const std::string what = std::string(step.ns > 0 ? "later" : "earlier") +
                                 (step.reported ? ", reported" : ", unreported");
        auto answers = recorded;
        const std::int64_t at = answers.front().cameNs + 30'000'000'000;
        std::size_t first = answers.size();
        for (std::size_t i = 0; i < answers.size(); ++i) {
            Answer& a = answers[i];
            if (a.cameNs >= at && a.heardAtNs != 0) {
                a.heardAtNs += step.ns;
                a.continuous = !(first == answers.size() && step.reported);
                first = std::min(first, i);
            }
        }
        const std::size_t took = expectStepFollowed(answers, first, step.withinAnswers, 0.0, what);
        std::printf("5 ms %s: followed from the answer %zu on\n", what.c_str(), took);
    }
}

TEST(OutputClockReplay, WinesStallIsFollowedWithinAFewAnswers)
{
    // Wine's WASAPI: 17.1 s in, the Wine server stalled the audio thread as it saved the
    // registry; the stream underran, and from then on every frame is heard 17.7 ms later than
    // before, which the output does not report. The first answers after the stall are late
    // themselves, by up to 9.3 ms more: the line may follow them there for the few answers it
    // takes to find where the later ones lie, 10 ms buffers apart.
    const auto answers = loadAnswers("wine-wasapi-pulse16-30s.txt");
    ASSERT_GT(answers.size(), 1000U);
    // The stall: the first answer 10 ms later than the one before it says.
    std::size_t stall = 0;
    for (std::size_t i = 2; i < answers.size() && stall == 0; ++i) {
        const double told = double(answers[i].heardAtNs - answers[i - 1].heardAtNs) -
                            double(answers[i].frame - answers[i - 1].frame) * 1e9 / kRate;
        if (answers[i - 1].heardAtNs != 0 && told > 10e6) {
            stall = i;
        }
    }
    ASSERT_GT(stall, 0U);
    const std::size_t took = expectStepFollowed(answers, stall, 10, 10.0, "Wine's stall");
    std::printf("Wine's stall: followed from the answer %zu after it on\n", took);
}

INSTANTIATE_TEST_SUITE_P(
    OutputClock, RecordedAnswers,
    ::testing::Values(Recorded{"pulse16-null-60s.txt", "PulseAudio 16.1, null sink"},
                      Recorded{"pulse17-null-60s.txt", "PulseAudio 17.0, null sink"},
                      Recorded{"pipewire14-null-60s.txt", "PipeWire 1.4, null sink"},
                      // Up to its stall (the step test's).
                      Recorded{"wine-wasapi-pulse16-30s.txt",
                               "Wine's WASAPI on PulseAudio 16.1, null sink", 16.5}),
    [](const ::testing::TestParamInfo<Recorded>& info) {
        std::string name = info.param.file;
        name = name.substr(0, name.find('-'));
        return name;
    });

} // namespace
} // namespace metronome::sound
