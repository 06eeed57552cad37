// The real window under a long run of random input: clicks anywhere on its controls, the keys a
// user moves and presses with, and time passing, from a seeded generator. After every step the
// window must agree with what its input said: a row sounds exactly when the last action on it was
// a start, at most one option is marked and it is the one last chosen, focus is on a control in
// the tab order, and a silent row's timer never ticks. A failure prints the seed and the shortest
// run of steps that shows it.
//
// METRONOME_MONKEY_SEED and METRONOME_MONKEY_STEPS set the seed and the number of steps.

#include "form1.h"

#include "shown_form1.h"

#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <array>
#include <cstdio>
#include <memory>
#include <optional>
#include <random>
#include <vector>

using metronome::core::TempoTable;
using metronome::testing::Millis;
using metronome::testing::ShownForm1;
using metronome::ui::Form1;

namespace {

constexpr std::size_t kRows = TempoTable::kSize;

struct Step
{
    enum Kind
    {
        Click,
        Key,
        Wait
    } kind;
    QPoint at;
    int key;
    int ms;
};

QString describe(const Step& s)
{
    switch (s.kind) {
    case Step::Click:
        return QStringLiteral("click %1,%2").arg(s.at.x()).arg(s.at.y());
    case Step::Key:
        return QStringLiteral("key %1").arg(QKeySequence(s.key).toString());
    case Step::Wait:
        return QStringLiteral("wait %1 ms").arg(s.ms);
    }
    return {};
}

// One window and the model of what its input asked for.
class Run
{
public:
    Run()
    {
        for (std::size_t row = 0; row < kRows; ++row) {
            QObject::connect(m_shown.form.option(row), &QRadioButton::clicked, &m_shown.form,
                             [this, row] {
                                 m_running[row] = true;
                                 m_chosen = row;
                             });
            QObject::connect(m_shown.form.stopButton(row), &QPushButton::clicked, &m_shown.form,
                             [this, row] { m_running[row] = false; });
        }
        m_ready = m_shown.show() && m_shown.activate();
    }

    [[nodiscard]] bool ready() const { return m_ready; }

    /// Does @p step and checks the window; the broken rule, if any.
    std::optional<QString> apply(const Step& step)
    {
        std::array<std::size_t, kRows> ticksBefore{};
        for (std::size_t row = 0; row < kRows; ++row) {
            ticksBefore[row] = m_shown.clock.timers()[row]->ticks();
        }
        switch (step.kind) {
        case Step::Click:
            QTest::mouseClick(m_shown.form.windowHandle(), Qt::LeftButton, {}, step.at);
            break;
        case Step::Key:
            QTest::keyClick(m_shown.form.windowHandle(), Qt::Key(step.key));
            break;
        case Step::Wait:
            m_shown.clock.advance(Millis{step.ms});
            break;
        }
        for (std::size_t row = 0; row < kRows; ++row) {
            if (m_shown.form.channels().channel(row)->running() != m_running[row]) {
                return QStringLiteral("row %1 %2")
                    .arg(row)
                    .arg(m_running[row] ? "is silent" : "sounds");
            }
            if (step.kind == Step::Wait && !m_running[row] &&
                m_shown.clock.timers()[row]->ticks() != ticksBefore[row]) {
                return QStringLiteral("silent row %1 ticked").arg(row);
            }
        }
        int marked = 0;
        for (std::size_t row = 0; row < kRows; ++row) {
            if (m_shown.form.option(row)->isChecked()) {
                ++marked;
                if (!m_chosen || *m_chosen != row) {
                    return QStringLiteral("option %1 is marked, not the one last chosen").arg(row);
                }
            }
        }
        if (marked != (m_chosen ? 1 : 0)) {
            return QStringLiteral("%1 options marked").arg(marked);
        }
        QWidget* focus = QApplication::focusWidget();
        if (focus == nullptr || focus->parentWidget() != &m_shown.form) {
            return QStringLiteral("focus is on no control of the window");
        }
        return std::nullopt;
    }

private:
    ShownForm1 m_shown;
    std::array<bool, kRows> m_running{};
    std::optional<std::size_t> m_chosen;
    bool m_ready = false;
};

std::optional<QString> failure(const std::vector<Step>& steps, std::size_t* at = nullptr)
{
    Run run;
    if (!run.ready()) {
        return QStringLiteral("the window did not become active");
    }
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (auto broken = run.apply(steps[i])) {
            if (at != nullptr) {
                *at = i;
            }
            return broken;
        }
    }
    return std::nullopt;
}

