// What a screen reader is told about the main window, through Qt's accessibility interfaces.

#include "shown_form1.h"

#include <QAccessible>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

using metronome::core::TempoTable;
using metronome::testing::ShownForm1;

// Asks Qt's accessibility interfaces for the role, name and state of the controls on a shown
// window. The loop runs first because it needs a window with nothing chosen; the one mouse click
// after it then marks an option, so the checked state can be read again.
class AccessibilityTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void everyControlHasANameAndItsRole();
};

void AccessibilityTest::everyControlHasANameAndItsRole()
{
    ShownForm1 shown;
    QVERIFY(shown.show());
    auto& form = shown.form;

    for (const auto& row : TempoTable::rows()) {
        const QString label =
            QString::fromUtf8(row.optionLabel.data(), qsizetype(row.optionLabel.size()));
        QAccessibleInterface* option =
            QAccessible::queryAccessibleInterface(form.option(row.index));
        QVERIFY(option != nullptr);
        QCOMPARE(option->role(), QAccessible::RadioButton);
        QCOMPARE(option->text(QAccessible::Name), label);
        QVERIFY(option->state().checkable);
        QVERIFY(!option->state().checked);

        QAccessibleInterface* stop =
            QAccessible::queryAccessibleInterface(form.stopButton(row.index));
        QVERIFY(stop != nullptr);
        QCOMPARE(stop->role(), QAccessible::Button);
        // The spoken name adds the row's label, since the visible text is the same on each stop
        // button and would not tell the rows apart.
        QCOMPARE(stop->text(QAccessible::Name), QStringLiteral("стоп ") + label);
        QCOMPARE(form.stopButton(row.index)->text(), QStringLiteral("стоп"));
    }

    // Rows stand 40 px apart from y 16, so y 24 + 120 = 144 falls 8 px into row 3, whose top is
    // 136.
    QTest::mouseClick(form.windowHandle(), Qt::LeftButton, {}, QPoint(24, 24 + 40 * 3));
    QVERIFY(QAccessible::queryAccessibleInterface(form.option(3))->state().checked);
    QVERIFY(!QAccessible::queryAccessibleInterface(form.option(0))->state().checked);

    QAccessibleInterface* picture = QAccessible::queryAccessibleInterface(form.picture());
    QVERIFY(picture != nullptr);
    QCOMPARE(picture->role(), QAccessible::Graphic);
    QVERIFY(picture->text(QAccessible::Name).contains(QStringLiteral("метронома")));
}

QTEST_MAIN(AccessibilityTest)
#include "accessibility_test.moc"
