// Large batches: several songs in flight on one worker, songs already saved skipped, file names from a
// pattern; against song files served by the loopback stand-in, into a fresh folder.
#include "downloader/FileNamePattern.h"
#include "downloader/MusicDownLoad.h"
#include "downloader/Music_Thread.h"
#include "platform/files.h"
#include "platform/log.h"
#include "standin/standin.h"
#include "support/recorder.h"
#include "support/rows.h"
#include "support/support.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <mutex>

namespace {

using support::lockIsFree;
using support::readFile;
using support::Recorder;
using support::row;
using support::writeFile;

// Every file below `folder`, relative, "/" between folders, sorted; hidden ones (temporary files) included.
QStringList filesBelow(const QString &folder)
{
    QStringList out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(folder).relativeFilePath(it.next());
    out.sort();
    return out;
}

SongFileOptions several(int n)
{
    SongFileOptions options;
    options.concurrent_downloads = n;
    return options;
}

// Whether `progress` holds `count` values, each the share of a run's `rows` ended by then, rising: rows end
// in any order, and only those saved (or found saved) give a value.
bool sharesOfRowsEnded(const QList<int> &progress, int count, int rows)
{
    QList<int> shares;
    for (int k = 1; k <= rows; ++k)
        shares << int(double(k) / double(rows) * 100.0);
    bool ok = progress.size() == count;
    for (int i = 0; ok && i < progress.size(); ++i)
        ok = shares.contains(progress[i]) && (i == 0 || progress[i] > progress[i - 1]);
    if (!ok)
        qWarning() << "progress" << progress << "is no rising list of" << count << "of" << shares;
    return ok;
}

} // namespace

class TestWorkerBatches : public QObject
{
    Q_OBJECT

    std::unique_ptr<standin::Server> server;
    QByteArray songBytes;
    QString song;

    // Runs a worker to its end; false when it did not end within a minute.
    bool run(Music_Download_Thread &worker)
    {
        worker.start();
        return worker.wait(60000) && lockIsFree();
    }

    // `count` songs of their own, each paced so that a transfer lasts a while; their bodies in `bodies`.
    QStringList pacedSongs(const std::string &tag, int count, QList<QByteArray> *bodies,
                           qint64 bytesPerSecond = qint64(256) * 1024)
    {
        QStringList urls;
        for (int i = 0; i < count; ++i) {
            const QByteArray body = standin::silentMp3(150 + i); // about 62 KiB, each its own
            const std::string path = "/paced/" + tag + "/" + std::to_string(i) + ".mp3";
            server->get(standin::literalPattern(path),
                        [body, bytesPerSecond](const httplib::Request &, httplib::Response &res) {
                            standin::pacedBody(res, body.toStdString(), bytesPerSecond);
                        });
            urls << server->url(path);
            *bodies << body;
        }
        return urls;
    }

private Q_SLOTS:
    void initTestCase()
    {
        platform::log::configure();
        standin::trustTestCa();
        server = std::make_unique<standin::Server>();
        songBytes = standin::silentMp3(39, QStringLiteral("月光"), QStringLiteral("林小雨"));
        song = standin::serveBytes(*server, "/songs/ok.mp3", songBytes);
    }

    void cleanupTestCase() { server.reset(); }

    // N songs in flight and never more connections than that; every row's statuses in their order, every
    // song byte for byte, the bar counting ended rows up to 100.
    void severalAtOnce_data()
    {
        QTest::addColumn<int>("n");
        QTest::addColumn<int>("rows");
        QTest::newRow("2 of 6") << 2 << 6;
        QTest::newRow("4 of 10") << 4 << 10;
        QTest::newRow("8 of 9") << 8 << 9;
    }

