// The output clock fed the timing answers real sound servers gave a stream (answers/, recorded by
// bench/timing_answers), with all seven rows' beats placed through it as the beeper places them:
// beats a period apart come out a whole period of frames apart, whatever the answers wander; the
// line still keeps to the answers over minutes; and a step in them moves the line once.

#include "line_fit.h"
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

/// The largest distance of a point (i, y[i]) from the least-squares line through them all.
double offLine(const std::vector<double>& y)
{
    const FittedLine line = fitLine(y);
    double worst = 0.0;
    for (std::size_t i = 0; i < y.size(); ++i) {
        worst = std::max(worst, std::abs(y[i] - line.at(i)));
    }
    return worst;
}

struct Replayed
{
    std::vector<std::vector<double>> rows; // each row's beats' frames, as the beeper rounds them
    std::vector<std::vector<double>> dueNs;
    OutputClock clock{kRate};
};

/// Replays @p answers into a clock, as they came; each row starts @p startSeconds after the
/// first answer (a row a few hundred ms after the one before, as clicks come) and each beat is
/// placed @p aheadMs before it is due, through the clock as the answers then had it.
Replayed replay(const std::vector<Answer>& answers, double startSeconds, double aheadMs)
{
    Replayed r;
    const auto& table = core::TempoTable::rows();
    r.rows.resize(table.size());
    r.dueNs.resize(table.size());
    const std::int64_t t0 = answers.front().cameNs;
    std::vector<std::int64_t> next(table.size());
    for (std::size_t k = 0; k < table.size(); ++k) {
        const auto click = t0 + std::int64_t((startSeconds + 0.15 * double(k)) * 1e9);
        next[k] = click + std::int64_t(table[k].period.count()) * 1'000'000;
    }
    const auto ahead = std::int64_t(aheadMs * 1e6);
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

struct Figures
{
    double worstOffLine = 0.0;     // frames: the farthest beat from its row's line
    double worstFromAnswers = 0.0; // ms: the farthest beat from the frame the answers around its
                                   // due time (a line through those of 10 s either side) give it
};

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

/// The figures over the beats due from @p fromSeconds to @p toSeconds after the first answer.
Figures measure(const std::vector<Answer>& answers, const Replayed& r, double fromSeconds,
                double toSeconds = 1e9)
{
    std::vector<Answer> told;
    std::copy_if(answers.begin(), answers.end(), std::back_inserter(told),
                 [](const Answer& a) { return a.heardAtNs != 0; });
    Figures f;
    const double from = double(answers.front().cameNs) + fromSeconds * 1e9;
    const double to = double(answers.front().cameNs) + toSeconds * 1e9;
    for (std::size_t k = 0; k < r.rows.size(); ++k) {
        std::vector<double> kept;
        for (std::size_t b = 0; b < r.rows[k].size(); ++b) {
            const double due = r.dueNs[k][b];
            if (due < from || due >= to) {
                continue;
            }
            kept.push_back(r.rows[k][b]);
            f.worstFromAnswers =
                std::max(f.worstFromAnswers,
                         std::abs(r.rows[k][b] - answeredFrame(told, due)) / kRate * 1e3);
        }
        if (kept.size() >= 3) {
            f.worstOffLine = std::max(f.worstOffLine, offLine(kept));
        }
    }
    return f;
}

struct Recorded
{
    const char* file;
    const char* what;
    double seconds = 0.0; // the answers of the first so many seconds only; 0: all of them
};

class RecordedAnswers : public ::testing::TestWithParam<Recorded>
{};

TEST_P(RecordedAnswers, BeatsAPeriodApartComeOutAWholePeriodOfFramesApart)
{
    auto answers = loadAnswers(GetParam().file);
    ASSERT_GT(answers.size(), 100U) << GetParam().file;
    if (GetParam().seconds > 0.0) {
        const auto end = answers.front().cameNs + std::int64_t(GetParam().seconds * 1e9);
        std::erase_if(answers, [end](const Answer& a) { return a.cameNs >= end; });
    }
    const Replayed r = replay(answers, 0.3, 50.0);
    expectEveryBeatPlaced(answers, r);
    const Figures all = measure(answers, r, 0.0);
    const Figures settled = measure(answers, r, 3.0);
    const Figures fitted = measure(answers, r, 10.0);
    std::printf("%s: every beat within %.2f frames of its row's line (%.2f after 3 s, %.2f after "
                "10 s), within %.3f ms of the answers' line\n",
                GetParam().what, all.worstOffLine, settled.worstOffLine, fitted.worstOffLine,
                all.worstFromAnswers);
    // The first 10 s fit the line to the answers, and the first beats bend with it (by two
    // frames under PulseAudio, six under Wine, whose answers scatter by 0.4 ms); from then on the
    // line follows the device's drift alone, and every row's beats lie on a line of their own to
    // within a frame, rounding to whole frames included, however the answers wander.
    EXPECT_LE(fitted.worstOffLine, 1.0);
    EXPECT_LT(all.worstFromAnswers, 0.5);
}

class LongRecordedAnswers : public ::testing::TestWithParam<Recorded>
{};

TEST_P(LongRecordedAnswers, TheLineStaysStraightForMinutesAndKeepsToTheAnswers)
{
    // Ten minutes: in each minute from the end of the first fit on, every row's beats lie on a
    // line of their own to a frame and a half, rounding to whole frames included; and every beat
    // stays within a millisecond of the frame the answers give its due time.
    const auto answers = loadAnswers(GetParam().file);
    ASSERT_GT(answers.size(), 1000U) << GetParam().file;
    const Replayed r = replay(answers, 0.3, 50.0);
    expectEveryBeatPlaced(answers, r);
    const double seconds = double(answers.back().cameNs - answers.front().cameNs) / 1e9;
    double bent = 0.0;
    double worst = 0.0;
    std::string minutes;
    for (double from = 10.0; from + 60.0 <= seconds; from += 60.0) {
        const Figures minute = measure(answers, r, from, from + 60.0);
        bent = std::max(bent, minute.worstOffLine);
        worst = std::max(worst, minute.worstFromAnswers);
        char text[32];
        std::snprintf(text, sizeof text, " %.2f", minute.worstOffLine);
        minutes += text;
    }
    std::printf("%s: each minute's farthest beat from its row's line, frames:%s; within %.3f ms "
                "of the answers\n",
                GetParam().what, minutes.c_str(), worst);
    EXPECT_LE(bent, 1.5);
    EXPECT_LT(worst, 1.0);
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

TEST(OutputClockReplay, AStepInTheAnswersMovesTheLineOnce)
{
    // From 30 s on the output plays every frame 5 ms later (it played 5 ms of silence in between)
    // or 5 ms earlier (it skipped some): said by the output with its next answer, or left for the
    // clock to notice. After a step to later times the beats keep the old line until the new one
    // is found; after one to earlier times they move at once, and the new line's first readings
    // move them by less than a frame or two more.
    const auto recorded = loadAnswers("pulse17-null-60s.txt");
    ASSERT_GT(recorded.size(), 100U);
    struct Step
    {
        std::int64_t ns;
        bool reported;
    };
    for (const Step step : {Step{5'000'000, true}, Step{5'000'000, false}, Step{-5'000'000, true},
                            Step{-5'000'000, false}}) {
        const double stepFrames = double(step.ns) * kRate / 1e9;
        const std::string what = std::string(step.ns > 0 ? "later" : "earlier") +
                                 (step.reported ? ", reported" : ", unreported");
        auto answers = recorded;
        const std::int64_t at = answers.front().cameNs + 30'000'000'000;
        bool first = true;
        for (Answer& a : answers) {
            if (a.cameNs >= at && a.heardAtNs != 0) {
                a.heardAtNs += step.ns;
                a.continuous = !(first && step.reported);
                first = false;
            }
        }
        const Replayed r = replay(answers, 0.3, 50.0);
        expectEveryBeatPlaced(answers, r);
        for (std::size_t k = 0; k < r.rows.size(); ++k) {
            // Each interval against the row's own, in frames: one of them takes the step.
            const auto& beats = r.rows[k];
            std::vector<double> intervals;
            for (std::size_t b = 1; b < beats.size(); ++b) {
                intervals.push_back(beats[b] - beats[b - 1]);
            }
            ASSERT_FALSE(intervals.empty()) << "row " << k;
            auto sorted = intervals;
            std::sort(sorted.begin(), sorted.end());
            const double usual = sorted[sorted.size() / 2];
            int steps = 0;
            double worst = 0.0;
            for (const double interval : intervals) {
                const double off = interval - usual;
                if (std::abs(off + stepFrames) <= 3.0) {
                    ++steps;
                } else {
                    worst = std::max(worst, std::abs(off));
                }
            }
            EXPECT_EQ(steps, 1) << "row " << k << ", " << what;
            EXPECT_LE(worst, 3.0) << "row " << k << ", " << what;
        }
    }
}

TEST(OutputClockReplay, WinesStallMovesTheLineOnce)
{
    // Wine's WASAPI: 17.1 s in, the Wine server stalled the audio thread as it saved the
    // registry; the stream underran, and from then on every frame is heard 17.7 ms later than
    // before. The first answers after the stall are late themselves, by up to 9 ms more.
    const auto answers = loadAnswers("wine-wasapi-pulse16-30s.txt");
    ASSERT_GT(answers.size(), 1000U);
    const Replayed r = replay(answers, 0.3, 50.0);
    expectEveryBeatPlaced(answers, r);
    const double fitted = double(answers.front().cameNs) + 10e9;
    for (std::size_t k = 0; k < r.rows.size(); ++k) {
        // Each interval from the end of the first fit on against the row's own, in frames.
        const auto& beats = r.rows[k];
        std::vector<double> intervals;
        for (std::size_t b = 1; b < beats.size(); ++b) {
            if (r.dueNs[k][b - 1] >= fitted) {
                intervals.push_back(beats[b] - beats[b - 1]);
            }
        }
        ASSERT_FALSE(intervals.empty()) << "row " << k;
        auto sorted = intervals;
        std::sort(sorted.begin(), sorted.end());
        const double usual = sorted[sorted.size() / 2];
        std::vector<double> moves;
        for (const double interval : intervals) {
            if (std::abs(interval - usual) > 1.0) {
                moves.push_back(interval - usual);
            }
        }
        ASSERT_EQ(moves.size(), 1U) << "row " << k;
        EXPECT_NEAR(moves[0], -850.0, 5.0) << "row " << k;
    }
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
