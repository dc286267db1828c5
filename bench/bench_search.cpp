// Search of a large page through the real window: the get-info button pressed against the loopback lookup
// service answering one page of ROWS hits, until the table holds them and the window is idle again (the
// lookup, its records and debug lines, the table fill, layout and paint), for pages of 1,000 and 5,000 rows
// in interleaved runs; then the table fill alone for the same pages.
//
//   build-<name>/bench/bench_search [REPS]       (QT_QPA_PLATFORM defaults to offscreen)
//
// The program's log and debug lines go to /dev/null during the runs, as a window program's would.
#include "MainWinodw.h"
#include "bench_support.h"
#include "platform/log.h"
#include "standin/standin.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>
#include <map>
#include <memory>
#include <vector>

namespace {

// Opens the window's table fill to the benchmark.
class BenchWindow : public MainWinodw
{
public:
    using MainWinodw::add_qtablewidget;
};

void settle()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

standin::Catalogue page(int rows)
{
    standin::Catalogue catalogue;
    catalogue.pageSize = rows;
    for (int i = 0; i < rows; ++i) {
        standin::CatalogueSong song;
        song.id = QString::number(100000 + i);
        song.title = QStringLiteral("月光下的第%1首歌").arg(i);
        song.author = QStringLiteral("林小雨");
        song.lrc = i % 3 == 0 ? standin::Json(false) : standin::Json("[00:00.00]月光\n[00:05.00]下");
        song.url = "/demo/songs/" + std::to_string(i) + ".mp3";
        catalogue.songs << song;
    }
    return catalogue;
}

// One press of the get-info button until `rows` rows are shown and the window is idle; ms.
double search(BenchWindow &window, int rows)
{
    window.tableWidget->setRowCount(0);
    settle();
    QElapsedTimer timer;
    timer.start();
    window.pbtn_get_info->click();
    while (window.tableWidget->rowCount() != rows && timer.elapsed() < 600000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    settle();
    window.tableWidget->viewport()->repaint();
    return double(timer.nsecsElapsed()) / 1e6;
}

double fill(BenchWindow &window)
{
    settle();
    QElapsedTimer timer;
    timer.start();
    window.add_qtablewidget();
    settle();
    window.tableWidget->viewport()->repaint();
    return double(timer.nsecsElapsed()) / 1e6;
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
        std::fprintf(stderr, "usage: bench_search [REPS]   (REPS a whole number of at least 1)\n");
        return 2;
    }
    QTemporaryDir folder; // the window writes config.ini and music/ into the working directory
    QDir::setCurrent(folder.path());
    platform::log::configure();
    standin::trustTestCa();
    const std::vector<int> sizes{1000, 5000};
    std::map<int, std::unique_ptr<standin::Server>> servers;
    std::map<int, std::unique_ptr<standin::LookupService>> services;
    for (const int rows : sizes) {
        servers[rows] = std::make_unique<standin::Server>();
        services[rows] = std::make_unique<standin::LookupService>(*servers[rows]);
        services[rows]->setCatalogue(page(rows));
    }

    std::unique_ptr<BenchWindow> made;
    {
        bench::Quiet quiet; // the window's start-up lines
        made = std::make_unique<BenchWindow>();
    }
    BenchWindow &window = *made;
    window.show();
    window.ledit_input->setText(QStringLiteral("月光"));
    settle();

    std::map<int, std::vector<double>> searchMs, fillMs;
    for (int r = 0; r < reps; ++r) {
        bench::Quiet quiet;
        // Each size goes first in every other run.
        for (int k = 0; k < 2; ++k) {
            const int rows = sizes[size_t((r + k) % 2)];
            window.music_download->req_url = services[rows]->url();
            searchMs[rows].push_back(search(window, rows));
            fillMs[rows].push_back(fill(window));
        }
    }
    for (const int rows : sizes)
        if (window.music_download->req_url == services[rows]->url() &&
            window.tableWidget->rowCount() != rows) {
            std::fprintf(stderr, "bench_search: the table shows %d rows, not %d\n",
                         window.tableWidget->rowCount(), rows);
            return 1;
        }
    std::printf("search of one page through the window (button press until painted and idle), %d runs\n",
                reps);
    std::printf("%8s  %12s  %16s\n", "rows", "search ms", "table fill ms");
    for (const int rows : sizes)
        std::printf("%8d  %12.1f  %16.1f\n", rows, bench::median(searchMs[rows]),
                    bench::median(fillMs[rows]));
    std::printf("5,000 rows / 1,000 rows: search %.2f (target <= 7), table fill %.2f\n",
                bench::median(searchMs[5000]) / bench::median(searchMs[1000]),
                bench::median(fillMs[5000]) / bench::median(fillMs[1000]));
    return 0;
}