    void severalAtOnce()
    {
        QFETCH(int, n);
        QFETCH(int, rows);
        QTemporaryDir dir;
        QList<QByteArray> bodies;
        const QStringList urls = pacedSongs("n" + std::to_string(n), rows, &bodies);
        QList<MusicRow> list;
        for (int i = 0; i < rows; ++i)
            list << row(10 + i, QStringLiteral("歌%1").arg(i), QStringLiteral("人"), urls[i],
                        QStringLiteral("词%1").arg(i));
        MusicDownLoad client;
        Music_Download_Thread worker(&client, dir.path() + "/", list, several(n));
        Recorder recorder(&worker);
        // The connections of the case before may still be closing on the server's side.
        QTRY_COMPARE_WITH_TIMEOUT(server->openConnections(), 0, 20000);
        server->resetPeakConnections();
        QVERIFY(run(worker));

        QVERIFY2(server->peakConnections() <= n, qPrintable(QString::number(server->peakConnections())));
        QVERIFY2(server->peakConnections() > 1, "the songs went one after another");
        // Rows ended in another order than they started in: more than one was in flight.
        QStringList starts;
        QStringList ends;
        for (const QString &e : recorder.events()) {
            if (e.endsWith(":0"))
                starts << e.chopped(2);
            if (e.endsWith(":2"))
                ends << e.chopped(2);
        }
        QCOMPARE(starts.size(), rows);
        QCOMPARE(ends.size(), rows);
        QVERIFY(recorder.events().indexOf(QStringLiteral("%1:0").arg(10 + 1)) <
                recorder.events().indexOf(QStringLiteral("%1:2").arg(10)));
        QStringList expectedFiles;
        for (int i = 0; i < rows; ++i) {
            QCOMPARE(recorder.ofRow(10 + i), (QStringList{"0", "1", "saved", "2"}));
            const QString name = QStringLiteral("歌%1 - 人").arg(i);
            QCOMPARE(readFile(dir.path() + "/" + name + ".mp3"), bodies[i]);
            QCOMPARE(readFile(dir.path() + "/" + name + ".lrc"), QStringLiteral("词%1").arg(i).toUtf8());
            QCOMPARE(recorder.saved().value(10 + i), client.SongFilePath(list[i], ".mp3"));
            expectedFiles << name + ".lrc" << name + ".mp3";
        }
        expectedFiles.sort();
        QCOMPARE(filesBelow(dir.path()), expectedFiles);
        QList<int> expectedProgress;
        for (int k = 1; k <= rows; ++k)
            expectedProgress << int(double(k) / double(rows) * 100.0);
        QCOMPARE(recorder.progress(), expectedProgress);
    }

    // A failing song touches no other: each row reports its own outcome, the rest are saved whole. Among
    // them a song without end (beyond the song bound) and a redirect whose body has no end.
    void failureTouchesNoOther()
    {
        const auto endless = [this](const std::string &path, int status) {
            const std::string next = server->url("/songs/missing.mp3").toStdString();
            server->get(path, [status, next](const httplib::Request &, httplib::Response &res) {
                standin::endlessBody(res, status, 0, status == 302 ? next : std::string());
            });
            return server->url(path);
        };
        QTemporaryDir dir;
        const QByteArray cutBytes = standin::silentMp3(200);
        const QString cut = standin::serveCutBody(*server, "/songs/cut.mp3", cutBytes, cutBytes.size() / 2);
        const QString missing = standin::serveNotFound(*server, "/songs/missing.mp3");
        QList<QByteArray> bodies;
        const QStringList urls = pacedSongs("mixed", 3, &bodies);
        const QList<MusicRow> list{row(0, "a", "x", urls[0]),
                                   row(1, "b", "x", cut),
                                   row(2, "c", "x", QVariant()),
                                   row(3, "d", "x", urls[1]),
                                   row(4, "e", "x", missing),
                                   row(5, "f", "x", "ftp://127.0.0.1/f.mp3"),
                                   row(6, "g", "x", urls[2]),
                                   row(7, "h", "x", endless("/songs/endless.mp3", 200)),
                                   row(8, "i", "x", endless("/songs/endless-redirect.mp3", 302))};
        MusicDownLoad client;
        client.max_song_bytes = qint64(256) * 1024; // the endless song passes it; the others are far below
        Music_Download_Thread worker(&client, dir.path() + "/", list, several(3));
        Recorder recorder(&worker);
        QVERIFY(run(worker));
        for (const int ok : {0, 3, 6})
            QCOMPARE(recorder.ofRow(ok), (QStringList{"0", "1", "saved", "2"}));
        for (const int bad : {1, 2, 4, 5, 7, 8})
            QCOMPARE(recorder.ofRow(bad), (QStringList{"0", "why", "-1"}));
        QStringList reasons = recorder.reasons();
        reasons.sort();
        QCOMPARE(
            reasons,
            (QStringList{QStringLiteral("1:连接中断，歌曲未下载完整"), QStringLiteral("2:没有下载地址"),
                         QStringLiteral("4:服务器拒绝下载（状态码 404）"), QStringLiteral("5:下载地址无效"),
                         QStringLiteral("7:歌曲文件超过大小上限（256 KiB）"),
                         QStringLiteral("8:服务器应答无法识别")}));
        QCOMPARE(filesBelow(dir.path()), (QStringList{"a - x.mp3", "d - x.mp3", "g - x.mp3"}));
        QCOMPARE(readFile(dir.path() + "/d - x.mp3"), bodies[1]);
        QVERIFY(sharesOfRowsEnded(recorder.progress(), 3, list.size())); // after each saved row
    }

