// The main window on Qt's offscreen platform: its layout, tab order and start state, and the wiring
// of real mouse clicks and key presses to the beat channels, with the timers replaced by fake ones
// on simulated time.

#include "form1.h"

#include "shown_form1.h"

#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTest>

#include <array>
#include <memory>

using metronome::core::TempoTable;
using metronome::testing::Millis;
using metronome::testing::ShownForm1;
using metronome::ui::Form1;

namespace {

using enum metronome::core::RowIndex;

} // namespace

// Drives a real window with mouse and keyboard events and compares what it shows with what its
// beat channels do. QtTest runs init before and cleanup after each test, and each data row, so no
// test sees another's choices. Input enters through Qt's own event delivery; time passes only when
// a test advances the fake clock, which makes the expected beat counts exact. The helpers read the
// result at different points: the marks from the options, the running state from the channels, the
// beats from the fake timers.
class Form1Test : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void controlsStandWhereTheLayoutPutsThem_data();
    void controlsStandWhereTheLayoutPutsThem();
    void windowHasAFixedSizeAndNoMinimiseOrMaximise();
    void opensWithNothingChosenNothingRunningAndFocusOnSixty();
    void tabWalksTheControlsInTheListedOrder();
    void textsFitTheirControlsAtTheLargestFittingSize();
    void aFontTooLargeForTheControlsShrinksToTheLargestThatFits();
    void colours();

    void chooseSixtyThenOneTwentyBothSoundOnlyOneTwentyMarked();
    void stopSilencesItsRowAndLeavesTheMark();
    void stopOfASilentRowChangesNothing();
    void everyOptionTopToBottomAllSoundOnlyTwoHundredMarked();
    void clickOnTheMarkedOptionStartsItsRowAgain();
    void clickInsideAStopButtonNeverReachesTheOption_data();
    void clickInsideAStopButtonNeverReachesTheOption();
    void keyboardTakesTheSamePathAsTheMouse();

private:
    void click(QPoint pos);
    // The point is 8 px into the option, at x 24. The stop button lies over the option from x 96
    // on, so a click further right would stop the row instead.
    void clickOption(std::size_t row)
    {
        click(m_shown->form.option(row)->geometry().topLeft() + QPoint(8, 8));
    }
    void clickStop(std::size_t row) { click(m_shown->form.stopButton(row)->geometry().center()); }
    [[nodiscard]] bool running(std::size_t row)
    {
        return m_shown->form.channels().channel(row)->running();
    }
    // Counts the ticks of one row's timer, while the beeper counts all rows together. The lookup
    // relies on the clock holding its timers in row order.
    [[nodiscard]] std::size_t beats(std::size_t row) const
    {
        return m_shown->clock.timers().at(row)->ticks();
    }
    [[nodiscard]] QList<std::size_t> marked() const;

    std::unique_ptr<ShownForm1> m_shown; // a new window on a new clock for every test
};

void Form1Test::init()
{
    m_shown = std::make_unique<ShownForm1>();
    QVERIFY(m_shown->show());
    // Without an active window there is no focus widget, and the tests that read focus or send
    // keys to it would have nothing to work on. A failure here makes QtTest skip the test itself.
    QVERIFY(m_shown->activate());
}

// Dropping the window here keeps two from existing at once: the assignment in init builds the new
// window before it would release an old one.
void Form1Test::cleanup()
{
    m_shown.reset();
}

void Form1Test::click(QPoint pos)
{
    // Through the window, so that Qt finds the control under the pointer as it would for a user.
    QTest::mouseClick(m_shown->form.windowHandle(), Qt::LeftButton, {}, pos);
}

// Returns a list and not a single row, so that no mark and more than one mark both show up in a
// comparison. Rows come in ascending order.
QList<std::size_t> Form1Test::marked() const
{
    QList<std::size_t> rows;
    for (std::size_t row = 0; row < TempoTable::kSize; ++row) {
        if (m_shown->form.option(row)->isChecked()) {
            rows.append(row);
        }
    }
    return rows;
}

