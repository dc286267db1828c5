// The cover check of the tag step (JudgeCover): the CPU it takes for covers of at most 5 MiB that cost a
// decoder the most, and how soon a stop asked during a check ends the worker that runs it.
//
//   bench_cover [ROUNDS]     rounds per cover, 3 by default; prints the median CPU milliseconds of each
//
// Each cover is checked with the program's bounds (CoverLimits); the verdict is printed beside its time. The
// last line is the stop: asked from another thread during the slowest check, the milliseconds until the
// check has ended, which is how long closing the window waits for a cover check.
#include "downloader/SongTagger.h"
#include "platform/log.h"
#include "standin/standin.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QRandomGenerator>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <vector>

namespace {

double cpuMs()
{
    return double(std::clock()) * 1000.0 / CLOCKS_PER_SEC;
}

QByteArray encoded(const QImage &image, const char *format, int quality, bool progressive)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    writer.setProgressiveScanWrite(progressive);
    writer.write(image);
    return bytes;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    platform::log::configure();
    const int rounds = argc > 1 ? std::max(1, int(std::strtol(argv[1], nullptr, 10))) : 3;
    const CoverLimits limits;

    // 5000 x 5000 (the pixel bound) of colour noise over gradients: as much image data as fits.
    QImage image(5000, 5000, QImage::Format_RGB32);
    QRandomGenerator noise(20261226);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = qRgb((x * 7 + y) & 255, (x ^ y) & 255, int(noise.generate() & 63) + (y & 127));
    }
    QImage grey(5000, 5000, QImage::Format_Grayscale8);
    grey.fill(0x80);
    QImage gradients(5000, 5000, QImage::Format_RGB32);
    for (int y = 0; y < gradients.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(gradients.scanLine(y));
        for (int x = 0; x < gradients.width(); ++x)
            line[x] = qRgb(x & 255, y & 255, (x + y) & 255);
    }
    const struct
    {
        const char *name;
        QByteArray bytes;
    } covers[] = {
        {"100,000 scans, 5000 x 5000 grey (refused)", standin::manyScanJpeg(5000, 5000, 100000)},
        {"32 scans, 5000 x 5000 grey (the most scans taken)", standin::manyScanJpeg(5000, 5000, 31)},
        {"32 scans, 30 of them refinements (refused: warned)", standin::manyScanJpeg(5000, 5000, 31, true)},
        {"progressive JPEG, 5000 x 5000 colour", encoded(image, "jpeg", 50, true)},
        {"baseline JPEG, 5000 x 5000 colour", encoded(image, "jpeg", 50, false)},
        {"PNG, 5000 x 5000 grey", encoded(grey, "png", -1, false)},
        {"PNG, 5000 x 5000 colour gradients", encoded(gradients, "png", -1, false)},
        {"PNG, 5000 x 5000 colour gradients, 16 bits, alpha",
         encoded(gradients.convertToFormat(QImage::Format_RGBA64), "png", -1, false)},
        // Each zTXt chunk inflates to 8 MB from 8 KB: 600 of them fit in 5 MiB; 8 are the most taken.
        {"PNG, 600 zTXt chunks of 8 MB inflated (refused)", standin::greyPng(64, 64, 600, 7'900'000)},
        {"PNG, 8 zTXt chunks of 8 MB inflated, 5000 x 5000", standin::greyPng(5000, 5000, 8, 7'900'000)},
        {"PNG, 1 GB of image data past 5000 x 5000 (refused)",
         standin::greyPng(5000, 5000, 0, 0, 1'000'000'000)},
    };
    std::printf("%-52s %9s %12s  %s\n", "cover", "bytes", "CPU ms", "verdict");
    for (const auto &cover : covers) {
        if (cover.bytes.size() > limits.max_bytes) {
            std::printf("%-52s %9lld %12s  larger than the bound\n", cover.name,
                        qlonglong(cover.bytes.size()), "-");
            continue;
        }
        std::vector<double> times;
        QString why;
        QByteArray mime;
        for (int r = 0; r < rounds; ++r) {
            const double start = cpuMs();
            mime = JudgeCover(cover.bytes, limits.max_pixels, &why, [] { return false; });
            times.push_back(cpuMs() - start);
        }
        std::sort(times.begin(), times.end());
        std::printf("%-52s %9lld %12.0f  %s\n", cover.name, qlonglong(cover.bytes.size()),
                    times[times.size() / 2], mime.isEmpty() ? qPrintable(why) : mime.constData());
    }

    // A stop asked during the slowest check that passes (32 scans) from another thread, as the window's close
    // asks the worker: the milliseconds from the stop to the check's end.
    const QByteArray slowest = standin::manyScanJpeg(5000, 5000, 31);
    std::vector<qint64> waits;
    for (int r = 0; r < rounds; ++r) {
        std::atomic<bool> stop{false};
        QElapsedTimer sinceStop;
        QString why;
        std::thread check([&] { JudgeCover(slowest, limits.max_pixels, &why, [&] { return stop.load(); }); });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        sinceStop.start();
        stop = true;
        check.join();
        waits.push_back(sinceStop.elapsed());
    }
    std::sort(waits.begin(), waits.end());
    std::printf("stop asked 20 ms into the slowest check: it ended %lld ms later (median)\n",
                qlonglong(waits[waits.size() / 2]));
    return 0;
}
