// The download worker and the song-file operations of the lookup client, against song files served by the
// loopback stand-in, writing into a fresh folder.
#include "downloader/MusicDownLoad.h"
#include "downloader/Music_Thread.h"
#include "platform/log.h"
#include "standin/standin.h"
#include "support/recorder.h"
#include "support/rows.h"
#include "support/support.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

using support::lockIsFree;
using support::readFile;
using support::Recorder;
using support::row;
using support::writeFile;

QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                                  QDir::Name);
}

// Runs one worker to its end and answers its signals, without the "end" marker; the reasons of its failed
// rows go to `reasons` when given.
QStringList runWorker(MusicDownLoad &client, const QString &folder, const QList<MusicRow> &rows, bool *ok,
                      QStringList *reasons = nullptr)
{
    Recorder recorder;
    Music_Download_Thread worker(&client, folder, rows);
    recorder.watch(&worker);
    worker.start();
    *ok = recorder.waitFor(QStringLiteral("end")) && worker.wait(60000);
    QStringList events = recorder.events();
    events.removeAll(QStringLiteral("end"));
    // Each reason comes right before its row's -1, and only there.
    QStringList expected;
    for (const QString &event : events) {
        if (event.endsWith(QLatin1String(":-1")))
            expected << event.chopped(3) + QStringLiteral(":why");
        expected << event;
    }
    if (recorder.withReasons() != expected) {
        qWarning() << "reasons out of place:" << recorder.withReasons() << "expected" << expected;
        *ok = false;
    }
    if (reasons)
        *reasons = recorder.reasons();
    return events;
}

} // namespace

class TestWorker : public QObject
{
    Q_OBJECT

    std::unique_ptr<standin::Server> server;
    QString song;    // 200 with a small song
    QString missing; // 404
    QString cut;     // the connection closes mid-body
    QByteArray songBytes;
    QByteArray cutBytes;

private Q_SLOTS:
    void initTestCase()
    {
        platform::log::configure();
        standin::trustTestCa();
        server = std::make_unique<standin::Server>();
        songBytes = standin::silentMp3(39, QStringLiteral("月光"), QStringLiteral("林小雨"));
        song = standin::serveBytes(*server, "/songs/ok.mp3", songBytes);
        missing = standin::serveNotFound(*server, "/songs/missing.mp3");
        cutBytes = standin::silentMp3(200);
        cut = standin::serveCutBody(*server, "/songs/cut.mp3", cutBytes, cutBytes.size() / 2);
    }

    void cleanupTestCase() { server.reset(); }

    void signalSequences_data()
    {
        QTest::addColumn<QStringList>("kinds");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QStringList>("reasons");
        const QString refused = QStringLiteral("服务器拒绝下载（状态码 404）");
        const QString lost = QStringLiteral("连接中断，歌曲未下载完整");
        QTest::newRow("all succeed") << QStringList{"ok", "ok", "ok"}
                                     << QStringList{"1:0", "1:1", "1:2", "P33", "3:0", "3:1",
                                                    "3:2", "P66", "5:0", "5:1", "5:2", "P100"}
                                     << QStringList{};
        QTest::newRow("second of four fails")
            << QStringList{"ok", "404", "ok", "ok"}
            << QStringList{"1:0", "1:1", "1:2", "P25", "3:0", "3:-1", "5:0",
                           "5:1", "5:2", "P75", "7:0", "7:1", "7:2",  "P100"}
            << QStringList{"3:" + refused};
        QTest::newRow("last fails") << QStringList{"ok", "ok", "cut"}
                                    << QStringList{"1:0", "1:1", "1:2", "P33", "3:0",
                                                   "3:1", "3:2", "P66", "5:0", "5:-1"}
                                    << QStringList{"5:" + lost};
        QTest::newRow("every row fails")
            << QStringList{"null", "404", "cut"} << QStringList{"1:0", "1:-1", "3:0", "3:-1", "5:0", "5:-1"}
            << QStringList{QStringLiteral("1:没有下载地址"), "3:" + refused, "5:" + lost};
        QTest::newRow("no rows") << QStringList{} << QStringList{} << QStringList{};
    }