// Makes two cases for each tempo row and one for the picture, 15 in all. The positions are written
// out as numbers, so a change to the layout has to be repeated here.
void Form1Test::controlsStandWhereTheLayoutPutsThem_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("rect");
    const int tops[] = {16, 56, 96, 136, 176, 216, 256};
    for (const auto& row : TempoTable::rows()) {
        const int top = tops[row.index];
        const QString opt =
            QString::fromUtf8(row.optionName.data(), qsizetype(row.optionName.size()));
        const QString stop = QString::fromUtf8(row.stopName.data(), qsizetype(row.stopName.size()));
        // Option and stop button overlap on purpose: 16 + 113 and 96 + 33 both give 129, so they
        // end at the same right edge and the button covers the option's last 33 px.
        QTest::newRow(qPrintable(opt)) << opt << QRect(16, top, 113, 17);
        QTest::newRow(qPrintable(stop)) << stop << QRect(96, top, 33, 17);
    }
    QTest::newRow("Picture1") << QStringLiteral("Picture1") << QRect(152, 24, 169, 249);
}

void Form1Test::controlsStandWhereTheLayoutPutsThem()
{
    QFETCH(QString, name);
    QFETCH(QRect, rect);
    auto* control = m_shown->form.findChild<QWidget*>(name);
    QVERIFY(control != nullptr);
    QCOMPARE(control->geometry(), rect);
    QVERIFY(control->isVisible());
}

void Form1Test::windowHasAFixedSizeAndNoMinimiseOrMaximise()
{
    QCOMPARE(m_shown->form.windowTitle(), QStringLiteral("Form1"));
    QCOMPARE(m_shown->form.size(), QSize(336, 290));
    // Equal minimum and maximum sizes are what keep the window from being resized.
    QCOMPARE(m_shown->form.minimumSize(), QSize(336, 290));
    QCOMPARE(m_shown->form.maximumSize(), QSize(336, 290));
    const Qt::WindowFlags flags = m_shown->form.windowFlags();
    QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(flags & Qt::WindowSystemMenuHint);
    // The last row's bottom and the picture's bottom line up.
    QCOMPARE(m_shown->form.option(k200)->geometry().bottom(),
             m_shown->form.picture()->geometry().bottom());
}

void Form1Test::opensWithNothingChosenNothingRunningAndFocusOnSixty()
{
    QCOMPARE(QApplication::focusWidget(), m_shown->form.option(k60));
    QVERIFY(marked().isEmpty());
    for (std::size_t row = 0; row < TempoTable::kSize; ++row) {
        QVERIFY(!running(row));
    }
    // The slowest row beats once in 1000 ms, so any row running unnoticed would have beeped within
    // these five seconds.
    m_shown->clock.advance(Millis{5000});
    QCOMPARE(m_shown->beeper.count(), std::size_t{0});
}

void Form1Test::tabWalksTheControlsInTheListedOrder()
{
    // The focus chain is the listed order, options, panel and stop buttons as the table has them.
    const QStringList order{"Opt60",   "Opt160",   "Opt150", "Opt120",  "Opt80",
                            "Opt200",  "Picture1", "stop60", "stop200", "stop160",
                            "stop150", "stop120",  "stop80", "Opt100",  "stop100"};
    QStringList chain;
    // The focus chain is a ring, so the walk ends when it comes back to the form itself.
    for (QWidget* w = m_shown->form.nextInFocusChain(); w != &m_shown->form;
         w = w->nextInFocusChain()) {
        chain.append(w->objectName());
    }
    QCOMPARE(chain, order);

    // Tab walks it with Qt's radio-group rule: the seven options are one stop, entered at the
    // chosen option, or at the first in the chain while none is chosen.
    const auto walk = [] {
        QStringList walked{QApplication::focusWidget()->objectName()};
        // The option group counts as one stop and the eight other controls as one each, so the
        // ninth Tab must land where the walk began. The list therefore holds ten names, the first
        // and last equal.
        for (int i = 0; i < 9; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            walked.append(QApplication::focusWidget()->objectName());
        }
        return walked;
    };
    const QStringList others{"Picture1", "stop60",  "stop200", "stop160",
                             "stop150",  "stop120", "stop80",  "stop100"};
    QCOMPARE(walk(), QStringList{"Opt60"} + others + QStringList{"Opt60"});
    QVERIFY(marked().isEmpty()); // moving focus chooses nothing

    // The click also moves the focus to this option, which is where the second walk starts.
    clickOption(k120);
    QCOMPARE(walk(), QStringList{"Opt120"} + others + QStringList{"Opt120"});
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("stop100"));
}

