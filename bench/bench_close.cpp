// Closing the window during a cover check, through the real program: main.exe is started in a fresh program
// folder (tags on) against a loopback lookup service whose one song's cover is one of the costliest covers
// that pass the check; the search and the download are started in its window as a user would (xdotool), and
// once the cover has been sent whole and the program has spent a given share of the check's CPU time on it,
// the window is closed as a window manager closes it (WM_DELETE_WINDOW). Timed: from the close to the
// process's exit. The check's CPU time in the program is measured first, per cover, by a run that lets the
// check end (the program's CPU time, polled from /proc, from the cover's request until the song holds it).
// A round counts only when the program's log shows that the close reached the cover check (the cover given
// up as "stopped"); a close that came after the check had ended is shown in brackets and not counted.
//
//   bench_close MAIN_EXE [ROUNDS] [PERCENT...]
//
// DISPLAY must name an X server without a window manager at 1024 x 768 or more (bench/close_during_cover.sh
// starts Xvfb and runs this). ROUNDS per cover and share, 5 by default; the shares of the check's CPU time
// at which the window is closed, 10 50 90 by default. Prints each round and the median and the worst.
#include "bench_support.h"
#include "downloader/SongTagger.h"
#include "platform/log.h"
#include "standin/standin.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

// Asks the window `id` to close, as a window manager does when its close button is pressed.
bool askToClose(unsigned long id);