    void signalSequences()
    {
        QFETCH(QStringList, kinds);
        QFETCH(QStringList, expected);
        QFETCH(QStringList, reasons);
        QTemporaryDir dir;
        const QString folder = dir.path() + "/";
        QList<MusicRow> rows;
        for (int k = 0; k < kinds.size(); ++k) {
            const QString &kind = kinds[k];
            const QVariant url = kind == "ok"    ? QVariant(song)
                                 : kind == "404" ? QVariant(missing)
                                 : kind == "cut" ? QVariant(cut)
                                                 : QVariant();
            rows << row(2 * k + 1, QStringLiteral("歌%1").arg(k), QStringLiteral("人"), url,
                        QStringLiteral("[00:01]词"));
        }
        MusicDownLoad client;
        bool ok = false;
        QStringList got;
        QCOMPARE(runWorker(client, folder, rows, &ok, &got), expected);
        QVERIFY(ok);
        QCOMPARE(got, reasons);
        QVERIFY(lockIsFree());
        QCOMPARE(client.Download_path, folder);

        QStringList files;
        for (int k = 0; k < kinds.size(); ++k)
            if (kinds[k] == "ok")
                files << QStringLiteral("歌%1 - 人.lrc").arg(k) << QStringLiteral("歌%1 - 人.mp3").arg(k);
        QCOMPARE(entries(dir.path()), files);
        for (int k = 0; k < kinds.size(); ++k)
            if (kinds[k] == "ok")
                QCOMPARE(readFile(folder + QStringLiteral("歌%1 - 人.mp3").arg(k)), songBytes);
    }

    // Divided first, then scaled, in double: the 29th of 50 rows gives 57, not 58.
    void progressTruncates()
    {
        QTemporaryDir dir;
        QList<MusicRow> rows;
        for (int k = 0; k < 50; ++k)
            rows << row(k, "t", "a", song);
        MusicDownLoad client;
        bool ok = false;
        QList<int> values;
        for (const QString &e : runWorker(client, dir.path() + "/", rows, &ok))
            if (e.startsWith('P'))
                values << e.mid(1).toInt();
        QVERIFY(ok);
        QCOMPARE(values.size(), 50);
        QCOMPARE(values[0], 2);
        QCOMPARE(values[27], 56);
        QCOMPARE(values[28], 57);
        QCOMPARE(values[49], 100);
    }

    // The second worker waits for the lock and emits nothing until the first has emitted its last signal.
    void workersRunOneAfterAnother()
    {
        QTemporaryDir dir;
        const QString folder = dir.path() + "/";
        const QString slow = server->url("/songs/slow.mp3");
        const QByteArray slowBytes = standin::silentMp3(20);
        server->get("/songs/slow.mp3", [slowBytes](const httplib::Request &, httplib::Response &res) {
            standin::slowBody(res, slowBytes.toStdString(), 1024, 50);
        });
        MusicDownLoad client;
        Recorder recorder;
        Music_Download_Thread first(&client, folder, {row(0, "a", "x", slow), row(1, "b", "x", song)});
        Music_Download_Thread second(&client, folder, {row(2, "c", "x", song), row(3, "d", "x", missing)});
        recorder.watch(&first, "A");
        recorder.watch(&second, "B");
        first.start();
        QVERIFY(recorder.waitFor("A0:0"));
        second.start();
        QVERIFY(recorder.waitFor("Aend"));
        QVERIFY(recorder.waitFor("Bend"));
        QVERIFY(first.wait(60000) && second.wait(60000));
        // QThread's own finished comes after run() has released the lock, so it may follow B's first signal.
        QStringList events = recorder.events();
        events.removeAll("Aend");
        events.removeAll("Bend");
        QCOMPARE(events, (QStringList{"A0:0", "A0:1", "A0:2", "AP50", "A1:0", "A1:1", "A1:2", "AP100", "B2:0",
                                      "B2:1", "B2:2", "BP50", "B3:0", "B3:-1"}));
        QCOMPARE(readFile(folder + "a - x.mp3"), slowBytes);
        QVERIFY(lockIsFree());
    }

