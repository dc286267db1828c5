// Playlist import: a whole PlaylistImportWorker run (the KuGou page read, then one lookup per id) against the
// loopback KuGou and lookup stand-ins, against its floor, the same lookups made in a bare loop with one
// client, and the page read alone, in the same interleaved runs.
//
//   build-<name>/bench/bench_import [runs] [ids]
//
// Log and debug lines go to /dev/null during the runs; the figures go to standard output.
#include "downloader/KuGou_DownLoader.h"
#include "platform/log.h"
#include "playlist_import.h"
#include "playlist_sites.h"
#include "standin/standin.h"
#include "bench_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

using bench::median;
using bench::Quiet;

int benchmark(int runs, int count)
{
    platform::log::configure();
    standin::trustTestCa();
    standin::Server sites;
    standin::KuGouSite kugou(sites);
    standin::Server lookupServer;
    standin::LookupService service(lookupServer);
    QStringList ids;
    standin::Catalogue catalogue;
    for (int i = 1; i <= count; ++i) {
        standin::CatalogueSong song;
        song.id = QStringLiteral("b%1").arg(i);
        song.title = QStringLiteral("歌曲%1").arg(i);
        song.author = QStringLiteral("歌手");
        song.lrc = "[00:00.00]词";
        song.url = "/songs/" + std::to_string(i) + ".mp3";
        catalogue.songs << song;
        ids << song.id;
    }
    service.setCatalogue(catalogue);
    kugou.setPage(QStringLiteral("1"), 200, standin::kugouPage(ids));
    qputenv("SONVIRE_KUGOU_URL", kugou.url().toUtf8());
    qputenv("SONVIRE_LOOKUP_URL", service.url().toUtf8());

    std::vector<double> importMs, floorMs, readMs;
    int found = 0, looked = 0, read = 0;
    const auto timeImport = [&] {
        const MusicDownLoad lookup;
        PlaylistImportWorker worker({PlaylistSite::KuGou, QStringLiteral("1")}, lookup);
        QObject::connect(&worker, &PlaylistImportWorker::done,
                         [&found](const PlaylistImportResult &r) { found = r.songs.size(); });
        QElapsedTimer timer;
        timer.start();
        worker.run(); // on this thread
        importMs.push_back(double(timer.nsecsElapsed()) / 1e6);
    };
    const auto timeRead = [&] {
        QElapsedTimer timer;
        timer.start();
        read = int(KuGou_DownLoader().GetSpecial_SongsList(QStringLiteral("1")).ids.size());
        readMs.push_back(double(timer.nsecsElapsed()) / 1e6);
    };
    const auto timeFloor = [&] {
        MusicDownLoad client;
        QElapsedTimer timer;
        timer.start();
        looked = 0;
        for (const QString &id : ids) {
            client.Clear();
            client.SetMusicUrl(QStringLiteral("id"), QStringLiteral("kugou"), id);
            looked += client.RequestMusicParse(QStringLiteral("id"), QStringLiteral("kugou")).first;
        }
        floorMs.push_back(double(timer.nsecsElapsed()) / 1e6);
    };
    // Interleaved, each going first in every other run.
    for (int run = 0; run < runs; ++run) {
        Quiet quiet;
        if (run % 2) {
            timeRead();
            timeFloor();
            timeImport();
        } else {
            timeImport();
            timeFloor();
            timeRead();
        }
    }
    if (found != count || looked != count || read != count) {
        std::fprintf(stderr, "bench_import: found %d, %d and %d of %d songs\n", found, looked, read, count);
        return 1;
    }
    const double importMedian = median(importMs), floorMedian = median(floorMs);
    std::printf("playlist import of %d ids, %d runs\n", count, runs);
    std::printf("  import (page read + lookups): %.1f ms median, %.2f ms per id\n", importMedian,
                importMedian / count);
    std::printf("  bare lookup loop:             %.1f ms median, %.2f ms per id\n", floorMedian,
                floorMedian / count);
    std::printf("  page read alone:              %.1f ms median\n", median(readMs));
    std::printf("  ratio import / bare loop: %.3f\n", importMedian / floorMedian);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    bool ok = true, okIds = true;
    const int runs = argc > 1 ? QByteArray(argv[1]).toInt(&ok) : 5;
    const int count = argc > 2 ? QByteArray(argv[2]).toInt(&okIds) : 1000;
    if (!ok || !okIds || runs < 1 || count < 1) {
        std::fprintf(stderr, "usage: bench_import [RUNS] [IDS]   (whole numbers of at least 1)\n");
        return 2;
    }
    try {
        return benchmark(runs, count);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_import: %s\n", e.what());
        return 1;
    }
}
