// The downloads that outlive their process: a song cut in the middle continued with a Range request however
// the server answers it, a batch of a real copy of the program killed in its fourth song and continued by the
// next start, the unfinished songs given up, a list that cannot be read, and two copies in one folder.
#include "download_list.h"
#include "downloader/MusicDownLoad.h"
#include "downloader/Music_Thread.h"
#include "platform/replacing_file.h"
#include "standin/standin.h"
#include "support/rows.h"
#include "support/support.h"
#include "test_mainwindow_fixture.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QtTest>

#include <atomic>

namespace {

using standin::RangedSong;

// A bound on each wait for a copy of the program or a worker, only against a hang: under Wine on a loaded
// 2-core machine a copy's start, search and first songs took over a minute.
constexpr int kPatienceMs = 300000;
using support::readFile;

// The temporary files of the program in `folder`.
QStringList partialFiles(const QString &folder)
{
    QStringList out;
    for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
        if (platform::files::isTemporaryFileName(name))
            out.append(name);
    return out;
}

// One worker run of `row` into `folder`, to its end, or stopped once `stopWhen` holds. Returns the
// partial file it named (empty: none) and its validator.
struct Attempt
{
    QString partial;
    QByteArray validator;
    QList<int> statuses;
    bool ended = false; // the worker ended (when stopped: once the condition held, in time)
};

Attempt runOnce(const QString &folder, const MusicRow &row,
                const std::function<bool(const Attempt &)> &stopWhen)
{
    MusicDownLoad client;
    Music_Download_Thread worker(&client, folder, {row});
    Attempt attempt;
    QObject context;
    QObject::connect(&worker, &Music_Download_Thread::_signal_partial, &context,
                     [&](int, const QString &temporary, const QByteArray &validator) {
                         attempt.partial = temporary;
                         attempt.validator = validator;
                     });
    QObject::connect(&worker, &Music_Download_Thread::_signal2, &context,
                     [&](int, int status) { attempt.statuses.append(status); });
    worker.start();
    bool stopped = true;
    if (stopWhen) {
        stopped = QTest::qWaitFor([&] { return stopWhen(attempt); }, kPatienceMs);
        worker.requestInterruption();
    }
    attempt.ended = QTest::qWaitFor([&] { return worker.isFinished(); }, kPatienceMs) && stopped;
    worker.wait();
    QCoreApplication::sendPostedEvents(&context);
    QCoreApplication::processEvents();
    return attempt;
}

// A copy of the program (kept_batch) in `folder`.
struct Copy
{
    explicit Copy(const QString &folder, const QStringList &args)
    {
        process.setWorkingDirectory(folder);
        process.setStandardInputFile(QProcess::nullDevice());
        process.start(QStringLiteral(SONVIRE_KEPT_BATCH), args);
    }
    ~Copy()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(30000);
        }
    }
    // Waits for the copy to end by itself; its standard error kept in `err`.
    bool waitForEnd(int timeoutMs = kPatienceMs)
    {
        const bool ended = process.waitForFinished(timeoutMs);
        err += process.readAllStandardError();
        out += process.readAllStandardOutput();
        return ended && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0 &&
               out.contains("downloads ended");
    }
    QString log() { return QString::fromUtf8(err += process.readAllStandardError()); }
    // For a failure's message: whether the copy still runs or how it ended, its output and its log.
    QString state()
    {
        out += process.readAllStandardOutput();
        const QString how =
            process.state() != QProcess::NotRunning
                ? QStringLiteral("still running")
                : QStringLiteral("ended, %1 %2")
                      .arg(process.exitStatus() == QProcess::CrashExit ? "crashed" : "exit code")
                      .arg(process.exitCode());
        return QStringLiteral("the copy %1; its output: %2; its log:\n%3")
            .arg(how, QString::fromUtf8(out), log());
    }

    QProcess process;
    QByteArray err;
    QByteArray out;
};

std::optional<QList<KeptRun>> listOf(const QString &folder)
{
    const QString path = QDir(folder).filePath(QString::fromLatin1(download_list::kFileName));
    if (!QFileInfo::exists(path))
        return std::nullopt;
    return download_list::decode(readFile(path));
}

} // namespace