void Form1Test::textsFitTheirControlsAtTheLargestFittingSize()
{
    const QFont appFont = QApplication::font();
    QCOMPARE(m_shown->form.font().family(), appFont.family());
    QVERIFY(m_shown->form.font().pointSizeF() <= appFont.pointSizeF());
    qInfo("window font: %s %.1f pt (the platform's: %.1f pt)", qPrintable(appFont.family()),
          m_shown->form.font().pointSizeF(), appFont.pointSizeF());

    // Only the part of the option left of the stop button can be seen: 96 - 16 = 80 px. The text
    // has to fit in that, not in the option's full 113 px.
    const int uncovered = m_shown->form.stopButton(k60)->x() - m_shown->form.option(k60)->x();
    for (std::size_t row = 0; row < TempoTable::kSize; ++row) {
        QRadioButton* option = m_shown->form.option(row);
        QVERIFY2(option->sizeHint().width() <= uncovered, qPrintable(option->text()));
        QVERIFY(option->fontMetrics().height() <= option->height());
        QPushButton* stop = m_shown->form.stopButton(row);
        // Of the button's 33 px the text may take 29, leaving 4 for its edges.
        QVERIFY(stop->fontMetrics().horizontalAdvance(stop->text()) <= stop->width() - 4);
    }
}

void Form1Test::aFontTooLargeForTheControlsShrinksToTheLargestThatFits()
{
    QFont large = QApplication::font();
    large.setPointSizeF(24.0);
    const QFont fitted = Form1::fittedFont(large, *m_shown->form.style());
    QVERIFY(fitted.pointSizeF() < large.pointSizeF());
    QCOMPARE(fitted.family(), large.family());

    // Half a point more would not fit.
    const int uncovered = m_shown->form.stopButton(k60)->x() - m_shown->form.option(k60)->x();
    QFont larger = fitted;
    larger.setPointSizeF(fitted.pointSizeF() + 0.5);
    // Fitting a font half a point above the result must lead back to that result. If 24 pt shrank
    // to 9 pt, then 9.5 pt must give 9 pt again.
    QCOMPARE(Form1::fittedFont(larger, *m_shown->form.style()), fitted);
    QRadioButton probe(m_shown->form.option(k160)->text());
    probe.setFont(larger);
    QPushButton stopProbe(m_shown->form.stopButton(k60)->text());
    stopProbe.setFont(larger);
    const bool optionTooWide = probe.sizeHint().width() > uncovered;
    const bool stopTooWide = stopProbe.fontMetrics().horizontalAdvance(stopProbe.text()) >
                             m_shown->form.stopButton(k60)->width() - 4;
    // One limit broken is enough to prove the larger size does not fit: the option's width, the
    // stop text's width or the line height.
    QVERIFY(optionTooWide || stopTooWide ||
            QFontMetrics(larger).height() > m_shown->form.option(k60)->height());
}

void Form1Test::colours()
{
    QCOMPARE(m_shown->form.palette().color(QPalette::Window), QColor(Qt::white));
    QVERIFY(m_shown->form.autoFillBackground());
    for (std::size_t row = 0; row < TempoTable::kSize; ++row) {
        QRadioButton* option = m_shown->form.option(row);
        // A child widget paints its Window colour only when it fills its own background; otherwise
        // the form's white would show through.
        QVERIFY(option->autoFillBackground());
        QCOMPARE(option->palette().color(QPalette::Window),
                 QApplication::palette().color(QPalette::Midlight));
    }
    QCOMPARE(m_shown->form.stopButton(k60)->palette().color(QPalette::Button), QColor(Qt::white));
    QCOMPARE(m_shown->form.stopButton(k80)->palette().color(QPalette::Button),
             QApplication::palette().color(QPalette::Button));
    QCOMPARE(m_shown->form.picture()->palette().color(QPalette::Window),
             QApplication::palette().color(QPalette::Base));
}

void Form1Test::chooseSixtyThenOneTwentyBothSoundOnlyOneTwentyMarked()
{
    clickOption(k60);
    clickOption(k120);
    // The options exclude one another, but the channels do not: choosing 120 takes the mark from
    // 60 and leaves its beat running.
    QCOMPARE(marked(), QList<std::size_t>{k120});
    m_shown->clock.advance(Millis{3000});
    // In 3000 ms the row at 60 beats every 1000 ms and the one at 120 every 500 ms, so 3 + 6 = 9
    // beeps.
    QCOMPARE(beats(k60), std::size_t{3});
    QCOMPARE(beats(k120), std::size_t{6});
    QCOMPARE(m_shown->beeper.count(), std::size_t{9});
}

void Form1Test::stopSilencesItsRowAndLeavesTheMark()
{
    clickOption(k60);
    m_shown->clock.advance(Millis{2000});
    clickStop(k60);
    m_shown->clock.advance(Millis{5000});
    // Both beats fall in the two seconds before the stop; the five seconds after it add none.
    QCOMPARE(beats(k60), std::size_t{2});
    QVERIFY(!running(k60));
    QCOMPARE(marked(), QList<std::size_t>{k60});
}