    // Stopped with songs in flight: it ends at once, each of those rows fails, none leaves a file, and no
    // further row starts.
    void stoppedInFlight()
    {
        QTemporaryDir dir;
        const QByteArray big = standin::silentMp3(2000);
        const QString stalled = standin::serveStalledBody(*server, "/songs/stall.mp3", big, 4096, 600);
        QList<MusicRow> list;
        for (int i = 0; i < 6; ++i)
            list << row(i, QStringLiteral("s%1").arg(i), "x", stalled);
        QVERIFY(writeFile(dir.path() + "/s0 - x.mp3", "earlier"));
        MusicDownLoad client;
        client.song_least_rate = {}; // only the stop can end these transfers
        Music_Download_Thread worker(&client, dir.path() + "/", list, several(3));
        Recorder recorder(&worker);
        const int before = server->requestCount();
        worker.start();
        QVERIFY(server->waitForRequests(before + 3));
        QTest::qWait(200);
        worker.requestInterruption();
        QVERIFY(worker.wait(60000)); // the stalls last ten minutes: only the stop ends them
        for (int i = 0; i < 3; ++i)
            QCOMPARE(recorder.ofRow(i), (QStringList{"0", "why", "-1"}));
        for (int i = 3; i < 6; ++i)
            QCOMPARE(recorder.ofRow(i), QStringList{});
        QCOMPARE(filesBelow(dir.path()), QStringList{"s0 - x.mp3"});
        QCOMPARE(readFile(dir.path() + "/s0 - x.mp3"), QByteArray("earlier"));
        QVERIFY(lockIsFree());
    }

    // Tags on, and the first saved song's cover trickles until its own 30 s bound while the other songs are
    // in flight: every other song is still saved whole and ends with 2, and the first is saved, tagged
    // without a cover, with its warning.
    void slowCoverFailsNoOther()
    {
        QTemporaryDir dir;
        // One byte every 4 s: never a 10 s wait for data, so only the cover's bound on the whole fetch ends
        // it.
        const std::string coverPath = "/covers/trickle.jpg";
        server->get(standin::literalPattern(coverPath), [](const httplib::Request &, httplib::Response &res) {
            standin::slowBody(res, std::string(64, '\xff'), 1, 4000, 200, "image/jpeg");
        });
        // The others take about 20 s each, driven without a pause.
        QList<QByteArray> bodies;
        QStringList urls;
        for (int i = 0; i < 4; ++i) {
            const QByteArray body = standin::silentMp3(800 + i); // about 330 KiB
            const std::string path = "/paced/cover/" + std::to_string(i) + ".mp3";
            server->get(standin::literalPattern(path),
                        [body](const httplib::Request &, httplib::Response &res) {
                            standin::pacedBody(res, body.toStdString(), qint64(16) * 1024);
                        });
            urls << server->url(path);
            bodies << body;
        }
        MusicRow first = row(0, QStringLiteral("慢封面"), "x", song);
        first.pic = server->url(coverPath);
        QList<MusicRow> list{first};
        for (int i = 0; i < 4; ++i)
            list << row(1 + i, QStringLiteral("歌%1").arg(i), "x", urls[i]);
        SongFileOptions options = several(4);
        options.write_tags = true;
        MusicDownLoad client;
        Music_Download_Thread worker(&client, dir.path() + "/", list, options);
        Recorder recorder(&worker);
        QElapsedTimer clock;
        QMap<int, qint64> endedAtMs; // when each row reported 2
        std::mutex endedMutex;
        connect(
            &worker, &Music_Download_Thread::_signal2, this,
            [&](int i, int s) {
                if (s != 2)
                    return;
                const std::lock_guard<std::mutex> lock(endedMutex);
                endedAtMs.insert(i, clock.elapsed());
            },
            Qt::DirectConnection);
        support::LogCapture log;
        clock.start();
        QVERIFY(run(worker));
        const QMap<int, qint64> ends = [&] {
            const std::lock_guard<std::mutex> lock(endedMutex);
            return endedAtMs;
        }();

        qInfo() << "rows ended at (ms):" << ends;
        QCOMPARE(recorder.reasons(), QStringList{});
        for (const MusicRow &r : list)
            QCOMPARE(recorder.ofRow(r.index), (QStringList{"0", "1", "saved", "2"}));
        for (int i = 0; i < 4; ++i) {
            // Tagged, so larger than the server's bytes, which end it unchanged.
            const QByteArray saved = readFile(dir.path() + QStringLiteral("/歌%1 - x.mp3").arg(i));
            QVERIFY2(saved.endsWith(bodies[i].right(bodies[i].size() - 1024)),
                     qPrintable(QString::number(i)));
        }
        QVERIFY(readFile(dir.path() + QStringLiteral("/慢封面 - x.mp3")).endsWith(songBytes.right(1024)));
        QStringList coverWarnings;
        for (const QString &line : log.levelMessages())
            if (line.startsWith(QStringLiteral("WARNING: No cover for 慢封面 - x")))
                coverWarnings << line;
        QCOMPARE(coverWarnings.size(), 1);
        QVERIFY(sharesOfRowsEnded(recorder.progress(), 5, list.size()));
        // Driven on while that cover was fetched, the others ended before it.
        for (int i = 1; i <= 4; ++i)
            QVERIFY2(ends.value(i) < ends.value(0), qPrintable(QString::number(i)));
    }