namespace {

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

// xdotool with these arguments; its standard output.
QByteArray xdotool(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    p.waitForFinished(10000);
    return p.readAllStandardOutput().trimmed();
}

// The CPU time the process `pid` has used so far, in ms; -1 once it cannot be read.
double processCpuMs(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return double(fields[11].toLongLong() + fields[12].toLongLong()) * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

void pause(int ms)
{
    QThread::msleep(ulong(ms));
}

struct Round
{
    bool ok = false;
    qint64 closeToExitMs = -1;
    bool missed = false;    // the close came before or after the check
    double checkCpuMs = -1; // a calibration's
    QString failure;
};

// One run of the program: search, download, close during the cover check.
Round closeDuringCheck(const QString &mainExe, const QByteArray &cover, const std::string &mime, double cpuMs)
{
    Round round;
    standin::Server server;
    standin::LookupService lookup(server);
    auto sent = std::make_shared<std::atomic<bool>>(false);
    auto bytes = std::make_shared<std::string>(cover.constData(), size_t(cover.size()));
    server.get("/cover", [sent, bytes, mime](const httplib::Request &, httplib::Response &res) {
        *sent = true;
        res.set_content(*bytes, mime.c_str());
    });
    standin::serveBytes(server, "/song.mp3", standin::silentMp3(39, "封面", "bench"));
    standin::Catalogue catalogue;
    standin::CatalogueSong song;
    song.id = "100001";
    song.title = QStringLiteral("封面");
    song.author = QStringLiteral("bench");
    song.lrc = "[00:00.00]封面";
    song.url = "/song.mp3";
    song.pic = "/cover";
    catalogue.songs << song;
    lookup.setCatalogue(catalogue);

    QTemporaryDir folder;
    QFile ini(folder.filePath(QStringLiteral("config.ini")));
    ini.open(QIODevice::WriteOnly);
    ini.write("music_download_path=music/\r\nmuiscplayer2_path=MusicPlayer2_x64/MusicPlayer2.exe\r\n"
              "write_tags=1\r\n");
    ini.close();
    QProcess program;
    program.setWorkingDirectory(folder.path());
    program.setStandardOutputFile(folder.filePath(QStringLiteral("out.log")));
    program.setStandardErrorFile(folder.filePath(QStringLiteral("err.log")));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("SONVIRE_LOOKUP_URL"), lookup.url());
    env.insert(QStringLiteral("SONVIRE_CA_BUNDLE"), standin::caFile());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    program.setProcessEnvironment(env);
    program.start(mainExe, QStringList());
    if (!program.waitForStarted(10000)) {
        round.failure = QStringLiteral("main.exe did not start");
        return round;
    }
    auto log = [&folder] {
        QFile out(folder.filePath(QStringLiteral("out.log")));
        QFile err(folder.filePath(QStringLiteral("err.log")));
        out.open(QIODevice::ReadOnly);
        err.open(QIODevice::ReadOnly);
        return QString::fromUtf8(out.readAll() + err.readAll());
    };
    auto fail = [&](const QString &why) {
        round.failure = why;
        program.kill();
        program.waitForFinished(5000);
        return round;
    };

    QByteArray window;
    for (int i = 0; i < 300 && window.isEmpty(); ++i) {
        window = xdotool({"search", "--onlyvisible", "--pid", QString::number(program.processId()), "--name",
                          "^Sonvire V"})
                     .split('\n')
                     .value(0);
        if (window.isEmpty())
            pause(100);
    }
    if (window.isEmpty())
        return fail(QStringLiteral("the window did not appear"));
    pause(500);
    xdotool({"windowmove", window, "0", "0"});
    pause(300);
    auto click = [&](int x, int y, int thenMs = 300) {
        xdotool({"mousemove", "--window", window, QString::number(x), QString::number(y), "click", "1"});
        pause(thenMs);
    };
    // The query box, the query, the get-info button (where the window has them at 100 %).
    click(500, 58);
    xdotool({"type", "--delay", "20", "bench"});
    click(573, 89);
    QElapsedTimer wait;
    wait.start();
    while (lookup.queries().isEmpty() && wait.elapsed() < 10000)
        pause(20);
    if (lookup.queries().isEmpty())
        return fail(QStringLiteral("no lookup came"));
    pause(700);
    // "歌曲一键全选" (every row checked), then the download button.
    click(584, 432);
    click(584, 466, 0); // the song is small: its cover is asked for at once
    wait.restart();
    while (!*sent && wait.elapsed() < 20000)
        pause(1);
    if (!*sent)
        return fail(QStringLiteral("the cover was not fetched: ") + log());
    // The program's CPU time from here on is the check's (the song is small and saved already).
    const double atSent = processCpuMs(program.processId());
    const QString songFile = folder.filePath(QStringLiteral("music/封面 - bench.mp3"));
    wait.restart();
    if (cpuMs < 0) {
        // Calibration: the CPU time from the cover's request until the song holds it (the check and the tag).
        const qint64 untagged = standin::silentMp3(39, "封面", "bench").size();
        while (QFileInfo(songFile).size() <= untagged && wait.elapsed() < 20000)
            pause(1);
        round.checkCpuMs = processCpuMs(program.processId()) - atSent;
    }
    while (processCpuMs(program.processId()) - atSent < cpuMs && wait.elapsed() < 10000)
        pause(1);
    if (program.state() != QProcess::Running)
        return fail(QStringLiteral("the program ended before the close"));
    QElapsedTimer sinceClose;
    if (!askToClose(window.toULong()))
        return fail(QStringLiteral("the close could not be sent"));
    sinceClose.start();
    if (!program.waitForFinished(30000))
        return fail(QStringLiteral("the program did not end within 30 s of the close"));
    round.closeToExitMs = sinceClose.elapsed();
    const QString lines = log();
    if (program.exitStatus() != QProcess::NormalExit || program.exitCode() != 0)
        round.failure = QStringLiteral("the program ended with %1").arg(program.exitCode());
    else if (cpuMs < 0)
        round.ok = round.checkCpuMs > 0;
    else if (!lines.contains(QStringLiteral("No cover for 封面 - bench (stopped)"))) {
        round.missed = true;
        QStringList song;
        for (const QString &line : lines.split('\n'))
            if (line.contains(QStringLiteral("封面")) && !line.contains(QStringLiteral("INFO")))
                song << line;
        round.failure =
            QStringLiteral("the close did not fall in the cover check (the cover was not given up as "
                           "stopped): ") +
            song.join(QStringLiteral(" | ")) +
            QStringLiteral("; the song file holds %1 bytes").arg(QFileInfo(songFile).size());
    } else
        round.ok = true;
    return round;
}

int run(int argc, char **argv)
{
    // The image writers need the application, not the display (which the program under test gets).
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (platform.isEmpty())
        qunsetenv("QT_QPA_PLATFORM");
    else
        qputenv("QT_QPA_PLATFORM", platform);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_close MAIN_EXE [ROUNDS] [DELAY_MS]   (DISPLAY: an X server)\n");
        return 2;
    }
    const QString mainExe = QString::fromLocal8Bit(argv[1]);
    const int rounds = argc > 2 ? std::max(1, QByteArray(argv[2]).toInt()) : 5;
    std::vector<int> percents;
    for (int i = 3; i < argc; ++i)
        percents.push_back(std::clamp(QByteArray(argv[i]).toInt(), 0, 100));
    if (percents.empty())
        percents = {10, 50, 90};
    platform::log::configure();
    standin::trustTestCa();

