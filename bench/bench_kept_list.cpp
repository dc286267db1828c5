// How often the list of unfinished downloads is written during a fast batch: one run of ROWS rows (each with
// LYRICS bytes of lyrics) whose songs and lyrics are all there already (skip_existing), so that the rows end
// as fast as the worker can tell, through the
// download manager of the window with the list claimed in a fresh folder. The writes are counted by the
// renames onto the list's name and its removal that the folder sees (inotify), and the cost of one write of
// the whole list is timed on its own: the window's thread spends about writes x write_ms of the batch's time
// writing.
//
// The offer at the next start of a list of many runs is timed too, from the window's call until it returns
// (the table filled, every run started): RUNS runs of one row each, every run in a folder of its own, so that
// none can share a worker.
//
//   bench_kept_list [ROWS [LYRICS]]     default 1000 rows, 2048 bytes of lyrics each
//   bench_kept_list offer RUNS
//
// Prints "rows <n> ms <batch time> writes <n> per_s <writes a second> largest <bytes> write_ms <median>
// whole_bytes <bytes> longest_pass_ms <the longest the window's thread was away from its events>", or
// "runs <n> offer_ms <time>".
#include "MainWinodw.h"
#include "bench_support.h"
#include "download_list.h"
#include "download_manager.h"
#include "downloader/MusicDownLoad.h"
#include "support/support.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/inotify.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

int offer(int runs)
{
    QTemporaryDir dir;
    QList<KeptRun> list;
    for (int i = 0; i < runs; ++i) {
        MusicRow r;
        r.title = QStringLiteral("歌%1").arg(i);
        r.author = QStringLiteral("bench");
        r.download_url = QStringLiteral("https://127.0.0.1:9/%1.mp3").arg(i);
        list.append({dir.path() + QStringLiteral("/%1/").arg(i), {}, {r}});
    }
    QFile file(dir.filePath(QString::fromLatin1(download_list::kFileName)));
    if (!file.open(QIODevice::WriteOnly) || file.write(download_list::encode(list)) <= 0)
        return 1;
    file.close();
    const QString previous = QDir::currentPath();
    QDir::setCurrent(dir.path());
    qint64 ms = 0;
    {
        const bench::Quiet quiet;
        MainWinodw window;
        support::MessageBoxWatcher boxes;
        QElapsedTimer t;
        t.start();
        window.offer_unfinished_downloads();
        ms = t.elapsed();
    }
    QDir::setCurrent(previous);
    std::printf("runs %d offer_ms %lld\n", runs, ms);
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // Not a number: 0, refused below.
    if (argc > 2 && std::strcmp(argv[1], "offer") == 0) {
        const int runs = QByteArray(argv[2]).toInt();
        if (runs <= 0) {
            std::fprintf(stderr, "usage: bench_kept_list offer RUNS\n");
            return 2;
        }
        return offer(runs);
    }
    const int rows = argc > 1 ? QByteArray(argv[1]).toInt() : 1000;
    const int lyricsBytes = argc > 2 ? QByteArray(argv[2]).toInt() : 2048;
    if (rows <= 0 || lyricsBytes < 0) {
        std::fprintf(stderr, "usage: bench_kept_list [ROWS [LYRICS]]\n");
        return 2;
    }
    QTemporaryDir dir;
    const QString folder = dir.path() + QLatin1Char('/');
    MusicDownLoad client;
    QList<int> indices;
    const QString lyrics(lyricsBytes, QLatin1Char('x'));
    for (int i = 0; i < rows; ++i) {
        client.music_title.append(QStringLiteral("歌%1").arg(i));
        client.music_author.append(QStringLiteral("bench"));
        client.music_download_url.append(QStringLiteral("https://127.0.0.1:9/%1.mp3").arg(i));
        client.music_lrc.append(lyrics);
        client.music_pic_url.append(QVariant());
        indices.append(i);
        for (const char *extension : {".mp3", ".lrc"}) {
            QFile file(folder + QStringLiteral("歌%1 - bench").arg(i) + QLatin1String(extension));
            if (!file.open(QIODevice::WriteOnly) || file.write("already saved") <= 0)
                return 1;
        }
    }
    const QString listName = QString::fromLatin1(download_list::kFileName);
    const int watch = inotify_init1(IN_NONBLOCK);
    if (watch < 0 || inotify_add_watch(watch, QFile::encodeName(dir.path()).constData(),
                                       IN_MOVED_TO | IN_DELETE | IN_CLOSE_WRITE) < 0)
        return 1;
    int writes = 0;
    qint64 largest = 0;
    const auto drain = [&] {
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            const ssize_t n = read(watch, buffer, sizeof buffer);
            if (n <= 0)
                return;
            for (ssize_t at = 0; at < n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                if (event->len > 0 && QString::fromUtf8(event->name) == listName &&
                    (event->mask & (IN_MOVED_TO | IN_DELETE))) {
                    ++writes;
                    largest = std::max(largest, QFileInfo(folder + listName).size());
                }
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
    };

    SongFileOptions options;
    options.skip_existing = true;
    QElapsedTimer batch;
    qint64 stall = 0; // the longest pass of the window's event loop
    {
        const bench::Quiet quiet;
        DownloadManager downloads;
        downloads.keep_unfinished(dir.path());
        batch.start();
        downloads.start(indices, client, true, folder, options, [](int) { return QString(); });
        QElapsedTimer pass;
        pass.start();
        while (!downloads.workers().isEmpty() || QFileInfo::exists(folder + listName)) {
            QApplication::processEvents(QEventLoop::AllEvents, 5);
            stall = std::max(stall, pass.restart());
            drain();
        }
    }
    const qint64 ms = batch.elapsed();
    drain();

    // One write of the whole list, as at a run's start, with lyrics on every row.
    KeptRun run{folder, options, {}};
    for (int i = 0; i < rows; ++i) {
        MusicRow r;
        r.index = i;
        r.title = client.music_title[i];
        r.author = client.music_author[i];
        r.download_url = client.music_download_url[i];
        r.lrc = lyrics;
        run.rows.append(r);
    }
    DownloadList list(dir.path() + QStringLiteral("/whole"));
    QDir().mkpath(dir.path() + QStringLiteral("/whole"));
    list.claim();
    std::vector<double> times;
    for (int k = 0; k < 9; ++k) {
        QElapsedTimer t;
        t.start();
        list.write({run});
        times.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    const qint64 wholeBytes = QFileInfo(list.path()).size();
    std::printf("rows %d ms %lld writes %d per_s %.1f largest %lld write_ms %.2f whole_bytes %lld "
                "longest_pass_ms %lld\n",
                rows, ms, writes, ms > 0 ? writes * 1000.0 / double(ms) : 0.0, largest, bench::median(times),
                wholeBytes, stall);
    return 0;
}
