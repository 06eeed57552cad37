/*
 * Builds the metronome's window from the twips table and ties each row's two buttons to that row's
 * beat channel. The constructor does everything in a fixed sequence: the font is fitted and set
 * first, the controls are then created and recorded by row index, and the later steps look them up
 * through those arrays. After that control passes only through clicks, which call start or stop on
 * a channel held by the form.
 */
#include "form1.h"

#include "layout_table.h"

#include <QFont>
#include <QFontMetrics>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>

namespace metronome::ui {

namespace {

using core::TempoRow;
using core::TempoTable;

QString qs(std::string_view utf8)
{
    return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}

// Inside the unnamed namespace this overload hides the one taking an int, so the calls below need
// the ui:: prefix. The division loses nothing, as the layout's static_assert admits only multiples
// of 15.
QRect toPixels(const ControlPlace& c)
{
    return {ui::toPixels(c.left), ui::toPixels(c.top), ui::toPixels(c.width),
            ui::toPixels(c.height)};
}

// A pair absent from the table yields an all-zero place, so callers must ask for one that exists.
constexpr ControlPlace placeOf(ControlKind kind, std::size_t row)
{
    for (const ControlPlace& c : kLayout) {
        if (c.kind == kind && c.row == row) {
            return c;
        }
    }
    return {};
}

// Row 0 stands for all rows, whose geometry is the same: the text may be 255 / 15 = 17 pixels
// high, and an option has (1440 - 240) / 15 = 80 pixels before its stop button begins.
bool fits(const QFont& font, const QStyle& style)
{
    const QFontMetrics fm(font);
    // The option's mark and text must stay in the part its stop button leaves uncovered.
    const ControlPlace option = placeOf(ControlKind::Option, 0);
    const ControlPlace stop = placeOf(ControlKind::StopButton, 0);
    const int uncovered = ui::toPixels(stop.left - option.left);
    const int rowHeight = ui::toPixels(option.height);
    if (fm.height() > rowHeight) {
        return false;
    }
    for (const TempoRow& row : TempoTable::rows()) {
        QStyleOptionButton opt;
        opt.fontMetrics = fm;
        opt.text = qs(row.optionLabel);
        const QSize text =
            style.itemTextRect(fm, QRect(), Qt::TextShowMnemonic, false, opt.text).size();
        // The style adds the round mark and its spacing to the bare text size, so the result
        // depends on the style as well as the font; a width of exactly 80 still passes.
        if (style.sizeFromContents(QStyle::CT_RadioButton, &opt, text, nullptr).width() >
            uncovered) {
            return false;
        }
    }
    QStyleOptionButton button;
    button.fontMetrics = fm;
    button.text = qs(TempoTable::rows()[0].stopLabel);
    // The contents rectangle is worked out from this one, 33 pixels wide, less whatever the style
    // takes for the frame.
    button.rect = toPixels(stop);
    const QRect contents = style.subElementRect(QStyle::SE_PushButtonContents, &button, nullptr);
    return fm.horizontalAdvance(button.text) <= contents.width();
}

} // namespace

QFont Form1::fittedFont(const QFont& base, const QStyle& style)
{
    QFont font = base;
    constexpr qreal kStep = 0.5;
    constexpr qreal kSmallest = 4.0;
    // From 9 points the sizes tried are 9, 8.5, 8 and so on down to 4, which is returned even if
    // it does not fit. A font sized in pixels reports -1 points, so it comes back unchanged.
    while (!fits(font, style) && font.pointSizeF() - kStep >= kSmallest) {
        font.setPointSizeF(font.pointSizeF() - kStep);
    }
    return font;
}

Form1::Form1(core::Beeper& beeper, const core::ChannelSet::TimerFactory& makeTimer, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_channels(makeTimer, beeper)
{
    setUpWindow();
    makeControls();
    whitenSixtyStop();
    raiseStopButtons();
    connectHandlers();
    giveFirstFocus();
}

void Form1::setUpWindow()
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Form1"));
    setFixedSize(ui::toPixels(kClientWidthTwips), ui::toPixels(kClientHeightTwips));
    setFont(fittedFont(font(), *style()));

    QPalette windowPalette = palette();
    windowPalette.setColor(QPalette::Window, Qt::white);
    setPalette(windowPalette);
    setAutoFillBackground(true);
}

void Form1::makeControls()
{
    QWidget* previous = nullptr;
    for (const ControlPlace& place : kLayout) {
        const TempoRow& row = TempoTable::rows()[place.row];
        // Each kind needs a case in the switch: one left out would leave this null for the
        // setGeometry call.
        QWidget* control = nullptr;
        switch (place.kind) {
        case ControlKind::Option:
            control = makeOption(row);
            break;
        case ControlKind::StopButton:
            control = makeStopButton(row);
            break;
        case ControlKind::Picture:
            control = makePicture();
            break;
        }
        control->setGeometry(toPixels(place));
        if (previous != nullptr) {
            setTabOrder(previous, control);
        }
        previous = control;
    }
}

QRadioButton* Form1::makeOption(const TempoRow& row)
{
    // Radio buttons under one parent exclude each other by default, so marking one unmarks the
    // rest without a button group; that alone stops no beat.
    auto* option = new QRadioButton(qs(row.optionLabel), this);
    option->setObjectName(qs(row.optionName));
    QPalette p = option->palette();
    p.setColor(QPalette::Window, p.color(QPalette::Midlight));
    option->setPalette(p);
    option->setAutoFillBackground(true);
    m_options[row.index] = option;
    return option;
}

QPushButton* Form1::makeStopButton(const TempoRow& row)
{
    auto* stop = new QPushButton(qs(row.stopLabel), this);
    stop->setObjectName(qs(row.stopName));
    // A screen reader says which row the button stops; the face still says "стоп".
    stop->setAccessibleName(qs(row.stopLabel) + QLatin1Char(' ') + qs(row.optionLabel));
    stop->setAutoDefault(false);
    m_stops[row.index] = stop;
    return stop;
}

PicturePanel* Form1::makePicture()
{
    m_picture = new PicturePanel(this);
    m_picture->setObjectName(QStringLiteral("Picture1"));
    // Without a focus policy the panel would be skipped by the Tab key despite its place in the
    // chain; a mouse click does not focus it.
    m_picture->setFocusPolicy(Qt::TabFocus);
    return m_picture;
}

void Form1::whitenSixtyStop()
{
    QPalette white = m_stops[k60]->palette();
    white.setColor(QPalette::Button, Qt::white);
    m_stops[k60]->setPalette(white);
}

// Siblings made later lie on top, so raising these once all exist keeps the stacking independent
// of the table's order.
void Form1::raiseStopButtons()
{
    for (const TempoRow& row : TempoTable::rows()) {
        m_stops[row.index]->raise();
    }
}

void Form1::connectHandlers()
{
    for (const TempoRow& row : TempoTable::rows()) {
        core::BeatChannel* channel = m_channels.channel(row.index);
        // The toggled signal would miss a click on an option already marked. The handlers keep a
        // bare channel pointer, so the channel must stay in place while its buttons can be
        // clicked.
        connect(m_options[row.index], &QRadioButton::clicked, this,
                [channel] { channel->start(); });
        connect(m_stops[row.index], &QPushButton::clicked, this, [channel] { channel->stop(); });
    }
}

void Form1::giveFirstFocus()
{
    // Focus alone emits no click, so the window opens silent.
    m_options[k60]->setFocus(Qt::OtherFocusReason);
}

// The channels, as members, are destroyed before QWidget's destructor deletes the buttons whose
// handlers point to them, so no button may be clicked during teardown.
Form1::~Form1() = default;

} // namespace metronome::ui
