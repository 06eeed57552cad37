// How late the window's thread delivers the beat timers' ticks: the seven rows' timers, as the
// window runs them (a shown window, Qt's event loop), all on for SECONDS (30 unless given); each
// tick's lateness against its due time is taken in its handler. Prints, per row and for all rows,
// the ticks, the median, 99th percentile and largest lateness, and how many came more than 1, 2, 4
// and 8 ms late. Built for Linux and for Windows, where it runs under Wine.
//   tick_lateness [SECONDS]

#include "qt_tick_timer.h"
#include "tempo_table.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using metronome::core::TempoTable;
using metronome::platform::QtTickTimer;

void report(const char* name, std::vector<double> late)
{
    if (late.empty()) {
        std::printf("%-8s no ticks\n", name);
        return;
    }
    std::sort(late.begin(), late.end());
    const auto at = [&](double q) { return late[std::size_t(q * double(late.size() - 1))]; };
    const auto over = [&](double ms) {
        return std::count_if(late.begin(), late.end(), [&](double l) { return l > ms; });
    };
    std::printf("%-8s %5zu ticks  median %6.3f  p99 %6.3f  max %6.3f ms  >1 ms %4td  >2 ms %4td  "
                ">4 ms %4td  >8 ms %4td\n",
                name, late.size(), at(0.5), at(0.99), late.back(), over(1), over(2), over(4),
                over(8));
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    const int seconds = args.size() > 1 ? args[1].toInt() : 30;

    QWidget window;
    window.setWindowTitle(QStringLiteral("Ticks"));
    window.setFixedSize(336, 290);
    window.show();

    std::vector<std::unique_ptr<QtTickTimer>> timers;
    std::vector<std::vector<double>> late(TempoTable::rows().size());
    for (const auto& row : TempoTable::rows()) {
        timers.push_back(std::make_unique<QtTickTimer>(row));
        QtTickTimer& timer = *timers.back();
        timer.setTickHandler([&timer, &samples = late[row.index]] {
            const auto lateness = QtTickTimer::Clock::now() - timer.dueTime();
            samples.push_back(std::chrono::duration<double, std::milli>(lateness).count());
        });
    }
    // The rows start a little apart, as clicks start them.
    for (std::size_t i = 0; i < timers.size(); ++i) {
        QTimer::singleShot(int(500 + 150 * i), &window, [&timers, i] { timers[i]->switchOn(); });
    }
    QTimer::singleShot(2000 + seconds * 1000, &app, &QApplication::quit);
    QApplication::exec();

    std::vector<double> all;
    for (const auto& row : TempoTable::rows()) {
        const auto& samples = late[row.index];
        all.insert(all.end(), samples.begin(), samples.end());
        report(std::string(row.timerName).c_str(), samples);
    }
    report("all", all);
    return 0;
}
