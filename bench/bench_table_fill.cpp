// Table fill of the search page: the real fill (one QCheckBox cell widget per row plus four items) against
// the same fill without the check boxes, which is the floor of the table. Each fill is timed twice: the call
// itself, and until the window is idle again (layout, paint, and the previous fill's check boxes deleted).
//
//   build-<name>/bench/bench_table_fill [reps]       (QT_QPA_PLATFORM defaults to offscreen)
#include "MainWinodw.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// Opens the window's fill steps to the benchmark.
class BenchWindow : public MainWinodw
{
public:
    using MainWinodw::add_qtablewidget;
    using MainWinodw::set_qtablewidget;

    // The same fill as add_qtablewidget, without the per-row check boxes.
    void fill_without_boxes()
    {
        const MusicDownLoad &client = *music_download;
        const int n = client.music_title.size();
        set_qtablewidget(n);
        all_header_checkbox.clear();
        for (int i = 0; i < n; ++i) {
            tableWidget->setItem(i, 1, new QTableWidgetItem(client.music_title.value(i)));
            tableWidget->setItem(i, 2, new QTableWidgetItem(client.music_author.value(i)));
            tableWidget->setItem(i, 3, new QTableWidgetItem(client.music_download_url.value(i).toString()));
            tableWidget->setItem(i, 4, new QTableWidgetItem(client.music_lrc.value(i).toString()));
        }
    }
};

void load_records(MusicDownLoad &client, int n)
{
    client.Clear();
    for (int i = 0; i < n; ++i) {
        client.music_title << QStringLiteral("月光下的第%1首歌").arg(i);
        client.music_author << QStringLiteral("林小雨");
        client.music_download_url << QVariant(
            QStringLiteral("https://127.0.0.1:8443/demo/songs/%1.mp3").arg(i));
        client.music_lrc << (i % 3 == 0 ? QVariant(false)
                                        : QVariant(QStringLiteral("[00:00.00]月光\n[00:05.00]下")));
        client.music_pic_url << QVariant();
    }
}

void settle()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

struct Timing
{
    double call_ms;
    double idle_ms;
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

Timing measure(BenchWindow &window, const std::function<void()> &fill, int reps)
{
    std::vector<double> call, idle;
    for (int r = 0; r < reps; ++r) {
        // Start from a table that holds a previous fill, as after an earlier search.
        fill();
        settle();
        QElapsedTimer timer;
        timer.start();
        fill();
        call.push_back(timer.nsecsElapsed() / 1e6);
        settle();
        window.tableWidget->viewport()->repaint();
        idle.push_back(timer.nsecsElapsed() / 1e6);
    }
    return {median(call), median(idle)};
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    bool ok = true;
    const int reps = argc > 1 ? QByteArray(argv[1]).toInt(&ok) : 5;
    if (!ok || reps < 1) {
        std::fprintf(stderr, "usage: bench_table_fill [REPS]   (REPS a whole number of at least 1)\n");
        return 2;
    }

    QTemporaryDir folder; // the window writes config.ini and music/ into the working directory
    QDir::setCurrent(folder.path());
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});

    BenchWindow window;
    window.show();
    settle();

    std::printf("%8s  %22s  %22s  %14s\n", "records", "fill ms (call / idle)", "floor ms (call / idle)",
                "ratio (call / idle)");
    for (const int n : {1000, 10000}) {
        load_records(*window.music_download, n);
        const Timing fill = measure(
            window, [&] { window.add_qtablewidget(); }, reps);
        const Timing floor = measure(
            window, [&] { window.fill_without_boxes(); }, reps);
        std::printf("%8d  %10.1f / %9.1f  %10.1f / %9.1f  %6.2f / %5.2f\n", n, fill.call_ms, fill.idle_ms,
                    floor.call_ms, floor.idle_ms, fill.call_ms / floor.call_ms, fill.idle_ms / floor.idle_ms);
    }
    return 0;
}
