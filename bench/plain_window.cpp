// A plain Qt 6 window of the program's size and nothing else, the start-up benchmark's yardstick;
// with --text, one line of text in it, so that it also pays for the first use of the fonts.

#include <QApplication>
#include <QLabel>
#include <QWidget>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Plain"));
    window.setFixedSize(336, 290);
    if (QApplication::arguments().contains(QStringLiteral("--text"))) {
        auto* label = new QLabel(QStringLiteral("60 уд/мин"), &window);
        label->move(8, 8);
    }
    window.show();
    return QApplication::exec();
}
