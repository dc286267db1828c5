// Large batches: a whole download worker run (Music_Download_Thread, qmut_1 held) of many songs from a
// loopback stand-in that gives each connection a fixed rate, as song servers do. bench/batch_vs_curl.sh
// compares the runs with one song at a time, with N at once, and with curl --parallel on the same addresses,
// and measures each process's peak memory. Roles:
//
//   bench_batch serve KIB RATE_KIB
//       serves /song/<n>.mp3 for any number n (KIB KiB each, MP3 frames) on loopback HTTPS, each answer
//       paced at RATE_KIB KiB/s, and the same songs as fast as they go at /fast/<n>.mp3. Prints
//       "<base address> <CA file>" on one line, then serves until its standard input closes; each line
//       "peak" read there is answered with the most connections that were open at once since the last one,
//       and the count starts again.
//   bench_batch run BASE SONGS N FOLDER
//       one worker run of BASE/0.mp3 ... with N songs at once into FOLDER (the folder is emptied of
//       .mp3 files first); prints "ms <milliseconds>" on standard error, and "failed <rows>" when rows
//       failed.
#include "downloader/MusicDownLoad.h"
#include "downloader/Music_Thread.h"
#include "platform/log.h"
#include "standin/standin.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: bench_batch serve KIB RATE_KIB | run BASE SONGS N FOLDER\n");
    return 2;
}

int serve(int kib, int rateKib)
{
    standin::Server server;
    // One MP3 frame of 128 kbit/s at 44.1 kHz is 417 bytes; frames are repeated up to the size asked for.
    const QByteArray frame = standin::silentMp3(1).right(417);
    auto body = std::make_shared<std::string>();
    const QByteArray head = standin::silentMp3(0, QStringLiteral("批量"), QStringLiteral("测试"));
    body->append(head.constData(), size_t(head.size()));
    while (body->size() + size_t(frame.size()) <= size_t(kib) * 1024)
        body->append(frame.constData(), size_t(frame.size()));
    body->resize(size_t(kib) * 1024, '\0');
    const qint64 rate = qint64(rateKib) * 1024;
    server.get("/song/[0-9]+\\.mp3", [body, rate](const httplib::Request &, httplib::Response &res) {
        standin::pacedBody(res, *body, rate);
    });
    server.get("/fast/[0-9]+\\.mp3", [body](const httplib::Request &, httplib::Response &res) {
        standin::reply(res, 200, *body, "audio/mpeg");
    });
    std::printf("%s %s\n", qPrintable(server.baseUrl()), qPrintable(standin::caFile()));
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "peak") {
            std::printf("%d\n", server.peakConnections());
            std::fflush(stdout);
            server.resetPeakConnections();
        }
    }
    return 0;
}

int runBatch(const QString &base, int songs, int n, const QString &folder)
{
    QDir dir(folder);
    for (const QString &name : dir.entryList({QStringLiteral("*.mp3")}, QDir::Files))
        dir.remove(name);
    QList<MusicRow> rows;
    for (int i = 0; i < songs; ++i) {
        MusicRow row;
        row.index = i;
        row.title = QStringLiteral("歌%1").arg(i);
        row.author = QStringLiteral("bench");
        row.download_url = base + QStringLiteral("/%1.mp3").arg(i);
        rows << row;
    }
    SongFileOptions options;
    options.concurrent_downloads = n;
    MusicDownLoad client;
    Music_Download_Thread worker(&client, folder + QLatin1Char('/'), rows, options);
    std::atomic<int> failed{0};
    QObject::connect(
        &worker, &Music_Download_Thread::_signal2, &worker,
        [&failed](int, int status) {
            if (status == -1)
                ++failed;
        },
        Qt::DirectConnection);
    QElapsedTimer timer;
    timer.start();
    worker.start();
    worker.wait();
    std::fprintf(stderr, "ms %.3f\n", timer.nsecsElapsed() / 1e6);
    if (failed)
        std::fprintf(stderr, "failed %d\n", failed.load());
    return failed ? 1 : 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() == 3 && args[0] == "serve")
        return serve(args[1].toInt(), args[2].toInt());
    if (args.size() == 5 && args[0] == "run") {
        platform::log::configure();
        return runBatch(args[1], args[2].toInt(), args[3].toInt(), args[4]);
    }
    return usage();
}