void Form1Test::stopOfASilentRowChangesNothing()
{
    clickOption(k60);
    // Stopping the silent rows halfway through a beat also shows that row 60 keeps its phase.
    // Restarted at 500 ms, it would reach only two beats by 3000 ms, not three.
    m_shown->clock.advance(Millis{500});
    clickStop(k100);
    clickStop(k200);
    m_shown->clock.advance(Millis{2500});
    QCOMPARE(beats(k60), std::size_t{3});
    QCOMPARE(m_shown->beeper.count(), std::size_t{3});
    QCOMPARE(marked(), QList<std::size_t>{k60});
}

void Form1Test::everyOptionTopToBottomAllSoundOnlyTwoHundredMarked()
{
    for (std::size_t row = 0; row < TempoTable::kSize; ++row) {
        clickOption(row);
    }
    QCOMPARE(marked(), QList<std::size_t>{k200});
    // The clicks take no simulated time, so all rows start together. Six seconds is a whole number
    // of beats for each: 16 of 375 ms at 160, 20 of 300 ms at 200.
    m_shown->clock.advance(Millis{6000});
    const std::array<std::size_t, 7> expected{6, 8, 10, 12, 15, 16, 20};
    for (std::size_t row = 0; row < TempoTable::kSize; ++row) {
        QVERIFY(running(row));
        QCOMPARE(beats(row), expected[row]);
    }
}

void Form1Test::clickOnTheMarkedOptionStartsItsRowAgain()
{
    clickOption(k150);
    clickStop(k150);
    QVERIFY(!running(k150));
    // The option is already marked, so this click changes no checked state. The row starts only if
    // the window acts on the click itself and not on a change of the mark.
    clickOption(k150);
    QVERIFY(running(k150));
    // One beat at 150 lasts 60000 / 150 = 400 ms, counted from the second click.
    m_shown->clock.advance(Millis{400});
    QCOMPARE(beats(k150), std::size_t{1});
}

void Form1Test::clickInsideAStopButtonNeverReachesTheOption_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("y");
    // Takes the top, a middle and the bottom row, with points on the button's outermost pixels: x
    // 96 and 128, dy 0 and 16. That makes 3 * 4 * 3 = 36 cases. The row constants are cast because
    // the column holds int, and QtTest requires the exact type.
    for (int row : {int(k60), int(k100), int(k200)}) {
        for (int x : {96, 100, 112, 128}) {
            for (int dy : {0, 8, 16}) {
                QTest::addRow("row %d x %d dy %d", row, x, dy) << row << x << 16 + 40 * row + dy;
            }
        }
    }
}

void Form1Test::clickInsideAStopButtonNeverReachesTheOption()
{
    QFETCH(int, row);
    QFETCH(int, x);
    QFETCH(int, y);
    click(QPoint(x, y));
    // These points also lie inside the option's rectangle, so a stop button stacked beneath it, or
    // too small, would let the click mark the option.
    QVERIFY(marked().isEmpty());
    QVERIFY(!running(std::size_t(row)));
    // Its own mark still takes the click.
    clickOption(std::size_t(row));
    QCOMPARE(marked(), QList<std::size_t>{std::size_t(row)});
}

void Form1Test::keyboardTakesTheSamePathAsTheMouse()
{
    // Space on the focused option chooses it and starts its row.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QCOMPARE(marked(), QList<std::size_t>{k60});
    QVERIFY(running(k60));

    // An arrow moves the choice to the next option in the group, which starts that row too.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    // The test takes whichever option the arrow reached and does not assume which one Qt picks.
    const QList<std::size_t> now = marked();
    QCOMPARE(now.size(), 1);
    QVERIFY(now.front() != k60);
    QCOMPARE(QApplication::focusWidget(), m_shown->form.option(now.front()));
    QVERIFY(running(now.front()));
    // Moving the choice by key leaves the earlier row sounding, just as a click on another option
    // does.
    QVERIFY(running(k60));

    // Space on a focused stop button stops its row.
    m_shown->form.stopButton(k60)->setFocus(Qt::TabFocusReason);
    QTest::keyClick(m_shown->form.stopButton(k60), Qt::Key_Space);
    QVERIFY(!running(k60));
    // The stop button acts on its own row alone, so the row chosen by the arrow goes on.
    QVERIFY(running(now.front()));
}

// Supplies main with the QApplication that widgets need. The include after it is required because
// the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(Form1Test)
#include "form1_test.moc"