    void fileNames_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("author");
        QTest::addColumn<QString>("stem");
        QTest::newRow("plain chinese")
            << QStringLiteral("月光") << QStringLiteral("林小雨") << QStringLiteral("月光 - 林小雨");
        QTest::newRow("forbidden characters") << QStringLiteral("a\\b/c:d*e?f\"g<h>i|j")
                                              << QStringLiteral("x\ty\nz\x01\x1f!") << "abcdefghij - xyz!";
        // Windows drops the trailing dots and blanks of a name: trimmed here, the others kept.
        QTest::newRow("trailing dots and blanks trimmed") << ".. "
                                                          << " .."
                                                          << "..  -";
        // A name that fits the file system's 255 units (bytes here, UTF-16 units on Windows) with ".mp3" is
        // kept whole; a longer one loses the end of its title, never " - artist", and is cut between
        // characters, never inside one.
        QTest::newRow("255 units, whole") << QString(247, 'a') << "b" << QString(247, 'a') + " - b";
        QTest::newRow("256 units, title cut by one")
            << QString(248, 'a') << "b" << QString(247, 'a') + " - b";
        QTest::newRow("long title, artist kept")
            << QString(300, 'a') << "Someone Else" << QString(236, 'a') + " - Someone Else";
        QTest::newRow("artist too long to keep: cut at the end")
            << "t" << QString(300, 'b') << "t - " + QString(247, 'b');
#ifdef Q_OS_WIN
        QTest::newRow("long chinese, whole") << QString(240, QChar(0x6708)) << QStringLiteral("林小雨")
                                             << QString(240, QChar(0x6708)) + " - 林小雨";
        QTest::newRow("long chinese, title cut") << QString(300, QChar(0x6708)) << QStringLiteral("林小雨")
                                                 << QString(245, QChar(0x6708)) + " - 林小雨";
        QTest::newRow("long with emoji")
            << QString(244, QChar(0x6708)) + QStringLiteral("\U0001F3B5\U0001F3B5") << "z"
            << QString(244, QChar(0x6708)) + QStringLiteral("\U0001F3B5") + " - z";
#else
        // 79 * 3 + 12 bytes: 249 with the extension, which once was cut.
        QTest::newRow("long chinese, whole") << QString(79, QChar(0x6708)) << QStringLiteral("林小雨")
                                             << QString(79, QChar(0x6708)) + " - 林小雨";
        QTest::newRow("long chinese, title cut") << QString(100, QChar(0x6708)) << QStringLiteral("林小雨")
                                                 << QString(79, QChar(0x6708)) + " - 林小雨";
        QTest::newRow("long with emoji")
            << QString(80, QChar(0x6708)) + QStringLiteral("\U0001F3B5\U0001F3B5") << "z"
            << QString(80, QChar(0x6708)) + QStringLiteral("\U0001F3B5") + " - z";
#endif
    }

    void fileNames()
    {
        QFETCH(QString, title);
        QFETCH(QString, author);
        QFETCH(QString, stem);
        QTemporaryDir dir;
        MusicDownLoad client;
        client.SetDownLoadPath(dir.path() + "/");
        const MusicRow r = row(0, title, author, song, QStringLiteral("词"));
        QCOMPARE(client.DownLoadMusic(r), 0);
        QVERIFY(client.DownLoadLrc(r));
        QCOMPARE(entries(dir.path()), (QStringList{stem + ".lrc", stem + ".mp3"}));
        QCOMPARE(readFile(dir.path() + "/" + stem + ".mp3"), songBytes);
        QCOMPARE(readFile(dir.path() + "/" + stem + ".lrc"), QStringLiteral("词").toUtf8());
    }

    void lyrics_data()
    {
        QTest::addColumn<QVariant>("lrc");
        QTest::addColumn<QByteArray>("bytes"); // "<none>": no lyrics file
        QTest::newRow("line feeds") << QVariant("[00:01]a\n[00:02]b") << QByteArray("[00:01]a\r\n[00:02]b");
        QTest::newRow("CR LF not doubled") << QVariant("a\r\nb\nc\r\n") << QByteArray("a\r\nb\r\nc\r\n");
        QTest::newRow("leading and empty lines") << QVariant("\n\nx\n") << QByteArray("\r\n\r\nx\r\n");
        QTest::newRow("lone CR kept") << QVariant("a\rb") << QByteArray("a\rb");
        QTest::newRow("utf-8 without BOM")
            << QVariant(QStringLiteral("月光\n")) << QByteArray("\xE6\x9C\x88\xE5\x85\x89\r\n");
        QTest::newRow("empty text") << QVariant(QString("")) << QByteArray("");
        QTest::newRow("false") << QVariant(false) << QByteArray("<none>");
        QTest::newRow("null") << QVariant() << QByteArray("<none>");
    }

    void lyrics()
    {
        QFETCH(QVariant, lrc);
        QFETCH(QByteArray, bytes);
        QTemporaryDir dir;
        const QString folder = dir.path() + "/";
        MusicDownLoad client;
        bool ok = false;
        QCOMPARE(runWorker(client, folder, {row(4, "t", "a", song, lrc)}, &ok),
                 (QStringList{"4:0", "4:1", "4:2", "P100"}));
        QVERIFY(ok);
        if (bytes == "<none>") {
            QCOMPARE(entries(dir.path()), QStringList{"t - a.mp3"});
        } else {
            QCOMPARE(entries(dir.path()), (QStringList{"t - a.lrc", "t - a.mp3"}));
            QCOMPARE(readFile(folder + "t - a.lrc"), bytes);
        }
    }

    // The later of two rows with the same title and artist replaces the files of the earlier one; its lyrics
    // file only when it has lyrics.
    void duplicates()
    {
        QTemporaryDir dir;
        const QString folder = dir.path() + "/";
        const QByteArray other = standin::silentMp3(5);
        const QString otherUrl = standin::serveBytes(*server, "/songs/other.mp3", other);
        MusicDownLoad client;
        bool ok = false;
        QCOMPARE(runWorker(client, folder,
                           {row(0, "t", "a", song, QString("first")),
                            row(1, "t", "a", otherUrl, QString("second")),
                            row(2, "u", "b", song, QString("u1")), row(3, "u", "b", otherUrl, false)},
                           &ok),
                 (QStringList{"0:0", "0:1", "0:2", "P25", "1:0", "1:1", "1:2", "P50", "2:0", "2:1", "2:2",
                              "P75", "3:0", "3:1", "3:2", "P100"}));
        QVERIFY(ok);
        QCOMPARE(readFile(folder + "t - a.mp3"), other);
        QCOMPARE(readFile(folder + "t - a.lrc"), QByteArray("second"));
        QCOMPARE(readFile(folder + "u - b.mp3"), other);
        QCOMPARE(readFile(folder + "u - b.lrc"), QByteArray("u1"));
    }

    // The folder as config.ini may hold it, with or without a separator at its end: the files land in it,
    // nothing beside it.
    void folderJoinedWithOneSeparator_data()
    {
        QTest::addColumn<QString>("end"); // appended to the folder's path
        QTest::addColumn<bool>("native");
        QTest::newRow("trailing separator") << "/" << false;
        QTest::newRow("no trailing separator") << "" << false;
        QTest::newRow("native separators, no trailing one") << "" << true;
        QTest::newRow("native separators, trailing one") << "/" << true;
    }

    void folderJoinedWithOneSeparator()
    {
        QFETCH(QString, end);
        QFETCH(bool, native);
        QTemporaryDir parent;
        QVERIFY(QDir(parent.path()).mkdir("music"));
        QString folder = parent.path() + "/music" + end;
        if (native)
            folder = QDir::toNativeSeparators(folder);
        MusicDownLoad client;
        bool ok = false;
        QCOMPARE(runWorker(client, folder, {row(0, "t", "a", song, QString("x"))}, &ok),
                 (QStringList{"0:0", "0:1", "0:2", "P100"}));
        QVERIFY(ok);
        QCOMPARE(client.Download_path, folder); // the folder itself is taken as given
        QCOMPARE(entries(parent.path()), QStringList{"music"});
        QCOMPARE(entries(parent.path() + "/music"), (QStringList{"t - a.lrc", "t - a.mp3"}));
        QCOMPARE(readFile(parent.path() + "/music/t - a.mp3"), songBytes);
    }

    // While a song streams in, the folder holds it under a short name of the program's own, whatever the
    // length of the song's name, so a name of the file system's full length can be saved; then only the song.
    void temporaryFileHasAShortNameOfItsOwn()
    {
        QTemporaryDir dir;
        const QString folder = dir.path() + "/";
        const QByteArray bytes = standin::silentMp3(30);
        const QString url = server->url("/songs/streaming.mp3");
        server->get("/songs/streaming.mp3", [bytes](const httplib::Request &, httplib::Response &res) {
            standin::slowBody(res, bytes.toStdString(), 1024, 20);
        });
        const QString title(247, 'a'); // with " - b.mp3", 255 bytes
        MusicDownLoad client;
        Recorder recorder;
        Music_Download_Thread worker(&client, folder, {row(0, title, "b", url)});
        recorder.watch(&worker);
        worker.start();
        QVERIFY(recorder.waitFor("0:0"));
        QStringList during;
        QVERIFY(QTest::qWaitFor([&] {
            during = entries(dir.path());
            return !during.isEmpty() || recorder.events().contains("end");
        }));
        QVERIFY(recorder.waitFor("end"));
        QVERIFY(worker.wait(60000));
        QCOMPARE(during.size(), 1);
        QVERIFY2(QRegularExpression("\\A\\.sonvire-[a-z0-9]{12}\\.part\\z").match(during[0]).hasMatch(),
                 qPrintable(during[0]));
        QCOMPARE(recorder.events(), (QStringList{"0:0", "0:1", "0:2", "P100", "end"}));
        QCOMPARE(entries(dir.path()), QStringList{title + " - b.mp3"});
        QCOMPARE(readFile(folder + title + " - b.mp3"), bytes);
    }

    // A run removes the program's own temporary files of more than a day, left by a process that ended while
    // writing them, and nothing else: no newer one (it may be another process's download in progress), no
    // other program's file of a similar name, no folder.
    void staleTemporaryFilesRemoved()
    {
        QTemporaryDir dir;
        const QString folder = dir.path() + "/";
        const QDateTime old = QDateTime::currentDateTimeUtc().addSecs(qint64(-25) * 3600);
        const QDateTime recent = QDateTime::currentDateTimeUtc().addSecs(qint64(-23) * 3600);
        const auto make = [&](const QString &name, const QDateTime &time) {
            QFile f(folder + name);
            // Flushed first: a write at closing would set the time anew.
            return f.open(QIODevice::WriteOnly) && f.write("partial") == 7 && f.flush() &&
                   f.setFileTime(time, QFileDevice::FileModificationTime);
        };
        QVERIFY(make(".sonvire-0123456789ab.part", old));
        QVERIFY(make(".sonvire-zzzzzzzzzzzz.part", old));
        QVERIFY(make(".sonvire-abcdefghijkl.part", recent));
        const QStringList others{".sonvire-0123456789a.part",
                                 ".sonvire-0123456789abc.part",
                                 ".sonvire-0123456789AB.part",
                                 ".sonvire-0123456789ab.part.mp3",
                                 "x.sonvire-0123456789ab.part",
                                 "t - a.mp3.Ab12Cd",
                                 "song.part",
                                 "t - a.mp3"};
        for (const QString &name : others)
            QVERIFY(make(name, old));
        QVERIFY(QDir(dir.path()).mkdir(".sonvire-aaaaaaaaaaaa.part"));

        MusicDownLoad client;
        bool ok = false;
        QCOMPARE(runWorker(client, folder, {row(0, "u", "b", song)}, &ok),
                 (QStringList{"0:0", "0:1", "0:2", "P100"}));
        QVERIFY(ok);
        QStringList expected =
            others + QStringList{".sonvire-abcdefghijkl.part", ".sonvire-aaaaaaaaaaaa.part", "u - b.mp3"};
        expected.sort();
        QStringList got = entries(dir.path());
        got.sort();
        QCOMPARE(got, expected);
    }

    void folderMissing()
    {
        QTemporaryDir dir;
        const QString folder = dir.path() + "/absent/";
        MusicDownLoad client;
        bool ok = false;
        QStringList reasons;
        QCOMPARE(runWorker(client, folder, {row(0, "t", "a", song, QString("x")), row(1, "u", "b", song)},
                           &ok, &reasons),
                 (QStringList{"0:0", "0:-1", "1:0", "1:-1"}));
        QVERIFY(ok);
        QCOMPARE(reasons, (QStringList{"0:下载文件夹无法写入", "1:下载文件夹无法写入"}));
        QVERIFY(!QFileInfo::exists(folder));
        QVERIFY(entries(dir.path()).isEmpty());
        QVERIFY(lockIsFree());
    }

    // The song cannot be put where it belongs: the download folder is a file, or the song's name is taken by
    // a folder. Each failure says which, and nothing is left behind.
    void songNotPutInPlace_data()
    {
        QTest::addColumn<QString>("blocker"); // made in the temporary folder before the run
        QTest::addColumn<bool>("blockerIsFile");
        QTest::addColumn<QString>("reason");
        QTest::newRow("folder is a file") << "music" << true << QStringLiteral("下载文件夹无法写入");
        QTest::newRow("name taken by a folder")
            << "music/t - a.mp3" << false << QStringLiteral("歌曲文件无法写入");
    }
    void songNotPutInPlace()
    {
        QFETCH(QString, blocker);
        QFETCH(bool, blockerIsFile);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        QVERIFY(blockerIsFile ? writeFile(dir.filePath(blocker), "a file")
                              : QDir(dir.path()).mkpath(blocker));
        MusicDownLoad client;
        bool ok = false;
        QStringList reasons;
        QCOMPARE(runWorker(client, dir.filePath("music") + "/", {row(0, "t", "a", song)}, &ok, &reasons),
                 (QStringList{"0:0", "0:-1"}));
        QVERIFY(ok);
        QCOMPARE(reasons, QStringList{"0:" + reason});
        QCOMPARE(entries(dir.path()), QStringList{"music"});
        if (!blockerIsFile)
            QCOMPARE(entries(dir.filePath("music")), QStringList{"t - a.mp3"});
    }

    // A song that could not be saved leaves the earlier file of that name byte for byte and nothing else.
    void earlierFileKept_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<long>("stallSec"); // the song fails with fewer than 1,024 bytes in this many seconds
        QTest::addColumn<QString>("reason"); // what the row's failure tells the user
        QTest::newRow("cut mid-body") << QString() << 30L << QStringLiteral("连接中断，歌曲未下载完整");
        QTest::newRow("404") << QString("404") << 30L << QStringLiteral("服务器拒绝下载（状态码 404）");
        QTest::newRow("503") << QString("503") << 30L << QStringLiteral("服务器拒绝下载（状态码 503）");
        QTest::newRow("stalled") << QString("stalled") << 2L << QStringLiteral("服务器响应超时");
        // Every byte comes well within the bound, but 500 bytes a second are fewer than 1,024 in any second.
        QTest::newRow("trickling") << QString("trickling") << 1L << QStringLiteral("服务器响应超时");
        QTest::newRow("refused scheme")
            << QString("ftp://127.0.0.1:9/a.mp3") << 30L << QStringLiteral("下载地址无效");
        QTest::newRow("file scheme") << QString("file:///etc/hostname") << 30L
                                     << QStringLiteral("下载地址无效");
        QTest::newRow("not an address") << QString("月光.mp3") << 30L << QStringLiteral("下载地址无效");
        QTest::newRow("redirect to a file") << QString("redirect") << 30L << QStringLiteral("下载地址无效");
        QTest::newRow("nothing listens") << QString("refused") << 30L << QStringLiteral("无法连接服务器");
        // A redirect whose body never ends, and songs larger than the bound (the default 1 GiB announced, or
        // SONVIRE_MAX_SONG_BYTES set to 256 KiB and a body without end).
        QTest::newRow("redirect body without end")
            << QString("endless redirect") << 30L << QStringLiteral("服务器应答无法识别");
        QTest::newRow("song announces 2 GiB")
            << QString("announces 2 GiB") << 30L << QStringLiteral("歌曲文件超过大小上限（1 GiB）");
        QTest::newRow("song without end")
            << QString("endless") << 30L << QStringLiteral("歌曲文件超过大小上限（256 KiB）");
        QTest::newRow("untrusted certificate")
            << QString("untrusted") << 30L << QStringLiteral("服务器证书不受信任");
    }

    void earlierFileKept()
    {
        QFETCH(QString, url);
        QFETCH(long, stallSec);
        QFETCH(QString, reason);
        standin::Server untrusted(standin::Server::Transport::HttpsUntrusted);
        if (url.isEmpty())
            url = cut;
        else if (url == "404")
            url = missing;
        else if (url == "stalled")
            url = standin::serveStalledBody(*server, "/songs/stalled.mp3", songBytes, 1000, 600);
        else if (url == "trickling") {
            url = server->url("/songs/trickling.mp3");
            server->get("/songs/trickling.mp3", [this](const httplib::Request &, httplib::Response &res) {
                standin::slowBody(res, songBytes.toStdString(), 100, 200, 200, "audio/mpeg");
            });
        } else if (url == "redirect")
            url = standin::serveRedirectChain(*server, "/songs/to-file", 2, "file:///etc/hostname");
        else if (url == "refused")
            url = standin::refusedUrl() + "/a.mp3";
        else if (url == "503")
            url = standin::serveBytes(*server, "/songs/busy.mp3", "busy", 503);
        else if (url == "untrusted")
            url = standin::serveBytes(untrusted, "/songs/a.mp3", songBytes);
        else if (url == "endless redirect") {
            url = server->url("/songs/endless-redirect.mp3");
            server->get("/songs/endless-redirect.mp3",
                        [this](const httplib::Request &, httplib::Response &res) {
                            standin::endlessBody(res, 302, 0, song.toStdString());
                        });
        } else if (url == "announces 2 GiB" || url == "endless") {
            const quint64 announced = url == "endless" ? 0 : quint64(2) << 30;
            url = server->url("/songs/large.mp3");
            server->get("/songs/large.mp3", [announced](const httplib::Request &, httplib::Response &res) {
                standin::endlessBody(res, 200, announced);
            });
        }
        if (reason.contains("256 KiB"))
            qputenv("SONVIRE_MAX_SONG_BYTES", "262144");
        const auto unsetBound = qScopeGuard([] { qunsetenv("SONVIRE_MAX_SONG_BYTES"); });

        QTemporaryDir dir;
        const QString folder = dir.path() + "/";
        const QByteArray earlier = "an earlier song the user already had";
        QVERIFY(writeFile(folder + "t - a.mp3", earlier));
        QVERIFY(writeFile(folder + "t - a.lrc", "old lyrics"));
        MusicDownLoad client;
        client.song_least_rate = {1024, stallSec * 1000};
        bool ok = false;
        QStringList reasons;
        QCOMPARE(runWorker(client, folder, {row(0, "t", "a", url, QString("new lyrics"))}, &ok, &reasons),
                 (QStringList{"0:0", "0:-1"}));
        QVERIFY(ok);
        QCOMPARE(reasons, QStringList{"0:" + reason});
        QCOMPARE(readFile(folder + "t - a.mp3"), earlier);
        QCOMPARE(readFile(folder + "t - a.lrc"), QByteArray("old lyrics"));
        QCOMPARE(entries(dir.path()), (QStringList{"t - a.lrc", "t - a.mp3"}));
        QVERIFY(lockIsFree());
    }

    void redirectsFollowed()
    {
        QTemporaryDir dir;
        MusicDownLoad client;
        client.SetDownLoadPath(dir.path() + "/");
        const QString chain = standin::serveRedirectChain(*server, "/songs/moved", 3, song);
        QCOMPARE(client.DownLoadMusic(row(0, "t", "a", chain)), 0);
        QCOMPARE(readFile(dir.path() + "/t - a.mp3"), songBytes);
        QCOMPARE(
            client.DownLoadMusic(row(0, "empty", "a", standin::serveBytes(*server, "/songs/empty.mp3", {}))),
            0);
        QCOMPARE(readFile(dir.path() + "/empty - a.mp3"), QByteArray());
    }

    // The song is saved but its lyrics file cannot be: the row reports failure, the song stays, the run goes
    // on.
    void lyricsNotWritable()
    {
        QTemporaryDir dir;
        const QString folder = dir.path() + "/";
        QVERIFY(QDir(dir.path()).mkdir("t - a.lrc"));
        MusicDownLoad client;
        bool ok = false;
        QStringList reasons;
        QCOMPARE(runWorker(client, folder,
                           {row(0, "t", "a", song, QString("x")), row(1, "u", "b", song, QString("y"))}, &ok,
                           &reasons),
                 (QStringList{"0:0", "0:1", "0:-1", "1:0", "1:1", "1:2", "P100"}));
        QVERIFY(ok);
        QCOMPARE(reasons, QStringList{"0:歌曲已保存，歌词文件无法写入"});
        QCOMPARE(readFile(folder + "t - a.mp3"), songBytes);
        QVERIFY(QFileInfo(folder + "t - a.lrc").isDir());
        QCOMPARE(readFile(folder + "u - b.lrc"), QByteArray("y"));
        QVERIFY(lockIsFree());
    }

    // A song larger than the space left on the folder's disk: the row says the disk is full and leaves
    // nothing behind; a small song after it still fits. Needs a small file system of its own (a tmpfs, which
    // only root may mount).
    void diskFull()
    {
        QTemporaryDir dir;
        const QString folder = dir.path() + "/";
        if (QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=64k", "tmpfs", dir.path()}) != 0)
            QSKIP("no tmpfs could be mounted here");
        const auto unmount = qScopeGuard([&] { QProcess::execute("umount", {dir.path()}); });
        const QString big = standin::serveBytes(*server, "/songs/big.mp3", standin::silentMp3(400));
        const QString small = standin::serveBytes(*server, "/songs/small.mp3", "small");
        MusicDownLoad client;
        bool ok = false;
        QStringList reasons;
        QCOMPARE(runWorker(client, folder, {row(0, "t", "a", big), row(1, "u", "b", small)}, &ok, &reasons),
                 (QStringList{"0:0", "0:-1", "1:0", "1:1", "1:2", "P100"}));
        QVERIFY(ok);
        QCOMPARE(reasons, QStringList{"0:磁盘空间不足"});
        QCOMPARE(entries(dir.path()), QStringList{"u - b.mp3"});
    }

    // Interrupted while a song streams in, or while the server sends nothing at all: the row fails at once,
    // nothing of the song is left, the rows after it are not started.
    void interruptedTransfer_data()
    {
        QTest::addColumn<bool>("stalled");
        QTest::newRow("streaming") << false;
        QTest::newRow("stalled") << true;
    }

    void interruptedTransfer()
    {
        QFETCH(bool, stalled);
        QTemporaryDir dir;
        const QString folder = dir.path() + "/";
        const QByteArray big = standin::silentMp3(2000);
        QString url;
        if (stalled) {
            url = standin::serveStalledBody(*server, "/songs/interrupt-stall.mp3", big, 4096, 600);
        } else {
            url = server->url("/songs/interrupt-slow.mp3");
            server->get("/songs/interrupt-slow.mp3", [big](const httplib::Request &, httplib::Response &res) {
                standin::slowBody(res, big.toStdString(), 1024, 20);
            });
        }
        QVERIFY(writeFile(folder + "t - a.mp3", "earlier"));
        MusicDownLoad client;
        client.song_least_rate = {}; // only the interruption can end this transfer
        Recorder recorder;
        Music_Download_Thread worker(&client, folder, {row(0, "t", "a", url), row(1, "u", "b", song)});
        recorder.watch(&worker);
        const int before = server->requestCount();
        worker.start();
        QVERIFY(recorder.waitFor("0:0"));
        QVERIFY(server->waitForRequests(before + 1));
        QTest::qWait(300); // let some of the body arrive; the outcome does not depend on how much
        worker.requestInterruption();
        QVERIFY(recorder.waitFor("end"));
        QVERIFY(worker.wait(60000));
        QCOMPARE(recorder.events(), (QStringList{"0:0", "0:-1", "end"}));
        QCOMPARE(recorder.reasons(), QStringList{"0:下载已中止"});
        QCOMPARE(entries(dir.path()), QStringList{"t - a.mp3"});
        QCOMPARE(readFile(folder + "t - a.mp3"), QByteArray("earlier"));
        QVERIFY(lockIsFree());
    }

    // A worker that gets the lock only after it was asked to stop emits nothing at all.
    void interruptedWhileWaiting()
    {
        QTemporaryDir dir;
        MusicDownLoad client;
        Recorder recorder;
        Music_Download_Thread worker(&client, dir.path() + "/", {row(0, "t", "a", song)});
        recorder.watch(&worker);
        qmut_1.lock();
        worker.start();
        worker.requestInterruption();
        qmut_1.unlock();
        QVERIFY(recorder.waitFor("end"));
        QVERIFY(worker.wait(60000));
        QCOMPARE(recorder.events(), QStringList{"end"});
        QVERIFY(entries(dir.path()).isEmpty());
        QVERIFY(client.Download_path.isNull());
        QVERIFY(lockIsFree());
    }

    // A song must bring its head within 30 seconds and 1,024 bytes in any 30 seconds, or it fails.
    void songBounds()
    {
        const MusicDownLoad client;
        QCOMPARE(client.song_head_timeout_ms, 30000L);
        QCOMPARE(client.song_least_rate.bytes, qint64(1024));
        QCOMPARE(client.song_least_rate.windowMs, 30000L);
    }
};

QTEST_GUILESS_MAIN(TestWorker)
#include "test_worker.moc"