// Drops ever smaller chunks of the steps as long as what is left still fails.
std::vector<Step> shrink(std::vector<Step> steps)
{
    for (std::size_t chunk = steps.size() / 2; chunk >= 1; chunk /= 2) {
        for (std::size_t i = 0; i + chunk <= steps.size();) {
            std::vector<Step> shorter(steps.begin(), steps.begin() + std::ptrdiff_t(i));
            shorter.insert(shorter.end(), steps.begin() + std::ptrdiff_t(i + chunk), steps.end());
            if (failure(shorter)) {
                steps = std::move(shorter);
            } else {
                i += chunk;
            }
        }
    }
    return steps;
}

std::vector<Step> randomSteps(std::uint32_t seed, std::size_t count, const Form1& probe)
{
    std::mt19937 random(seed);
    std::vector<QRect> places;
    for (QWidget* child : probe.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        places.push_back(child->geometry());
    }
    places.push_back(probe.rect()); // anywhere at all, the window's own background included
    const std::array<int, 8> keys{Qt::Key_Tab,   Qt::Key_Backtab, Qt::Key_Space, Qt::Key_Left,
                                  Qt::Key_Right, Qt::Key_Up,      Qt::Key_Down,  Qt::Key_Return};
    std::vector<Step> steps;
    steps.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const int what = int(random() % 100);
        if (what < 50) {
            const QRect r = places[random() % places.size()];
            steps.push_back({Step::Click,
                             {r.x() + int(random() % unsigned(r.width())),
                              r.y() + int(random() % unsigned(r.height()))},
                             0,
                             0});
        } else if (what < 90) {
            steps.push_back({Step::Key, {}, keys[random() % keys.size()], 0});
        } else {
            steps.push_back({Step::Wait, {}, 0, int(random() % 1500)});
        }
    }
    return steps;
}

} // namespace

class MonkeyTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void randomInputKeepsTheWindowTrueToItsInput();
};

void MonkeyTest::randomInputKeepsTheWindowTrueToItsInput()
{
    const QByteArray seedText = qgetenv("METRONOME_MONKEY_SEED");
    const std::uint32_t seed = seedText.isEmpty() ? std::random_device{}() : seedText.toUInt();
    const QByteArray stepsText = qgetenv("METRONOME_MONKEY_STEPS");
    const std::size_t count = stepsText.isEmpty() ? 100'000 : stepsText.toULongLong();
    std::printf("monkey: seed %u, %zu steps (METRONOME_MONKEY_SEED=%u to repeat)\n", seed, count,
                seed);
    std::fflush(stdout);

    std::vector<Step> steps;
    {
        const ShownForm1 probe; // never shown: only its controls' places are read
        steps = randomSteps(seed, count, probe.form);
    }
    std::size_t at = 0;
    if (const auto broken = failure(steps, &at)) {
        steps.resize(at + 1);
        const std::vector<Step> shortest = shrink(steps);
        QString report = QStringLiteral("seed %1: %2 after step %3; shortest run of %4 steps:")
                             .arg(seed)
                             .arg(*broken)
                             .arg(at)
                             .arg(shortest.size());
        for (const Step& s : shortest) {
            report += QStringLiteral("\n  ") + describe(s);
        }
        QFAIL(qPrintable(report));
    }
}

QTEST_MAIN(MonkeyTest)
#include "monkey_test.moc"