    // A stop reaches a tag step that waits for its cover: the step ends without writing, the song stays as
    // it was saved, and no temporary file is left.
    void stopEndsTagStep()
    {
        QTemporaryDir dir;
        const std::string coverPath = "/covers/trickle-stop.jpg";
        server->get(standin::literalPattern(coverPath), [](const httplib::Request &, httplib::Response &res) {
            standin::slowBody(res, std::string(64, '\xff'), 1, 4000, 200, "image/jpeg");
        });
        MusicRow first = row(0, "t", "x", song);
        first.pic = server->url(coverPath);
        SongFileOptions options = several(4);
        options.write_tags = true;
        MusicDownLoad client;
        Music_Download_Thread worker(&client, dir.path() + "/", {first}, options);
        Recorder recorder(&worker);
        support::LogCapture log;
        const int before = server->requestCount();
        worker.start();
        QVERIFY(server->waitForRequests(before + 2)); // the song, then its cover
        QTest::qWait(300);
        worker.requestInterruption();
        QVERIFY(worker.wait(60000));
        QVERIFY(lockIsFree());
        QCOMPARE(recorder.ofRow(0), (QStringList{"0", "1", "saved", "2"}));
        QVERIFY(
            log.containsMessage(QStringLiteral("The tags of t - x were not written (stopped); the song is "
                                               "saved as the server sent it")));
        QCOMPARE(filesBelow(dir.path()), QStringList{"t - x.mp3"});
        QCOMPARE(readFile(dir.path() + "/t - x.mp3"), songBytes);
    }

