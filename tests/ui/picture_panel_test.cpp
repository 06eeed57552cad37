// The picture panel: the bitmap compiled into the program exactly as the window's description
// stores it, read without loading any image format plugin, drawn at 1:1 from the panel's top-left
// corner with the panel's background beside and below it, and a panel that reacts to nothing.

#include "picture_panel.h"

#include "shown_form1.h"

#include <QFile>
#include <QImage>
#include <QTest>

#include <cstdint>

using metronome::testing::ShownForm1;
using metronome::ui::PicturePanel;

namespace {

std::uint32_t le32(const QByteArray& b, int at)
{
    return std::uint32_t(std::uint8_t(b[at])) | std::uint32_t(std::uint8_t(b[at + 1])) << 8 |
           std::uint32_t(std::uint8_t(b[at + 2])) << 16 |
           std::uint32_t(std::uint8_t(b[at + 3])) << 24;
}

std::uint16_t le16(const QByteArray& b, int at)
{
    return std::uint16_t(std::uint8_t(b[at]) | std::uint8_t(b[at + 1]) << 8);
}

} // namespace

class PicturePanelTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // First: the tests after it read the bitmap as any program would, which loads the plugins.
    void readsItsPicturesWithoutLoadingAnImagePlugin();
    void embeddedBitmapHasTheStoredHeader();
    void drawsThePictureAtOneToOneFromTheTopLeft();
    void clicksOnThePanelDoNothing();
};

void PicturePanelTest::readsItsPicturesWithoutLoadingAnImagePlugin()
{
#ifdef Q_OS_LINUX
    ShownForm1 window;
    QVERIFY(window.show());
    PicturePanel* panel = window.form.picture();
    QVERIFY(!panel->grab().isNull());
    QFile maps(QStringLiteral("/proc/self/maps"));
    QVERIFY(maps.open(QIODevice::ReadOnly));
    const QByteArray mapped = maps.readAll();
    QVERIFY2(!mapped.contains("/imageformats/"), "an image format plugin is loaded");
#else
    QSKIP("the mapped libraries are read from /proc/self/maps, on Linux");
#endif
}

void PicturePanelTest::embeddedBitmapHasTheStoredHeader()
{
    QFile file(QStringLiteral(":/metronome/metronome.bmp"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray b = file.readAll();
    QCOMPARE(b.size(), 107854);
    QCOMPARE(b.left(2), QByteArray("BM"));
    QCOMPARE(le32(b, 2), 107854U); // file size
    QCOMPARE(le32(b, 10), 54U);    // offset of the pixels
    QCOMPARE(le32(b, 14), 40U);    // BITMAPINFOHEADER
    QCOMPARE(le32(b, 18), 146U);   // width
    QCOMPARE(le32(b, 22), 245U);   // height, positive: rows bottom-up
    QCOMPARE(le16(b, 26), 1);      // planes
    QCOMPARE(le16(b, 28), 24);     // bits per pixel
    QCOMPARE(le32(b, 30), 0U);     // no compression
    QCOMPARE(le32(b, 34), 107800U);
    QCOMPARE(le32(b, 38), 2835U);
    QCOMPARE(le32(b, 42), 2835U);
    QCOMPARE(le32(b, 46), 0U); // no palette
    QCOMPARE(le32(b, 50), 0U);

    // Rows of 438 bytes padded to 440, bottom-up; the four corners white.
    const auto pixel = [&b](int x, int y) { return b.mid(54 + (244 - y) * 440 + x * 3, 3); };
    for (const QPoint corner : {QPoint(0, 0), QPoint(145, 0), QPoint(0, 244), QPoint(145, 244)}) {
        QCOMPARE(pixel(corner.x(), corner.y()), QByteArray(3, char(0xFF)));
    }
    const QImage image(QStringLiteral(":/metronome/metronome.bmp"));
    QCOMPARE(image.size(), QSize(146, 245));
    // Something dark stands in the middle: the metronome.
    QVERIFY(qGray(image.pixel(73, 150)) < 60);
}

void PicturePanelTest::drawsThePictureAtOneToOneFromTheTopLeft()
{
    ShownForm1 window;
    QVERIFY(window.show());
    auto& form = window.form;
    PicturePanel* panel = form.picture();
    QCOMPARE(panel->size(), QSize(169, 249));

    const QImage shown = panel->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(shown.size(), QSize(169, 249));
    const QImage picture =
        QImage(QStringLiteral(":/metronome/metronome.bmp")).convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            if (shown.pixel(x, y) != picture.pixel(x, y)) {
                QFAIL(qPrintable(QStringLiteral("pixel %1,%2 differs").arg(x).arg(y)));
            }
        }
    }
    // The strips to the right (23 px) and below (4 px) show the panel's background.
    const QRgb background = panel->palette().color(QPalette::Window).rgb();
    for (int y = 0; y < 249; ++y) {
        for (int x = 146; x < 169; ++x) {
            QCOMPARE(shown.pixel(x, y), background);
        }
    }
    for (int y = 245; y < 249; ++y) {
        for (int x = 0; x < 169; ++x) {
            QCOMPARE(shown.pixel(x, y), background);
        }
    }
}

void PicturePanelTest::clicksOnThePanelDoNothing()
{
    ShownForm1 window;
    QVERIFY(window.show());
    auto& form = window.form;
    for (const QPoint at : {QPoint(160, 40), QPoint(230, 150), QPoint(310, 260)}) {
        QTest::mouseClick(form.windowHandle(), Qt::LeftButton, {}, at);
    }
    window.clock.advance(std::chrono::milliseconds{5000});
    QCOMPARE(window.beeper.count(), std::size_t{0});
    for (std::size_t row = 0; row < metronome::core::TempoTable::kSize; ++row) {
        QVERIFY(!form.channels().channel(row)->running());
    }
}

QTEST_MAIN(PicturePanelTest)
#include "picture_panel_test.moc"
