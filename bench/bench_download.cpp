// Song downloads by MusicDownLoad::DownLoadMusic from the loopback song-file stand-in. The comparison with
// curl, and the peak memory of each process, are made by bench/download_vs_curl.sh, which runs this program
// in three roles:
//
//   bench_download serve MEGABYTES SMALL_SONGS
//       serves /big.mp3 (MEGABYTES of MP3 frames) and /small/0.mp3 ... (16 kB each) on loopback HTTPS; prints
//       "<base address> <CA file>" on one line, then serves until its standard input closes.
//   bench_download fetch URL FOLDER [FIRST_URL]
//       one DownLoadMusic of URL into FOLDER; prints "ms <milliseconds>" on standard error. FIRST_URL, when
//       given, is fetched first and not timed: in the program the lookup that found the song has already read
//       the system's trust store, so the timed download does not pay for that.
//   bench_download many BASE COUNT FOLDER
//       DownLoadMusic of BASE/small/0.mp3 ... BASE/small/COUNT-1.mp3, one after another, into FOLDER; prints
//       "ms <milliseconds for all>" on standard error.
//
// The song and debug lines of DownLoadMusic go to standard output as in the program.
#include "downloader/MusicDownLoad.h"
#include "downloader/Music_Thread.h"
#include "platform/log.h"
#include "standin/standin.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

namespace {

int usage()
{
    std::fprintf(stderr,
                 "usage: bench_download serve MEGABYTES SMALL_SONGS | fetch URL FOLDER | many BASE COUNT "
                 "FOLDER\n");
    return 2;
}

int serve(long megabytes, int smallSongs)
{
    standin::Server server;
    // One MP3 frame of 128 kbit/s at 44.1 kHz is 417 bytes; frames are repeated up to the size asked for.
    const QByteArray frame = standin::silentMp3(1).right(417);
    auto big = std::make_shared<std::string>();
    big->reserve(size_t(megabytes) << 20);
    const QByteArray head = standin::silentMp3(0, QStringLiteral("大"), QStringLiteral("文件"));
    big->append(head.constData(), size_t(head.size()));
    while (big->size() + size_t(frame.size()) <= (size_t(megabytes) << 20))
        big->append(frame.constData(), size_t(frame.size()));
    // Served from the one buffer, without a copy per request.
    server.get("/big.mp3", [big](const httplib::Request &, httplib::Response &res) {
        res.set_content_provider(
            big->size(), "audio/mpeg", [big](size_t offset, size_t length, httplib::DataSink &sink) {
                return sink.write(big->data() + offset, std::min<size_t>(length, 1 << 16));
            });
    });
    const QByteArray small = standin::silentMp3(39);
    for (int i = 0; i < smallSongs; ++i)
        standin::serveBytes(server, "/small/" + std::to_string(i) + ".mp3", small);

    std::printf("%s %s\n", qPrintable(server.baseUrl()), qPrintable(standin::caFile()));
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}

MusicRow songRow(const QString &url, int i)
{
    MusicRow row;
    row.index = i;
    row.title = QStringLiteral("歌%1").arg(i);
    row.author = QStringLiteral("bench");
    row.download_url = url;
    return row;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.isEmpty())
        return usage();
    if (args[0] == "serve" && args.size() == 3)
        return serve(args[1].toLong(), args[2].toInt());

    platform::log::configure();
    MusicDownLoad client;
    QElapsedTimer timer;
    int failures = 0;
    if (args[0] == "fetch" && (args.size() == 3 || args.size() == 4)) {
        client.SetDownLoadPath(args[2] + "/");
        if (args.size() == 4)
            failures += client.DownLoadMusic(songRow(args[3], 1)) != 0;
        timer.start();
        failures += client.DownLoadMusic(songRow(args[1], 0)) != 0;
    } else if (args[0] == "many" && args.size() == 4) {
        client.SetDownLoadPath(args[3] + "/");
        const int count = args[2].toInt();
        timer.start();
        for (int i = 0; i < count; ++i)
            failures +=
                client.DownLoadMusic(songRow(args[1] + QStringLiteral("/small/%1.mp3").arg(i), i)) != 0;
    } else {
        return usage();
    }
    const double ms = timer.nsecsElapsed() / 1e6;
    std::fprintf(stderr, "ms %.3f\n", ms);
    if (failures)
        std::fprintf(stderr, "failures %d\n", failures);
    return failures ? 1 : 0;
}