    // Two rows of one name as Windows takes names (case ignored, and the trailing dots and blanks of a part):
    // the later one starts only after the earlier has ended, so its song is the one left, as when they go one
    // after another.
    void sameNameWaits_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QStringList>("first"); // title, artist
        QTest::addColumn<QStringList>("second");
        QTest::newRow("same name") << "{title} - {artist}" << QStringList{"t", "a"} << QStringList{"t", "a"};
        QTest::newRow("case only") << "{title} - {artist}" << QStringList{"Song", "A"}
                                   << QStringList{"song", "a"};
        QTest::newRow("case beyond ASCII") << "{title}" << QStringList{QString::fromUtf8("Ärger"), "a"}
                                           << QStringList{QString::fromUtf8("ärger"), "b"};
        QTest::newRow("trailing dot of a folder")
            << "{artist}/{title}" << QStringList{"t", "F.I.R."} << QStringList{"t", "f.i.r"};
        QTest::newRow("trailing blank") << "{title}" << QStringList{"t ", "a"} << QStringList{"t", "b"};
    }
    void sameNameWaits()
    {
        QFETCH(QString, pattern);
        QFETCH(QStringList, first);
        QFETCH(QStringList, second);
        QTemporaryDir dir;
        QList<QByteArray> bodies;
        const QStringList urls = pacedSongs("same", 2, &bodies);
        MusicDownLoad client;
        SongFileOptions options = several(4);
        options.file_name_pattern = pattern;
        const QList<MusicRow> rows{row(0, first[0], first[1], urls[0]),
                                   row(1, second[0], second[1], urls[1])};
        Music_Download_Thread worker(&client, dir.path() + "/", rows, options);
        Recorder recorder(&worker);
        QVERIFY(run(worker));
        const QStringList events = recorder.events();
        QVERIFY2(events.indexOf("0:2") < events.indexOf("1:0"), qPrintable(events.join(' ')));
        QCOMPARE(recorder.ofRow(1), (QStringList{"0", "1", "saved", "2"}));
        QCOMPARE(readFile(recorder.saved().value(1)), bodies[1]);
    }

    // A row whose name a row in flight holds waits for it, and the rows after it that can start, start: the
    // slow song holds back only the row of its own name.
    void rowOfANameInUseSkippedOver()
    {
        QTemporaryDir dir;
        QList<QByteArray> slow;
        const QStringList slowUrl = pacedSongs("held", 1, &slow, qint64(24) * 1024); // about 3 s
        QList<QByteArray> quick;
        const QStringList quickUrls = pacedSongs("after", 3, &quick);
        const QList<MusicRow> rows{row(0, "t", "a", slowUrl[0], "l0"), row(1, "t", "a", quickUrls[0], "l1"),
                                   row(2, "u", "a", quickUrls[1], "l2"),
                                   row(3, "v", "a", quickUrls[2], "l3")};
        MusicDownLoad client;
        Music_Download_Thread worker(&client, dir.path() + "/", rows, several(3));
        Recorder recorder(&worker);
        QVERIFY(run(worker));
        const QStringList events = recorder.events();
        for (int i = 0; i < rows.size(); ++i)
            QCOMPARE(recorder.ofRow(i), (QStringList{"0", "1", "saved", "2"}));
        QVERIFY2(events.indexOf("2:2") < events.indexOf("0:2"), qPrintable(events.join(' ')));
        QVERIFY2(events.indexOf("3:2") < events.indexOf("0:2"), qPrintable(events.join(' ')));
        QVERIFY2(events.indexOf("0:2") < events.indexOf("1:0"), qPrintable(events.join(' ')));
        QCOMPARE(readFile(dir.path() + "/t - a.mp3"), quick[0]); // the later row of the name wrote last
        QCOMPARE(readFile(dir.path() + "/t - a.lrc"), QByteArray("l1"));
        QVERIFY(sharesOfRowsEnded(recorder.progress(), 4, 4));
    }

    // Stopped while a row waits for the name a stalled row holds, the rows after it done: the run ends at
    // once, the stalled row fails, the waiting row never starts, and the earlier file of that name is kept.
    void stoppedWhileARowWaitsForItsName()
    {
        QTemporaryDir dir;
        const QByteArray big = standin::silentMp3(2000);
        const QString stalled = standin::serveStalledBody(*server, "/songs/held-stall.mp3", big, 4096, 600);
        QList<QByteArray> quick;
        const QStringList quickUrls = pacedSongs("waits", 2, &quick);
        const QList<MusicRow> rows{row(0, "t", "a", stalled), row(1, "T", "a", quickUrls[0]),
                                   row(2, "u", "a", quickUrls[1])};
        QVERIFY(writeFile(dir.path() + "/t - a.mp3", "earlier"));
        MusicDownLoad client;
        client.song_least_rate = {}; // only the stop can end the stalled transfer
        Music_Download_Thread worker(&client, dir.path() + "/", rows, several(3));
        Recorder recorder(&worker);
        worker.start();
        QTRY_COMPARE_WITH_TIMEOUT(recorder.ofRow(2), (QStringList{"0", "1", "saved", "2"}), 30000);
        QCOMPARE(recorder.ofRow(1), QStringList{});
        worker.requestInterruption();
        QVERIFY(worker.wait(60000)); // the stall lasts ten minutes: only the stop ends it
        QCOMPARE(recorder.ofRow(0), (QStringList{"0", "why", "-1"}));
        QCOMPARE(recorder.ofRow(1), QStringList{});
        QCOMPARE(filesBelow(dir.path()), (QStringList{"t - a.mp3", "u - a.mp3"}));
        QCOMPARE(readFile(dir.path() + "/t - a.mp3"), QByteArray("earlier"));
        QVERIFY(lockIsFree());
    }

    // With skip_existing a row whose song is saved is not fetched; its missing lyrics are written; it
    // reports 3. What is not a saved song (empty, a folder) is fetched as usual.
    void skipExisting_data()
    {
        QTest::addColumn<int>("n");
        QTest::newRow("one at a time") << 1;
        QTest::newRow("several") << 3;
    }

    void skipExisting()
    {
        QFETCH(int, n);
        QTemporaryDir dir;
        const QString f = dir.path() + "/";
        QVERIFY(writeFile(f + "saved - x.mp3", "saved song"));
        QVERIFY(writeFile(f + "withlrc - x.mp3", "saved song"));
        QVERIFY(writeFile(f + "withlrc - x.lrc", "old lyrics"));
        QVERIFY(writeFile(f + "empty - x.mp3", ""));
        QVERIFY(QDir(f).mkdir("folder - x.mp3"));
        const QString lyrics = QStringLiteral("[00:01]新词");
        QList<MusicRow> list{row(0, "saved", "x", song, lyrics), row(1, "withlrc", "x", song, lyrics),
                             row(2, "empty", "x", song), row(3, "folder", "x", song),
                             row(4, "new", "x", song)};
        SongFileOptions options = several(n);
        options.skip_existing = true;
        MusicDownLoad client;
        Music_Download_Thread worker(&client, f, list, options);
        Recorder recorder(&worker);
        server->clearRequests();
        QVERIFY(run(worker));
        QCOMPARE(recorder.ofRow(0), (QStringList{"saved", "3"}));
        QCOMPARE(recorder.ofRow(1), (QStringList{"saved", "3"}));
        QCOMPARE(recorder.ofRow(2), (QStringList{"0", "1", "saved", "2"}));
        QCOMPARE(recorder.ofRow(3), (QStringList{"0", "why", "-1"}));
        QCOMPARE(recorder.ofRow(4), (QStringList{"0", "1", "saved", "2"}));
        QCOMPARE(server->requestCount(), 3);
        QCOMPARE(readFile(f + "saved - x.mp3"), QByteArray("saved song"));
        QCOMPARE(readFile(f + "saved - x.lrc"), lyrics.toUtf8());
        QCOMPARE(readFile(f + "withlrc - x.lrc"), QByteArray("old lyrics"));
        QCOMPARE(readFile(f + "empty - x.mp3"), songBytes);
        QCOMPARE(recorder.saved().value(0), client.SongFilePath(list[0], ".mp3"));
        // The four rows that end with their song on disk.
        QVERIFY(sharesOfRowsEnded(recorder.progress(), 4, list.size()));

        // Off, the same folder is fetched again and overwritten.
        MusicDownLoad again;
        Music_Download_Thread overwrite(&again, f, {row(0, "saved", "x", song)}, several(n));
        Recorder second(&overwrite);
        QVERIFY(run(overwrite));
        QCOMPARE(second.ofRow(0), (QStringList{"0", "1", "saved", "2"}));
        QCOMPARE(readFile(f + "saved - x.mp3"), songBytes);
    }

    // A skipped row whose missing lyrics cannot be written (a folder stands at their name) fails as a saved
    // song whose lyrics failed.
    void skippedLyricsNotWritable()
    {
        QTemporaryDir dir;
        const QString f = dir.path() + "/";
        QVERIFY(writeFile(f + "t - a.mp3", "saved song"));
        QVERIFY(QDir(f).mkdir("t - a.lrc"));
        SongFileOptions options;
        options.skip_existing = true;
        MusicDownLoad client;
        Music_Download_Thread worker(&client, f, {row(0, "t", "a", song, "lyrics")}, options);
        Recorder recorder(&worker);
        QVERIFY(run(worker));
        QCOMPARE(recorder.ofRow(0), (QStringList{"why", "-1"}));
        QCOMPARE(recorder.reasons(), QStringList{QStringLiteral("0:歌曲已保存，歌词文件无法写入")});
        QCOMPARE(readFile(f + "t - a.mp3"), QByteArray("saved song"));
    }

    // Names from a pattern: folders made below the download folder, the lyrics beside their song, {index}
    // padded to the table's width.
    void patternNames_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QStringList>("files");
        QTest::newRow("default") << QStringLiteral("{title} - {artist}")
                                 << QStringList{"a - x.lrc", "a - x.mp3", "b - y.mp3"};
        QTest::newRow("index") << QStringLiteral("{index}. {title}")
                               << QStringList{"01. a.lrc", "01. a.mp3", "10. b.mp3"};
        QTest::newRow("artist folder")
            << QStringLiteral("{artist}/{title}") << QStringList{"x/a.lrc", "x/a.mp3", "y/b.mp3"};
        QTest::newRow("backslash, two levels")
            << QStringLiteral("歌手\\{artist}\\{index} {title}")
            << QStringList{"歌手/x/01 a.lrc", "歌手/x/01 a.mp3", "歌手/y/10 b.mp3"};
        QTest::newRow("refused: no token")
            << QStringLiteral("song") << QStringList{"a - x.lrc", "a - x.mp3", "b - y.mp3"};
        QTest::newRow("refused: parent")
            << QStringLiteral("../{title}") << QStringList{"a - x.lrc", "a - x.mp3", "b - y.mp3"};
    }

    void patternNames()
    {
        QFETCH(QString, pattern);
        QFETCH(QStringList, files);
        QTemporaryDir dir;
        QList<MusicRow> list{row(0, "a", "x", song, "lyrics")};
        for (int i = 1; i < 9; ++i)
            list << row(i, QStringLiteral("gone%1").arg(i), "z", QVariant()); // fail, and take places 2 to 9
        list << row(9, "b", "y", song);
        for (const int n : {1, 3}) {
            QTemporaryDir folder;
            SongFileOptions options = several(n);
            options.file_name_pattern = pattern;
            MusicDownLoad client;
            Music_Download_Thread worker(&client, folder.path() + "/", list, options);
            Recorder recorder(&worker);
            QVERIFY(run(worker));
            QCOMPARE(filesBelow(folder.path()), files);
            QCOMPARE(readFile(folder.path() + "/" + files.last()), songBytes);
            QCOMPARE(QFileInfo(recorder.saved().value(9)).canonicalFilePath(),
                     QFileInfo(folder.path() + "/" + files.last()).canonicalFilePath());
        }
    }

    // Windows' name rules, in the default name and a pattern's alike, for the song and its lyrics: no part
    // ends in a dot or a blank, no part is a device name.
    void windowsNames_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("artist");
        QTest::addColumn<QString>("stem"); // of both files
        QTest::newRow("default, artist ending in a dot") << "{title} - {artist}"
                                                         << "t"
                                                         << "F.I.R."
                                                         << "t - F.I.R";
        QTest::newRow("default, artist ending in a blank") << "{title} - {artist}"
                                                           << "t"
                                                           << "Beyond "
                                                           << "t - Beyond";
        QTest::newRow("folder ending in a dot") << "{artist}/{title}"
                                                << "t"
                                                << "F.I.R."
                                                << "F.I.R/t";
        QTest::newRow("folder ending in a blank") << "{artist}/{title}" << QString::fromUtf8("海阔天空 ")
                                                  << "Beyond " << QString::fromUtf8("Beyond/海阔天空");
        QTest::newRow("device") << "{title}"
                                << "CON"
                                << "a"
                                << "CON_";
        QTest::newRow("device, lower case, with an extension") << "{title}"
                                                               << "nul.txt"
                                                               << "a"
                                                               << "nul_.txt";
        QTest::newRow("device ending in a dot") << "{title}"
                                                << "Aux."
                                                << "a"
                                                << "Aux_";
        QTest::newRow("device folder") << "{artist}/{title}"
                                       << "x"
                                       << "com1"
                                       << "com1_/x";
        QTest::newRow("device folder ending in a blank") << "{artist}/{title}"
                                                         << "x"
                                                         << "LPT9 "
                                                         << "LPT9_/x";
        QTest::newRow("no device") << "{title}"
                                   << "COM10"
                                   << "a"
                                   << "COM10";
    }
    void windowsNames()
    {
        QFETCH(QString, pattern);
        QFETCH(QString, title);
        QFETCH(QString, artist);
        QFETCH(QString, stem);
        for (const int n : {1, 3}) {
            QTemporaryDir folder;
            SongFileOptions options = several(n);
            options.file_name_pattern = pattern;
            MusicDownLoad client;
            Music_Download_Thread worker(&client, folder.path() + "/", {row(0, title, artist, song, "words")},
                                         options);
            Recorder recorder(&worker);
            QVERIFY(run(worker));
            QCOMPARE(recorder.ofRow(0), (QStringList{"0", "1", "saved", "2"}));
            QCOMPARE(filesBelow(folder.path()), (QStringList{stem + ".lrc", stem + ".mp3"}));
            QCOMPARE(readFile(folder.path() + "/" + stem + ".mp3"), songBytes);
            QCOMPARE(readFile(folder.path() + "/" + stem + ".lrc"), QByteArray("words"));
            QCOMPARE(QFileInfo(recorder.saved().value(0)).canonicalFilePath(),
                     QFileInfo(folder.path() + "/" + stem + ".mp3").canonicalFilePath());
        }
    }

    // {index}: the row's place in the table it came from (its index, from 1), padded to the table's width,
    // whichever rows the run holds; without the table's size, to the width of the highest place.
    void indexIsThePlaceInTheTable_data()
    {
        QTest::addColumn<int>("tableRows");
        QTest::addColumn<QStringList>("files");
        QTest::newRow("table of 120") << 120 << QStringList{"007. a.mp3", "100. b.mp3"};
        QTest::newRow("table of 1200") << 1200 << QStringList{"0007. a.mp3", "0100. b.mp3"};
        QTest::newRow("table size unknown") << 0 << QStringList{"007. a.mp3", "100. b.mp3"};
    }
    void indexIsThePlaceInTheTable()
    {
        QFETCH(int, tableRows);
        QFETCH(QStringList, files);
        for (const int n : {1, 3}) {
            QTemporaryDir folder;
            SongFileOptions options = several(n);
            options.file_name_pattern = QStringLiteral("{index}. {title}");
            options.table_rows = tableRows;
            MusicDownLoad client;
            Music_Download_Thread worker(&client, folder.path() + "/",
                                         {row(6, "a", "x", song), row(99, "b", "y", song)}, options);
            Recorder recorder(&worker);
            QVERIFY(run(worker));
            QCOMPARE(recorder.ofRow(99), (QStringList{"0", "1", "saved", "2"}));
            QCOMPARE(filesBelow(folder.path()), files);
        }
    }

    // The folder of a name is made only below a download folder that exists.
    void patternMakesNoDownloadFolder()
    {
        QTemporaryDir dir;
        const QString missing = dir.path() + "/none/";
        SongFileOptions options;
        options.file_name_pattern = QStringLiteral("{artist}/{title}");
        MusicDownLoad client;
        Music_Download_Thread worker(&client, missing, {row(0, "t", "a", song)}, options);
        Recorder recorder(&worker);
        QVERIFY(run(worker));
        QCOMPARE(recorder.ofRow(0), (QStringList{"0", "why", "-1"}));
        QVERIFY(!QFileInfo::exists(missing));
    }

    // Patterns that are refused whole, and rows that a usable pattern gives no name.
    void patternProblems_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("artist");
        QTest::addColumn<QString>("stem"); // empty: no name
        QTest::newRow("default") << "{title} - {artist}"
                                 << "t"
                                 << "a"
                                 << "t - a";
        QTest::newRow("forbidden characters cleaned in every part") << "{artist}: 歌/{title}?"
                                                                    << "t*1"
                                                                    << "a|b"
                                                                    << "ab 歌/t1";
        QTest::newRow("no token") << "歌曲"
                                  << "t"
                                  << "a"
                                  << "";
        QTest::newRow("empty") << ""
                               << "t"
                               << "a"
                               << "";
        QTest::newRow("absolute") << "/{title}"
                                  << "t"
                                  << "a"
                                  << "";
        QTest::newRow("absolute, backslash") << "\\{title}"
                                             << "t"
                                             << "a"
                                             << "";
        QTest::newRow("drive") << "C:{title}"
                               << "t"
                               << "a"
                               << "";
        QTest::newRow("parent") << "{artist}/../{title}"
                                << "t"
                                << "a"
                                << "";
        QTest::newRow("dot part") << "./{title}"
                                  << "t"
                                  << "a"
                                  << "";
        QTest::newRow("empty part") << "{artist}//{title}"
                                    << "t"
                                    << "a"
                                    << "";
        QTest::newRow("trailing separator") << "{title}/"
                                            << "t"
                                            << "a"
                                            << "";
        QTest::newRow("unknown token") << "{album}/{title}"
                                       << "t"
                                       << "a"
                                       << "";
        QTest::newRow("row: empty artist") << "{artist}/{title}"
                                           << "t"
                                           << ""
                                           << "";
        QTest::newRow("row: artist of forbidden characters only") << "{artist}/{title}"
                                                                  << "t"
                                                                  << "??"
                                                                  << "";
        QTest::newRow("row: title of dots") << "{artist}/{title}"
                                            << ".."
                                            << "a"
                                            << "";
        QTest::newRow("row: empty title, text beside it") << "{artist}/{index} {title}"
                                                          << ""
                                                          << "a"
                                                          << "a/7";
    }

    void patternProblems()
    {
        QFETCH(QString, pattern);
        QFETCH(QString, title);
        QFETCH(QString, artist);
        QFETCH(QString, stem);
        QString why;
        const QString got = file_name_pattern::stem(pattern, row(0, title, artist, QVariant()), 7, 1, &why);
        QCOMPARE(got, stem);
        QCOMPARE(why.isEmpty(), !stem.isEmpty());
    }

    // Each part keeps the length rule: a long title is cut in the file's part (room left for ".mp3"), the
    // text around it whole; a long artist folder is cut at its end.
    void patternLengths()
    {
        const QString longTitle(300, QChar(0x6708)); // 月: 3 bytes in UTF-8, 1 unit in UTF-16
        const QString longArtist(300, QLatin1Char('a'));
        const QString stem = file_name_pattern::stem(QStringLiteral("{artist}/{index} {title} ({artist})"),
                                                     row(0, longTitle, longArtist, QVariant()), 3, 4);
        const QStringList parts = stem.split('/');
        QCOMPARE(parts.size(), 2);
        QCOMPARE(parts[0], longArtist.left(platform::files::kMaxFileNameUnits));
        QVERIFY(platform::files::fileNameUnits(parts[1] + ".mp3") <= platform::files::kMaxFileNameUnits);
        QVERIFY(parts[1].startsWith("0003 "));
        // Beside a short artist, the title is cut and " - <artist>" stays whole.
        const QString shortArtist = QStringLiteral("歌手");
        const QString cut = file_name_pattern::stem(QStringLiteral("{index} {title} - {artist}"),
                                                    row(0, longTitle, shortArtist, QVariant()), 3, 4);
        QVERIFY(cut.startsWith("0003 "));
        QVERIFY(cut.endsWith(QStringLiteral(" - 歌手")));
        QVERIFY(platform::files::fileNameUnits(cut + ".lrc") <= platform::files::kMaxFileNameUnits);
        QVERIFY(platform::files::fileNameUnits(cut + "月.lrc") > platform::files::kMaxFileNameUnits);
        QCOMPARE(file_name_pattern::indexWidth(9), 1);
        QCOMPARE(file_name_pattern::indexWidth(10), 2);
        QCOMPARE(file_name_pattern::indexWidth(1000), 4);
    }
};

QTEST_GUILESS_MAIN(TestWorkerBatches)
#include "test_worker_batches.moc"
