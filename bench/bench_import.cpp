// Playlist import: a whole PlaylistImportWorker run (the KuGou page read, then one lookup per id, up to
// concurrent_lookups at once) against the loopback KuGou and lookup stand-ins. Roles:
//
//   bench_import [RUNS] [IDS]
//       in one process: the import against the page read alone, in interleaved runs.
//   bench_import serve IDS LATENCY_MS
//       the KuGou page of playlist "1" listing IDS ids ("b1" ...) and the lookup service knowing each, whose
//       every answer waits LATENCY_MS; prints "<KuGou address> <lookup address> <CA file>" on one line,
//       then serves until its standard input closes. Each line "peak" read there is answered with the most
//       connections to the lookup service open at once since the last one.
//   bench_import run N
//       with SONVIRE_KUGOU_URL, SONVIRE_LOOKUP_URL and SONVIRE_CA_BUNDLE set: two imports of playlist "1"
//       with N lookups at once, on this thread, one after the other; prints "ms <first> <second> found
//       <songs>". The first one also pays what a process pays once (the libraries' code loaded), which a
//       window has paid at its first request; the second is an import as a
//       window that has made a request before runs it, on connections of its own.
//
// bench/import_vs_curl.sh compares the run with curl posting the same lookups. Log and debug lines go to
// /dev/null during the runs; the figures go to standard output.
#include "bench_support.h"
#include "downloader/KuGou_DownLoader.h"
#include "platform/log.h"
#include "playlist_import.h"
#include "playlist_sites.h"
#include "standin/standin.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

namespace {

using bench::median;
using bench::Quiet;

QStringList benchIds(int count)
{
    QStringList ids;
    for (int i = 1; i <= count; ++i)
        ids << QStringLiteral("b%1").arg(i);
    return ids;
}

standin::Catalogue catalogueOf(const QStringList &ids)
{
    standin::Catalogue catalogue;
    for (int i = 0; i < ids.size(); ++i) {
        standin::CatalogueSong song;
        song.id = ids[i];
        song.title = QStringLiteral("歌曲%1").arg(i + 1);
        song.author = QStringLiteral("歌手");
        song.lrc = "[00:00.00]词";
        song.url = "/songs/" + std::to_string(i + 1) + ".mp3";
        catalogue.songs << song;
    }
    return catalogue;
}

// One import of playlist "1"; the songs found.
int importOnce(int atOnce, double *ms)
{
    MusicDownLoad lookup;
    lookup.concurrent_lookups = atOnce;
    int found = -1;
    PlaylistImportWorker worker({PlaylistSite::KuGou, QStringLiteral("1")}, lookup);
    QObject::connect(&worker, &PlaylistImportWorker::done,
                     [&found](const PlaylistImportResult &r) { found = r.songs.size(); });
    QElapsedTimer timer;
    timer.start();
    worker.run(); // on this thread
    *ms = double(timer.nsecsElapsed()) / 1e6;
    return found;
}

int inProcess(int runs, int count)
{
    platform::log::configure();
    standin::trustTestCa();
    standin::Server sites;
    standin::KuGouSite kugou(sites);
    standin::Server lookupServer;
    standin::LookupService service(lookupServer);
    const QStringList ids = benchIds(count);
    service.setCatalogue(catalogueOf(ids));
    kugou.setPage(QStringLiteral("1"), 200, standin::kugouPage(ids));
    qputenv("SONVIRE_KUGOU_URL", kugou.url().toUtf8());
    qputenv("SONVIRE_LOOKUP_URL", service.url().toUtf8());

    std::vector<double> importMs, readMs;
    int found = 0, read = 0;
    const auto timeImport = [&] {
        double ms = 0;
        found = importOnce(4, &ms);
        importMs.push_back(ms);
    };
    const auto timeRead = [&] {
        QElapsedTimer timer;
        timer.start();
        read = int(KuGou_DownLoader().GetSpecial_SongsList(QStringLiteral("1")).ids.size());
        readMs.push_back(double(timer.nsecsElapsed()) / 1e6);
    };
    // Interleaved, each going first in every other run.
    for (int run = 0; run < runs; ++run) {
        Quiet quiet;
        if (run % 2) {
            timeRead();
            timeImport();
        } else {
            timeImport();
            timeRead();
        }
    }
    if (found != count || read != count) {
        std::fprintf(stderr, "bench_import: found %d and %d of %d songs\n", found, read, count);
        return 1;
    }
    const double importMedian = median(importMs);
    std::printf("playlist import of %d ids, 4 lookups at once, %d runs\n", count, runs);
    std::printf("  import (page read + lookups): %.1f ms median, %.3f ms per id\n", importMedian,
                importMedian / count);
    std::printf("  page read alone:              %.1f ms median\n", median(readMs));
    return 0;
}

int serve(int count, int latencyMs)
{
    standin::Server sites;
    standin::KuGouSite kugou(sites);
    standin::Server lookupServer;
    standin::LookupService service(lookupServer);
    const QStringList ids = benchIds(count);
    service.setCatalogue(catalogueOf(ids));
    service.setLatency(latencyMs);
    kugou.setPage(QStringLiteral("1"), 200, standin::kugouPage(ids));
    std::printf("%s %s %s\n", qPrintable(kugou.url()), qPrintable(service.url()),
                qPrintable(standin::caFile()));
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "peak") {
            std::printf("%d\n", lookupServer.peakConnections());
            std::fflush(stdout);
            lookupServer.resetPeakConnections();
        }
    }
    return 0;
}

int runTwice(int atOnce)
{
    platform::log::configure();
    double first = 0, second = 0;
    int found = 0;
    {
        Quiet quiet;
        found = importOnce(atOnce, &first);
        if (importOnce(atOnce, &second) != found)
            found = -1;
    }
    std::printf("ms %.1f %.1f found %d\n", first, second, found);
    return found > 0 ? 0 : 1;
}

int usage()
{
    std::fprintf(stderr, "usage: bench_import [RUNS] [IDS] | serve IDS LATENCY_MS | run N\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QByteArray role = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    try {
        bool ok1 = true, ok2 = true;
        if (role == "serve" && argc == 4) {
            const int count = QByteArray(argv[2]).toInt(&ok1), latency = QByteArray(argv[3]).toInt(&ok2);
            return ok1 && ok2 && count > 0 && latency >= 0 ? serve(count, latency) : usage();
        }
        if (role == "run" && argc == 3) {
            const int atOnce = QByteArray(argv[2]).toInt(&ok1);
            return ok1 && atOnce >= 1 && atOnce <= 8 ? runTwice(atOnce) : usage();
        }
        const int runs = argc > 1 ? role.toInt(&ok1) : 5;
        const int count = argc > 2 ? QByteArray(argv[2]).toInt(&ok2) : 1000;
        if (!ok1 || !ok2 || runs < 1 || count < 1 || argc > 3)
            return usage();
        return inProcess(runs, count);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_import: %s\n", e.what());
        return 1;
    }
}
