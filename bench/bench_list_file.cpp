// The list of unfinished downloads (DownloadList): the milliseconds of one write (encode, temporary file,
// rename) and of one read (file, decode) of a list of N rows of typical records, each the median of several,
// with the file's size. The download manager writes it on the window's thread, at most every 250 ms (or
// twenty times the last write's time), so a write's time is what the window gives up to it.
//
//   bench_list_file [ROWS...]     list lengths to time, 1000 10000 40000 by default
#include "download_list.h"

#include "bench_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::vector<int> lengths;
    for (int i = 1; i < argc; ++i)
        lengths.push_back(int(std::strtol(argv[i], nullptr, 10)));
    if (lengths.empty())
        lengths = {1000, 10000, 40000};
    std::printf("%8s %10s %10s %12s\n", "rows", "write ms", "read ms", "file bytes");
    for (const int n : lengths) {
        QTemporaryDir dir;
        KeptRun run;
        run.folder = QStringLiteral("C:\\Users\\用户\\Music\\下载\\");
        run.options.file_name_pattern = QStringLiteral("{index} {title} - {artist}");
        for (int i = 0; i < n; ++i) {
            MusicRow r;
            r.index = i;
            r.title = QStringLiteral("一首歌的名字 %1").arg(i);
            r.author = QStringLiteral("歌手的名字");
            r.download_url =
                QStringLiteral("https://music.example.com/file/%1/song.mp3?vkey=0123456789abcdef").arg(i);
            r.lrc = QStringLiteral("[00:00.00]歌词第一行\n[00:05.00]歌词第二行\n");
            r.pic = QStringLiteral("https://music.example.com/pic/%1.jpg").arg(i);
            run.rows.append(r);
        }
        DownloadList list(dir.path());
        if (!list.claim())
            return 1;
        std::vector<double> writes;
        std::vector<double> reads;
        for (int round = 0; round < 7; ++round) {
            QElapsedTimer t;
            t.start();
            if (!list.write({run}))
                return 1;
            writes.push_back(double(t.nsecsElapsed()) / 1e6);
            t.restart();
            if (download_list::rowCount(list.read()) != n)
                return 1;
            reads.push_back(double(t.nsecsElapsed()) / 1e6);
        }
        std::printf("%8d %10.1f %10.1f %12lld\n", n, bench::median(writes), bench::median(reads),
                    static_cast<long long>(QFileInfo(list.path()).size()));
    }
    return 0;
}