class TestKeptDownloads : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { standin::trustTestCa(); }

    // A song cut halfway, then asked for again with its partial file, as every kind of server answers.
    void cutSongContinued_data()
    {
        QTest::addColumn<QString>("etag");
        QTest::addColumn<QString>("lastModified");
        QTest::addColumn<int>("ranges");
        QTest::addColumn<bool>("songChanged");
        QTest::addColumn<QString>("ifRange"); // what the second request binds its range to; empty: no range
        QTest::addColumn<bool>("appended");   // the second answer brought the rest only

        const QString date = QStringLiteral("Sat, 26 Dec 2026 08:00:00 GMT");
        const int served = int(RangedSong::Ranges::Served);
        QTest::newRow("ETag: the rest") << "\"v1\""
                                        << "" << served << false << "\"v1\"" << true;
        QTest::newRow("Last-Modified: the rest") << "" << date << served << false << date << true;
        // A weak ETag may not bind a range: Last-Modified does.
        QTest::newRow("weak ETag, Last-Modified: the rest")
            << "W/\"v1\"" << date << served << false << date << true;
        QTest::newRow("changed ETag: 200, the new song") << "\"v1\""
                                                         << "" << served << true << "\"v1\"" << false;
        QTest::newRow("no ranges: 200, whole")
            << "\"v1\""
            << "" << int(RangedSong::Ranges::Ignored) << false << "\"v1\"" << false;
        QTest::newRow("416: whole, asked again")
            << "\"v1\""
            << "" << int(RangedSong::Ranges::Unsatisfiable) << false << "\"v1\"" << false;
        // Nothing binds a range: the cut song is not kept, and the next attempt takes it whole.
        QTest::newRow("no validator: whole") << ""
                                             << "" << served << false << "" << false;
    }
    void cutSongContinued()
    {
        QFETCH(QString, etag);
        QFETCH(QString, lastModified);
        QFETCH(int, ranges);
        QFETCH(bool, songChanged);
        QFETCH(QString, ifRange);
        QFETCH(bool, appended);

        support::TempFolder folder;
        standin::Server server;
        const QByteArray first = standin::silentMp3(400, "歌", "手");
        QByteArray song = first;
        RangedSong ranged(server, "/songs/cut.mp3", song);
        ranged.setValidators(etag.toStdString(), lastModified.toStdString());
        ranged.setStallAfter(first.size() / 2);
        // An earlier song of that name, which no attempt may damage.
        QVERIFY(folder.write("歌 - 手.mp3", "an earlier song"));
        const MusicRow row = support::row(0, "歌", "手", ranged.url());

        const Attempt cut = runOnce(folder.path() + "/", row, [&](const Attempt &) {
            const QStringList parts = partialFiles(folder.path());
            return !parts.isEmpty() && QFileInfo(folder.filePath(parts[0])).size() > 0;
        });
        QVERIFY(cut.ended);
        QCOMPARE(cut.statuses, (QList<int>{0, -1}));
        QCOMPARE(readFile(folder.filePath("歌 - 手.mp3")), QByteArray("an earlier song"));
        if (ifRange.isEmpty()) {
            QVERIFY(cut.partial.isEmpty());
            QCOMPARE(partialFiles(folder.path()), QStringList{});
        } else {
            QCOMPARE(cut.validator, ifRange.toUtf8());
            QCOMPARE(partialFiles(folder.path()), QStringList{QFileInfo(cut.partial).fileName()});
        }
        const qint64 kept = cut.partial.isEmpty() ? 0 : QFileInfo(cut.partial).size();
        QVERIFY(ifRange.isEmpty() || (kept > 0 && kept <= first.size() / 2));
        QCOMPARE(readFile(cut.partial).left(int(kept)), first.left(int(kept)));

        ranged.setStallAfter(0);
        ranged.setRanges(RangedSong::Ranges(ranges));
        if (songChanged) {
            song = standin::silentMp3(300, "歌", "新");
            ranged.setBody(song);
            ranged.setValidators("\"v2\"", "");
        }
        const qint64 sentBefore = ranged.bytesSent();
        MusicRow again = row;
        again.partial_file = cut.partial;
        again.partial_validator = cut.validator;
        const Attempt last = runOnce(folder.path() + "/", again, {});
        QVERIFY(last.ended);
        QCOMPARE(last.statuses, (QList<int>{0, 1, 2}));
        QCOMPARE(readFile(folder.filePath("歌 - 手.mp3")), song);
        QCOMPARE(partialFiles(folder.path()), QStringList{});

        const QList<QPair<QByteArray, QByteArray>> asked = ranged.rangeRequests();
        QVERIFY(asked.size() >= 2);
        QCOMPARE(asked[0], (QPair<QByteArray, QByteArray>{}));
        if (ifRange.isEmpty()) {
            QCOMPARE(asked.size(), 2);
            QCOMPARE(asked[1], (QPair<QByteArray, QByteArray>{}));
        } else {
            QCOMPARE(asked[1], (QPair<QByteArray, QByteArray>{"bytes=" + QByteArray::number(kept) + "-",
                                                              ifRange.toUtf8()}));
        }
        // A 416 is answered by one more request, for the whole song; every other answer is used as it comes.
        QCOMPARE(asked.size(), ranges == int(RangedSong::Ranges::Unsatisfiable) ? 3 : 2);
        if (asked.size() == 3)
            QCOMPARE(asked[2], (QPair<QByteArray, QByteArray>{}));
        QCOMPARE(ranged.bytesSent() - sentBefore, appended ? song.size() - kept : qint64(song.size()));
    }

    // A partial file last written before the system started is not taken up (its end may never have reached
    // the disk): the song comes whole, and the file goes.
    void partialFromBeforeStartFetchedWhole()
    {
        support::TempFolder folder;
        standin::Server server;
        const QByteArray song = standin::silentMp3(100, "歌", "手");
        RangedSong ranged(server, "/songs/old.mp3", song);
        ranged.setValidators("\"v1\"", "");
        QVERIFY(folder.write(".sonvire-000000000000.part", song.left(1000)));
        QFile part(folder.filePath(".sonvire-000000000000.part"));
        QVERIFY(part.open(QIODevice::ReadWrite));
        QVERIFY(part.setFileTime(QDateTime(QDate(2000, 1, 1), QTime(0, 0), Qt::UTC),
                                 QFileDevice::FileModificationTime));
        part.close();
        MusicRow row = support::row(0, "歌", "手", ranged.url());
        row.partial_file = part.fileName();
        row.partial_validator = "\"v1\"";
        QVERIFY(runOnce(folder.path() + "/", row, {}).ended);
        QCOMPARE(readFile(folder.filePath("歌 - 手.mp3")), song);
        QCOMPARE(ranged.rangeRequests(), (QList<QPair<QByteArray, QByteArray>>{{}}));
        QCOMPARE(partialFiles(folder.path()), QStringList{});
    }

    // The cleanup of temporary files older than a day, before a run's first row, spares those that the list
    // still names for other runs.
    void keptPartialSpared()
    {
        support::TempFolder folder;
        standin::Server server;
        const QString url = standin::serveBytes(server, "/songs/a.mp3", standin::silentMp3(20));
        const QDateTime old = QDateTime::currentDateTimeUtc().addDays(-2);
        for (const char *name : {".sonvire-aaaaaaaaaaaa.part", ".sonvire-bbbbbbbbbbbb.part"}) {
            QVERIFY(folder.write(name, "half a song"));
            QFile f(folder.filePath(name));
            QVERIFY(f.open(QIODevice::ReadWrite) && f.setFileTime(old, QFileDevice::FileModificationTime));
        }
        MusicDownLoad client;
        Music_Download_Thread worker(&client, folder.path() + "/", {support::row(0, "一", "甲", url)});
        worker.keep_temporaries({folder.filePath(".sonvire-aaaaaaaaaaaa.part")});
        worker.start();
        QVERIFY(worker.wait(kPatienceMs));
        QCOMPARE(partialFiles(folder.path()), QStringList{".sonvire-aaaaaaaaaaaa.part"});
    }

    // A partial file continued from a server whose answer to the request for the rest is not that rest: the
    // song in the end is still the one an uninterrupted download gives, or the row fails and leaves neither
    // its partial file nor a damaged earlier song.
    void restAnsweredAmiss_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>(
            "contentRange");                  // "N" stands for the partial file's length, "L" the song's
        QTest::addColumn<int>("bodyBytes");   // of the rest sent; -1: all of it
        QTest::addColumn<QByteArray>("etag"); // of that answer
        QTest::addColumn<bool>("saved");

        QTest::newRow("206 short of its Content-Range")
            << 206 << QByteArray("bytes N-L1/L") << 1000 << QByteArray("\"v1\"") << true;
        QTest::newRow("206 of a part, of an unknown length")
            << 206 << QByteArray("bytes N-N99/*") << 100 << QByteArray("\"v1\"") << true;
        QTest::newRow("206 whose range overflows")
            << 206 << QByteArray("bytes N-9223372036854775807/-9223372036854775808") << -1
            << QByteArray("\"v1\"") << true;
        QTest::newRow("206 with another ETag")
            << 206 << QByteArray("bytes N-L1/L") << -1 << QByteArray("\"v2\"") << true;
        QTest::newRow("403 to the request for the rest") << 403 << QByteArray() << 0 << QByteArray() << false;
    }
    void restAnsweredAmiss()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, contentRange);
        QFETCH(int, bodyBytes);
        QFETCH(QByteArray, etag);
        QFETCH(bool, saved);

        support::TempFolder folder;
        standin::Server server;
        const QByteArray song = standin::silentMp3(200, "歌", "手");
        const int kept = song.size() / 2;
        const QString part = folder.filePath(".sonvire-abcdefabcdef.part");
        QVERIFY(folder.write(".sonvire-abcdefabcdef.part", song.left(kept)));
        QVERIFY(folder.write("歌 - 手.mp3", "an earlier song"));
        std::atomic<int> asked{0};
        server.get("/songs/amiss.mp3", [&](const httplib::Request &request, httplib::Response &response) {
            ++asked;
            if (!request.has_header("Range")) {
                response.set_header("ETag", "\"v1\"");
                response.set_content(song.toStdString(), "audio/mpeg");
                return;
            }
            QByteArray range = contentRange;
            range.replace("L1", QByteArray::number(song.size() - 1))
                .replace("N99", QByteArray::number(kept + 99))
                .replace("L", QByteArray::number(song.size()))
                .replace("N", QByteArray::number(kept));
            const QByteArray rest = song.mid(kept);
            response.status = status;
            if (!etag.isEmpty())
                response.set_header("ETag", etag.toStdString());
            if (!range.isEmpty())
                response.set_header("Content-Range", range.toStdString());
            response.set_content(rest.left(bodyBytes < 0 ? rest.size() : bodyBytes).toStdString(),
                                 "audio/mpeg");
        });
        MusicRow row = support::row(0, "歌", "手", server.url("/songs/amiss.mp3"));
        row.partial_file = part;
        row.partial_validator = "\"v1\"";
        const Attempt attempt = runOnce(folder.path() + "/", row, {});
        QVERIFY(attempt.ended);
        QCOMPARE(attempt.statuses, saved ? (QList<int>{0, 1, 2}) : (QList<int>{0, -1}));
        QCOMPARE(readFile(folder.filePath("歌 - 手.mp3")), saved ? song : QByteArray("an earlier song"));
        QCOMPARE(partialFiles(folder.path()), QStringList{});
        QCOMPARE(asked.load(), saved ? 2 : 1);
    }

    // A batch of 10 in a real copy of the program, killed in the middle of its fourth song: the next start
    // continues it, the cut song with a Range request; a second copy meanwhile continues nothing.
    void killedBatchContinued()
    {
        support::TempFolder folder;
        standin::Server server;
        standin::LookupService service(server);
        standin::Catalogue catalogue;
        QList<QByteArray> bodies;
        std::vector<std::unique_ptr<RangedSong>> songs;
        for (int k = 1; k <= 10; ++k) {
            const QString title = QStringLiteral("歌曲 %1").arg(k);
            bodies.append(standin::silentMp3(300 + k, title, "歌手"));
            const std::string path = "/songs/" + std::to_string(k) + ".mp3";
            songs.push_back(std::make_unique<RangedSong>(server, path, bodies.last()));
            songs.back()->setValidators("\"song-" + std::to_string(k) + "\"", "");
            catalogue.songs.append(
                {QString::number(k), {}, title, "歌手", "歌词", server.url(path).toStdString(), nullptr});
        }
        service.setCatalogue(catalogue);
        RangedSong &fourth = *songs[3];
        fourth.setStallAfter(bodies[3].size() / 2);
        const QString music = folder.filePath("music");
        QVERIFY(QDir().mkpath(music));
        QVERIFY(folder.write("config.ini",
                             ("music_download_path=" + QDir::toNativeSeparators(music) + QDir::separator() +
                              "\r\nmuiscplayer2_path=player.exe\r\n"
                              "file_name_pattern={index} {title}\r\nlookup_url=" +
                              service.url())
                                 .toUtf8()));

        const auto named = [&](int k) {
            return QDir(music).filePath(
                QStringLiteral("%1 歌曲 %2.mp3").arg(k, 2, 10, QLatin1Char('0')).arg(k));
        };
        qint64 kept = 0;
        {
            Copy first(folder.path(), {"continue", "歌曲"});
            // Cut once the list names the fourth song's partial file and some of it is on disk.
            const bool cut = QTest::qWaitFor(
                [&] {
                    const auto runs = listOf(folder.path());
                    if (!runs || runs->size() != 1 || runs->first().rows.size() != 7)
                        return false;
                    const MusicRow &r = runs->first().rows.first();
                    kept = QFileInfo(r.partial_file).size();
                    return r.place == 3 && kept > 0;
                },
                kPatienceMs);
            QVERIFY2(cut, qPrintable(first.state()));

            // A second copy in the same folder meanwhile: it neither offers nor continues the rows.
            Copy second(folder.path(), {"continue"});
            QVERIFY2(second.waitForEnd(), qPrintable(second.state()));
            QVERIFY2(
                second.log().contains("Another copy of the program keeps the list of unfinished downloads"),
                qPrintable(second.log()));

            first.process.kill(); // SIGKILL; TerminateProcess on Windows
            QVERIFY(first.process.waitForFinished(30000));
        }
        for (int k = 1; k <= 3; ++k)
            QCOMPARE(readFile(named(k)), bodies[k - 1]);
        const std::optional<QList<KeptRun>> left = listOf(folder.path());
        QVERIFY(left);
        QCOMPARE(left->size(), 1);
        QCOMPARE(left->first().folder, QDir::toNativeSeparators(music) + QDir::separator());
        QCOMPARE(left->first().options.file_name_pattern, QStringLiteral("{index} {title}"));
        QList<int> places;
        for (const MusicRow &r : left->first().rows)
            places.append(r.place);
        QCOMPARE(places, (QList<int>{3, 4, 5, 6, 7, 8, 9}));
        kept = QFileInfo(left->first().rows.first().partial_file).size();
        QVERIFY(kept > 0);

        fourth.setStallAfter(0);
        const qint64 fourthSent = fourth.bytesSent();
        Copy next(folder.path(), {"continue"});
        QVERIFY2(next.waitForEnd(), qPrintable(next.state()));
        QVERIFY2(next.log().contains("INFO: Unfinished songs of the last run: 7"), qPrintable(next.log()));
        for (int k = 1; k <= 10; ++k)
            QCOMPARE(readFile(named(k)), bodies[k - 1]);
        QCOMPARE(fourth.rangeRequests(), (QList<QPair<QByteArray, QByteArray>>{
                                             {}, {"bytes=" + QByteArray::number(kept) + "-", "\"song-4\""}}));
        // The rest only: the cut song was not fetched whole twice.
        QCOMPARE(fourth.bytesSent() - fourthSent, bodies[3].size() - kept);
        for (int k : {1, 2, 3})
            QCOMPARE(songs[size_t(k - 1)]->rangeRequests().size(), 1);
        QCOMPARE(partialFiles(music), QStringList{});
        QVERIFY(!listOf(folder.path()));
    }

    // In the window: the continued songs fill the table, checked; one whose saved address has expired
    // fails with its reason and is retried as any failed row.
    void expiredAddressRetried()
    {
        mw::FreshFolder here;
        standin::Server server;
        const QByteArray good = standin::silentMp3(40, "好", "甲");
        const QByteArray later = standin::silentMp3(41, "旧", "乙");
        std::atomic<bool> expired{true};
        const QString goodUrl = standin::serveBytes(server, "/songs/good.mp3", good);
        server.get("/songs/old.mp3", [&](const httplib::Request &, httplib::Response &response) {
            if (expired)
                standin::reply(response, 403, "expired");
            else
                response.set_content(later.toStdString(), "audio/mpeg");
        });
        KeptRun run;
        run.folder = here.defaultFolder();
        run.rows = {support::row(4, "好", "甲", goodUrl),
                    support::row(7, "旧", "乙", server.url("/songs/old.mp3"))};
        QVERIFY(here.folder().write(download_list::kFileName, download_list::encode({run})));

        MainWinodw w;
        support::MessageBoxWatcher boxes;
        w.offer_unfinished_downloads();
        QCOMPARE(boxes.count(), 1);
        QCOMPARE(boxes.boxes().first().title, QStringLiteral("未完成的下载"));
        QCOMPARE(boxes.boxes().first().text, QStringLiteral("上次还有 2 首歌曲没有下载完成，是否继续下载？"));
        QCOMPARE(mw::checkMarks(w), QStringLiteral("11"));
        QVERIFY(QTest::qWaitFor([&] { return w.live_download_threads().isEmpty(); }, kPatienceMs));
        QCOMPARE(mw::column(w, 5), (QStringList{"下载完成", "下载失败"}));
        QCOMPARE(w.tableWidget->item(1, 5)->toolTip(), QStringLiteral("服务器拒绝下载（状态码 403）"));
        QCOMPARE(here.folder().read("music/好 - 甲.mp3"), good);
        // A failed row has ended: the list no longer holds it, and goes within its save interval.
        QVERIFY(QTest::qWaitFor([&] { return !here.folder().exists(download_list::kFileName); }, 5000));
        QVERIFY(w.action_retry_failed->isEnabled());
        expired = false;
        w.action_retry_failed->trigger();
        QVERIFY(QTest::qWaitFor([&] { return w.live_download_threads().isEmpty(); }, kPatienceMs));
        QCOMPARE(mw::column(w, 5), (QStringList{"下载完成", "下载完成"}));
        QCOMPARE(here.folder().read("music/旧 - 乙.mp3"), later);
    }

    // A list of several runs: each continued with its own folder and options, one after another, and the
    // partial file of a later run spared by the earlier ones in its folder.
    void severalRunsContinued()
    {
        mw::FreshFolder here;
        standin::Server server;
        std::vector<std::unique_ptr<RangedSong>> songs;
        QList<QByteArray> bodies;
        for (int k = 0; k < 5; ++k) {
            bodies.append(standin::silentMp3(60 + k));
            songs.push_back(
                std::make_unique<RangedSong>(server, "/songs/" + std::to_string(k) + ".mp3", bodies[k]));
            songs.back()->setValidators("\"v" + std::to_string(k) + "\"", "");
        }
        const auto row = [&](int k, int place, const QString &title) {
            return support::row(place, title, "甲", songs[size_t(k)]->url());
        };
        const QString music = here.defaultFolder();
        const QString other = music + "other" + QDir::separator();
        QVERIFY(QDir().mkpath(other));
        SongFileOptions numbered;
        numbered.file_name_pattern = QStringLiteral("{index} {title}");
        numbered.table_rows = 12;
        SongFileOptions skipping;
        skipping.skip_existing = true;
        MusicRow cut = row(4, 2, "五");
        const int kept = bodies[4].size() / 2;
        QVERIFY(here.folder().write("music/.sonvire-abcdefabcdef.part", bodies[4].left(kept)));
        cut.partial_file = here.folder().filePath("music/.sonvire-abcdefabcdef.part");
        cut.partial_validator = "\"v4\"";
        const QList<KeptRun> runs{{music, {}, {row(0, 0, "一"), row(1, 1, "二")}},
                                  {music, {}, {row(2, 5, "三")}},
                                  {other, numbered, {row(3, 7, "四")}},
                                  {music, skipping, {cut}}};
        QVERIFY(here.folder().write(download_list::kFileName, download_list::encode(runs)));

        MainWinodw w;
        support::MessageBoxWatcher boxes;
        w.offer_unfinished_downloads();
        QCOMPARE(boxes.count(), 1);
        QCOMPARE(mw::checkMarks(w), QStringLiteral("11111"));
        QVERIFY(QTest::qWaitFor([&] { return w.live_download_threads().isEmpty(); }, 60000));
        QCOMPARE(mw::column(w, 5), (QStringList{"下载完成", "下载完成", "下载完成", "下载完成", "下载完成"}));
        const QStringList names{"music/一 - 甲.mp3", "music/二 - 甲.mp3", "music/三 - 甲.mp3",
                                "music/other/08 四.mp3", "music/五 - 甲.mp3"};
        for (int k = 0; k < 5; ++k)
            QCOMPARE(here.folder().read(names[k]), bodies[k]);
        QCOMPARE(songs[4]->rangeRequests(), (QList<QPair<QByteArray, QByteArray>>{
                                                {"bytes=" + QByteArray::number(kept) + "-", "\"v4\""}}));
        QCOMPARE(partialFiles(here.folder().filePath("music")), QStringList{});
        QVERIFY(QTest::qWaitFor([&] { return !here.folder().exists(download_list::kFileName); }, 5000));
    }

    // A damaged list that names one partial file for two rows continued at once, of two songs whose servers
    // give the same Last-Modified: the first row continues it, the second takes its song whole.
    void onePartialFileForTwoRows()
    {
        mw::FreshFolder here;
        standin::Server server;
        const QByteArray a = standin::silentMp3(300, "甲");
        const QByteArray b = standin::silentMp3(300, "乙");
        RangedSong first(server, "/songs/a.mp3", a);
        RangedSong second(server, "/songs/b.mp3", b);
        const std::string date = "Sat, 26 Dec 2026 08:00:00 GMT";
        first.setValidators("", date);
        second.setValidators("", date);
        QVERIFY(here.folder().write("music/.sonvire-abcdefabcdef.part", a.left(a.size() / 2)));
        KeptRun run;
        run.folder = here.defaultFolder();
        run.options.concurrent_downloads = 2;
        for (const auto &[title, url] : {std::pair{"甲", first.url()}, std::pair{"乙", second.url()}}) {
            MusicRow r = support::row(run.rows.size(), title, "手", url);
            r.partial_file = here.folder().filePath("music/.sonvire-abcdefabcdef.part");
            r.partial_validator = QByteArray::fromStdString(date);
            run.rows.append(r);
        }
        QVERIFY(here.folder().write(download_list::kFileName, download_list::encode({run})));

        MainWinodw w;
        support::MessageBoxWatcher boxes;
        w.offer_unfinished_downloads();
        QVERIFY(QTest::qWaitFor([&] { return w.live_download_threads().isEmpty(); }, 60000));
        QCOMPARE(here.folder().read("music/甲 - 手.mp3"), a);
        QCOMPARE(here.folder().read("music/乙 - 手.mp3"), b);
        QCOMPARE(second.rangeRequests(), (QList<QPair<QByteArray, QByteArray>>{{}}));
        QCOMPARE(partialFiles(here.folder().filePath("music")), QStringList{});
    }

    // Giving up removes the list and the cut song's temporary file, and fetches nothing.
    void givenUp()
    {
        support::TempFolder folder;
        standin::Server server;
        RangedSong song(server, "/songs/1.mp3", standin::silentMp3(50));
        const QString music = folder.filePath("music");
        QVERIFY(QDir().mkpath(music));
        QVERIFY(folder.write("config.ini", ("music_download_path=" + music + "/\r\n").toUtf8()));
        const QString part = music + "/.sonvire-abcdefabcdef.part";
        QVERIFY(folder.write("music/.sonvire-abcdefabcdef.part", "half a song"));
        KeptRun run;
        run.folder = music + "/";
        MusicRow a = support::row(0, "一", "甲", song.url());
        a.partial_file = part;
        a.partial_validator = "\"x\"";
        run.rows = {a, support::row(1, "二", "乙", song.url())};
        QVERIFY(folder.write(download_list::kFileName, download_list::encode({run})));

        Copy copy(folder.path(), {"give-up"});
        QVERIFY2(copy.waitForEnd(), qPrintable(copy.state()));
        QVERIFY2(copy.log().contains("INFO: Unfinished songs of the last run: 2"), qPrintable(copy.log()));
        QVERIFY(!listOf(folder.path()));
        QVERIFY(!QFileInfo::exists(part));
        QCOMPARE(song.rangeRequests().size(), 0);
    }

    // A list that cannot be read is set aside, named in a WARNING, and the program starts.
    void unreadableListSetAside_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray good = download_list::encode(
            {KeptRun{"C:\\music\\", {}, {support::row(0, "一", "甲", "https://127.0.0.1:9/1.mp3")}}});
        QTest::newRow("cut") << good.left(good.size() / 2);
        QTest::newRow("not JSON") << QByteArray("\xff\xfe garbage");
        QTest::newRow("newer version") << QByteArray(good).replace("\"version\": 1", "\"version\": 2");
        QTest::newRow("a run without folder") << QByteArray(good).replace("\"folder\"", "\"elsewhere\"");
        QTest::newRow("nested without end") << QByteArray(100000, '[');
    }
    void unreadableListSetAside()
    {
        QFETCH(QByteArray, bytes);
        support::TempFolder folder;
        QVERIFY(folder.write("config.ini", ("music_download_path=" + folder.path() + "/\r\n").toUtf8()));
        QVERIFY(folder.write(download_list::kFileName, bytes));
        Copy copy(folder.path(), {"continue"});
        QVERIFY2(copy.waitForEnd(), qPrintable(copy.state()));
        QStringList aside;
        for (const QString &name : folder.entries())
            if (name.startsWith(QStringLiteral("unfinished_downloads.json.unreadable-")))
                aside.append(name);
        QCOMPARE(aside.size(), 1);
        QCOMPARE(folder.read(aside.first()), bytes);
        QVERIFY(!folder.exists(download_list::kFileName));
        QVERIFY2(copy.log().contains(QStringLiteral("WARNING: The list of unfinished downloads ")) &&
                     copy.log().contains(aside.first()),
                 qPrintable(copy.log()));
    }
    // A folder that bears the list's name is the user's: left where it is, whole, with a WARNING.
    void folderNamedLikeTheList()
    {
        support::TempFolder folder;
        QVERIFY(folder.write("config.ini", ("music_download_path=" + folder.path() + "/\r\n").toUtf8()));
        QVERIFY(folder.write(QString::fromLatin1(download_list::kFileName) + "/kept.txt", "the user's"));
        Copy copy(folder.path(), {"continue"});
        QVERIFY2(copy.waitForEnd(), qPrintable(copy.state()));
        QCOMPARE(folder.entries(), (QStringList{"config.ini", "music", download_list::kFileName}));
        QCOMPARE(folder.read(QString::fromLatin1(download_list::kFileName) + "/kept.txt"),
                 QByteArray("the user's"));
        QVERIFY2(copy.log().contains(
                     QStringLiteral("WARNING: %1 is not a file")
                         .arg(QDir::toNativeSeparators(folder.filePath(download_list::kFileName)))),
                 qPrintable(copy.log()));
    }
};

QTEST_MAIN(TestKeptDownloads)
#include "test_kept_downloads.moc"
