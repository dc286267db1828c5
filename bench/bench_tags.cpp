// The tag step of a download (SongTagger's TagSongFile): the cover fetched from the loopback stand-in, the
// song read, tagged in memory and written back beside itself. Prints, per song size, the milliseconds of one
// tag step (the median of several), so that its cost can be set against the download it follows.
//
//   bench_tags [MEGABYTES...]     song sizes to time, 5 and 50 by default
#include "downloader/Music_Thread.h"
#include "downloader/SongTagger.h"
#include "platform/log.h"
#include "standin/standin.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    platform::log::configure();
    standin::trustTestCa();
    standin::Server server;
    // A cover of a typical size (a 500 x 500 PNG of noise, about 750 kB): it is decoded whole to be judged.
    QImage image(500, 500, QImage::Format_RGB32);
    QRandomGenerator noise(20261224);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, noise.generate());
    QByteArray cover;
    QBuffer buffer(&cover);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    const QString pic = standin::serveBytes(server, "/cover.png", cover, 200, "image/png");

    QList<long> sizes;
    for (int i = 1; i < argc; ++i)
        sizes << std::strtol(argv[i], nullptr, 10);
    if (sizes.isEmpty())
        sizes = {5, 50};

    const QByteArray frame = standin::silentMp3(1).right(417);
    QTemporaryDir dir;
    for (const long megabytes : sizes) {
        QByteArray song = standin::silentMp3(0, QStringLiteral("旧"), QStringLiteral("旧"));
        while (song.size() + frame.size() <= megabytes << 20)
            song.append(frame);
        const QString path = dir.filePath(QStringLiteral("song.mp3"));
        MusicRow row;
        row.title = QStringLiteral("月光");
        row.author = QStringLiteral("林小雨");
        row.lrc = QStringLiteral("[00:01.00]月光下的歌\n").repeated(60);
        row.pic = pic;
        std::vector<qint64> times;
        for (int run = 0; run < 7; ++run) {
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly) || file.write(song) != song.size())
                return 1;
            file.close();
            QString error;
            QString coverError;
            QElapsedTimer timer;
            timer.start();
            if (!TagSongFile(path, row, &error, &coverError)) {
                std::fprintf(stderr, "not tagged: %s\n", qPrintable(error));
                return 1;
            }
            times.push_back(timer.elapsed());
            if (!coverError.isEmpty()) {
                std::fprintf(stderr, "no cover: %s\n", qPrintable(coverError));
                return 1;
            }
        }
        std::sort(times.begin(), times.end());
        std::printf("song %ld MB: tag step %lld ms (median of %zu)\n", megabytes,
                    qint64(times[times.size() / 2]), times.size());
    }
    return 0;
}