    // The costliest covers that pass the check (bench_cover's): a 16-bit RGBA PNG of 5000 x 5000 (Qt's PNG
    // decoder takes the whole image in one read, so a stop waits for it), a progressive colour JPEG of
    // 5000 x 5000, and a grey JPEG of 32 scans, the most taken.
    QImage gradients(5000, 5000, QImage::Format_RGB32);
    for (int y = 0; y < gradients.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(gradients.scanLine(y));
        for (int x = 0; x < gradients.width(); ++x)
            line[x] = qRgb(x & 255, y & 255, (x + y) & 255);
    }
    QImage noisy(5000, 5000, QImage::Format_RGB32);
    QRandomGenerator noise(20261226);
    for (int y = 0; y < noisy.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(noisy.scanLine(y));
        for (int x = 0; x < noisy.width(); ++x)
            line[x] = qRgb((x * 7 + y) & 255, (x ^ y) & 255, int(noise.generate() & 63) + (y & 127));
    }
    const struct
    {
        const char *name;
        QByteArray bytes;
        std::string mime;
    } covers[] = {
        {"PNG, 5000 x 5000 colour gradients, 16 bits, alpha",
         encoded(gradients.convertToFormat(QImage::Format_RGBA64), "png", -1, false), "image/png"},
        {"progressive JPEG, 5000 x 5000 colour", encoded(noisy, "jpeg", 50, true), "image/jpeg"},
        {"32 scans, 5000 x 5000 grey (the most scans taken)", standin::manyScanJpeg(5000, 5000, 31),
         "image/jpeg"},
    };

    std::printf(
        "main.exe's window closed at a share of the cover check's CPU time; ms from the close to its exit\n");
    std::printf("%-52s %9s %8s %5s  %s\n", "cover", "bytes", "check ms", "at %", "per round (median, worst)");
    bool allOk = true;
    std::vector<double> all;
    int missed = 0;
    for (const auto &cover : covers) {
        QString why;
        if (JudgeCover(cover.bytes, CoverLimits().max_pixels, &why, [] { return false; }).isEmpty()) {
            std::fprintf(stderr, "bench_close: %s is refused (%s)\n", cover.name, qPrintable(why));
            return 1;
        }
        // The check's CPU time in the program: a run that lets it end, then closes.
        const Round calibration = closeDuringCheck(mainExe, cover.bytes, cover.mime, -1);
        if (!calibration.ok) {
            std::fprintf(stderr, "bench_close: %s, calibration: %s\n", cover.name,
                         qPrintable(calibration.failure));
            return 1;
        }
        const double checkMs = calibration.checkCpuMs;
        for (const int percent : percents) {
            std::vector<double> times;
            QStringList shown;
            for (int r = 0; r < rounds; ++r) {
                const Round round =
                    closeDuringCheck(mainExe, cover.bytes, cover.mime, checkMs * percent / 100);
                if (!round.ok) {
                    if (round.missed)
                        ++missed;
                    else
                        allOk = false;
                    std::fprintf(stderr, "bench_close: %s at %d %%, round %d: %s\n", cover.name, percent,
                                 r + 1, qPrintable(round.failure));
                    shown << (round.closeToExitMs >= 0 ? QStringLiteral("(%1)").arg(round.closeToExitMs)
                                                       : QStringLiteral("-"));
                    continue;
                }
                times.push_back(double(round.closeToExitMs));
                all.push_back(double(round.closeToExitMs));
                shown << QString::number(round.closeToExitMs);
            }
            std::printf("%-52s %9lld %8.0f %5d  %s", cover.name, qlonglong(cover.bytes.size()), checkMs,
                        percent, qPrintable(shown.join(' ')));
            if (!times.empty())
                std::printf(" (median %.0f, worst %.0f)", bench::median(times),
                            *std::max_element(times.begin(), times.end()));
            std::printf("\n");
            std::fflush(stdout);
        }
    }
    std::printf(
        "(n): the close missed the check (it came after the check had ended), not counted: %d rounds\n",
        missed);
    if (!all.empty())
        std::printf("all %zu rounds that closed during the check: median %.0f ms, worst %.0f ms (target: "
                    "within 3 s)\n",
                    all.size(), bench::median(all), *std::max_element(all.begin(), all.end()));
    return allOk ? 0 : 1;
}

} // namespace

// Xlib last: its macros (None, Bool, Status...) would clash with Qt's names above.
#include <X11/Xlib.h>

bool askToClose(unsigned long id)
{
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = Window(id);
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    const bool sent = XSendEvent(display, Window(id), False, NoEventMask, &event) != 0;
    XFlush(display);
    XCloseDisplay(display);
    return sent;
}

int main(int argc, char **argv)
{
    try {
        return run(argc, argv);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_close: %s\n", e.what());
        return 1;
    }
}
