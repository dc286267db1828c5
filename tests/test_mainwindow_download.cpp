// The download controls driven offscreen: from the checked rows through the real worker to files on disk,
// against the lookup and song-file stand-ins; the status column, the progress bar, several workers, stale
// rows after a failed search, and closing the window while downloads run or wait.
#include "standin/standin.h"
#include "test_mainwindow_fixture.h"

#include <QBuffer>
#include <QDeadlineTimer>
#include <QImage>
#include <QRegularExpression>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>

using standin::Json;

namespace {

QStringList progressLines(const support::LogCapture &log)
{
    static const QRegularExpression number(QStringLiteral("^INFO: \\d+$"));
    return mw::windowLines(log).filter(number);
}

const QStringList kDone{"下载歌曲..", "下载歌词..", "下载完成"};
const QStringList kFailed{"下载歌曲..", "下载失败"};
const QStringList kLyricsFailed{"下载歌曲..", "下载歌词..", "下载失败"};

// The tooltips of the status column, row by row.
QStringList reasons(const MainWinodw &w)
{
    QStringList out;
    for (int row = 0; row < w.tableWidget->rowCount(); ++row) {
        const QTableWidgetItem *item = w.tableWidget->item(row, 5);
        out.append(item ? item->toolTip() : QString());
    }
    return out;
}

QStringList warnings(const support::LogCapture &log)
{
    static const QRegularExpression warning(QStringLiteral("^WARNING: "));
    return mw::windowLines(log).filter(warning);
}

// What the recording programs write: "<count>|<first>". (The stand-ins, and with them this test, run
// natively only.)
const QByteArray kCountAndFirst = "'%s|%s' \"$#\" \"$1\"";
using support::writeRecordingProgram;

} // namespace

class TestDownloadControls : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<mw::FreshFolder> here;
    std::unique_ptr<standin::Server> server;
    std::unique_ptr<standin::LookupService> lookup;

    // A song file on the stand-in: its address as a lookup hit gives it.
    Json song(const std::string &name, const QByteArray &body)
    {
        return standin::serveBytes(*server, "/songs/" + name + ".mp3", body).toStdString();
    }
    // A song whose body is held back until `open` is set, then sent in 1 KiB pieces.
    std::string gatedSong(const std::string &name, const std::string &body,
                          const std::shared_ptr<std::atomic<bool>> &open)
    {
        const std::string path = "/songs/" + name + ".mp3";
        server->get(path, [body, open](const httplib::Request &, httplib::Response &response) {
            response.set_content_provider(
                body.size(), "audio/mpeg",
                [body, open](size_t offset, size_t length, httplib::DataSink &sink) {
                    const QDeadlineTimer deadline(60000);
                    while (!*open && !deadline.hasExpired())
                        QThread::msleep(10);
                    return sink.write(body.data() + offset, std::min<size_t>(length, 1024));
                });
        });
        return server->url(path).toStdString();
    }
    void search(MainWinodw &w, const Json &hits)
    {
        lookup->queueAnswer(200, standin::lookupSuccessBody(hits));
        QVERIFY(mw::lookUp(w, w.pbtn_get_info));
        QCOMPARE(w.tableWidget->rowCount(), int(hits.size()));
    }
    static void check(MainWinodw &w, const QString &marks)
    {
        for (int i = 0; i < marks.size(); ++i)
            w.all_header_checkbox[i]->setChecked(marks[i] == '1');
    }
    static bool waitUntilIdle(MainWinodw &w)
    {
        return QTest::qWaitFor([&] { return w.live_download_threads().isEmpty(); }, 120000) &&
               QTest::qWaitFor([&] { return w.download_thread.isNull(); }, 20000); // released once finished
    }
    QStringList music() const { return here->folder().entries("music"); }

private Q_SLOTS:
    void initTestCase() { standin::trustTestCa(); }
    void init()
    {
        here = std::make_unique<mw::FreshFolder>();
        server = std::make_unique<standin::Server>();
        lookup = std::make_unique<standin::LookupService>(*server);
        qputenv("SONVIRE_LOOKUP_URL", lookup->url().toUtf8());
    }
    void cleanup()
    {
        lookup.reset();
        server.reset();
        here.reset();
    }

    void nothingChecked_data()
    {
        QTest::addColumn<int>("rows");
        QTest::newRow("empty table") << 0;
        QTest::newRow("every box cleared") << 3;
    }
    void nothingChecked()
    {
        QFETCH(int, rows);
        MainWinodw w;
        if (rows > 0) {
            Json hits = Json::array();
            for (int i = 0; i < rows; ++i)
                hits.push_back(standin::lookupHit("歌", "人", nullptr, song("s" + std::to_string(i), "x")));
            search(w, hits);
            check(w, QString(rows, '0'));
        }
        support::MessageBoxWatcher boxes;
        support::LogCapture log;
        w.pbtn_download->click();
        QCOMPARE(mw::windowLines(log), QStringList{"INFO: Don't check any music, skip download."});
        QCOMPARE(boxes.count(), 1);
        const support::MessageBoxRecord box = boxes.boxes().first();
        QCOMPARE(box.title, QStringLiteral("warning"));
        QCOMPARE(box.text, QStringLiteral("当前没有需要下载的歌曲，请重新选择！"));
        QCOMPARE(box.icon, QMessageBox::NoIcon);
        QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QVERIFY(!box.hasParent);
        QVERIFY(w.download_thread.isNull());
        QVERIFY(w.live_download_threads().isEmpty());
    }

    void checkedRowsBecomeFiles()
    {
        const QByteArray a = standin::silentMp3(40, "甲"), b = standin::silentMp3(52, "乙"),
                         c = standin::silentMp3(65, "丙");
        MainWinodw w;
        search(w, Json::array({standin::lookupHit("月光\"甲\"", "林小雨",
                                                  "[00:01.00]第一行\n[00:02.00]第二行", song("a", a)),
                               standin::lookupHit("乙", "陈默", false, song("b", b)),
                               standin::lookupHit("丙", "苏晚晴", nullptr, song("c", c))}));
        check(w, "111");
        mw::StatusLog status(w);
        support::LogCapture log;
        w.pbtn_download->click();
        QVERIFY(w.download_thread);
        QVERIFY(waitUntilIdle(w));

        for (int row = 0; row < 3; ++row)
            QCOMPARE(status.row(row), kDone);
        QCOMPARE(progressLines(log), (QStringList{"INFO: 33", "INFO: 66", "INFO: 100"}));
        QCOMPARE(w.pbar_download->value(), 100);
        QCOMPARE(mw::column(w, 5), (QStringList{"下载完成", "下载完成", "下载完成"}));
        QCOMPARE(music(), (QStringList{"丙 - 苏晚晴.mp3", "乙 - 陈默.mp3", "月光甲 - 林小雨.lrc",
                                       "月光甲 - 林小雨.mp3"}));
        QCOMPARE(here->folder().read("music/月光甲 - 林小雨.mp3"), a);
        QCOMPARE(here->folder().read("music/乙 - 陈默.mp3"), b);
        QCOMPARE(here->folder().read("music/丙 - 苏晚晴.mp3"), c);
        QCOMPARE(here->folder().read("music/月光甲 - 林小雨.lrc"),
                 QStringLiteral("[00:01.00]第一行\r\n[00:02.00]第二行").toUtf8());
    }

    // The settings page's song file settings reach the next download: off, the files are the server's bytes
    // and UTF-8 lyrics; after the user turns tags on and picks GBK, the song's ID3v2.4 tag (the server's)
    // carries the cover from the record's "pic" address, and the lyrics are GBK.
    void songFileSettingsReachTheWorker()
    {
        const QByteArray a = standin::silentMp3(40, "甲");
        const QByteArray png = support::picture("PNG", QColor(Qt::darkCyan).rgb(), QSize(16, 16));
        const QString pic = standin::serveBytes(*server, "/covers/a.png", png, 200, "image/png");
        MainWinodw w;
        search(w, Json::array({standin::lookupHit("月光", "林小雨", "[00:01]月光", song("a", a),
                                                  pic.toStdString())}));
        const QString mp3 = QStringLiteral("music/月光 - 林小雨.mp3");
        const QString lrc = QStringLiteral("music/月光 - 林小雨.lrc");
        w.pbtn_download->click();
        QVERIFY(waitUntilIdle(w));
        QCOMPARE(here->folder().read(mp3), a);
        QCOMPARE(here->folder().read(lrc), QStringLiteral("[00:01]月光").toUtf8());

        w.chk_write_tags->click();
        Q_EMIT w.cbox_lrc_encoding->activated(w.cbox_lrc_encoding->findData(QStringLiteral("GBK")));
        mw::StatusLog status(w);
        w.pbtn_download->click();
        QVERIFY(waitUntilIdle(w));
        QCOMPARE(status.row(0), kDone);
        const QByteArray tagged = here->folder().read(mp3);
        QVERIFY(tagged.startsWith("ID3\x04"));
        QVERIFY(tagged.contains(png));
        QVERIFY(tagged.endsWith(a.mid(a.indexOf("\xFF\xFB")))); // the audio frames as they came
        QCOMPARE(here->folder().read(lrc), QByteArray("[00:01]\xD4\xC2\xB9\xE2"));
    }

    // Two copies in one folder: the encoding and the songs at once that the other copy saves reach this
    // window's next download, so its lyrics are in the encoding the file says.
    void anotherCopysChangeReachesTheNextDownload()
    {
        const QByteArray a = standin::silentMp3(40, "甲");
        MainWinodw left;
        MainWinodw right;
        search(left, Json::array({standin::lookupHit("月光", "林小雨", "[00:01]月光", song("a", a))}));
        QCOMPARE(left.cbox_lrc_encoding->currentData().toString(), QStringLiteral("UTF-8"));
        Q_EMIT right.cbox_lrc_encoding->activated(right.cbox_lrc_encoding->findData(QStringLiteral("GBK")));
        right.spin_concurrent_downloads->setValue(4);
        QTRY_COMPARE(left.cbox_lrc_encoding->currentData().toString(), QStringLiteral("GBK"));
        QTRY_COMPARE(left.spin_concurrent_downloads->value(), 4);
        QVERIFY(
            here->folder().read("config.ini").contains("\r\nlrc_encoding=GBK\r\nconcurrent_downloads=4\r\n"));
        left.pbtn_download->click();
        QVERIFY(waitUntilIdle(left));
        QCOMPARE(here->folder().read("music/月光 - 林小雨.lrc"), QByteArray("[00:01]\xD4\xC2\xB9\xE2"));
        QVERIFY(
            here->folder().read("config.ini").contains("\r\nlrc_encoding=GBK\r\nconcurrent_downloads=4\r\n"));
    }

    // A hand-edited config.ini whose folder lacks the trailing separator: the songs land in that folder, not
    // beside it under a glued name, and the stored value stays as it was.
    void folderWithoutTrailingSeparator()
    {
        const QByteArray a = standin::silentMp3(40, "甲");
        const QByteArray config = ("music_download_path=" + here->native() + QDir::separator() +
                                   "music\r\nmuiscplayer2_path=" + here->defaultPlayer() + "\r\n")
                                      .toUtf8();
        QVERIFY(here->folder().write("config.ini", config));
        MainWinodw w;
        search(w, Json::array({standin::lookupHit("月光", "林小雨", "[00:01]词", song("a", a))}));
        mw::StatusLog status(w);
        w.pbtn_download->click();
        QVERIFY(waitUntilIdle(w));
        QCOMPARE(status.row(0), kDone);
        QCOMPARE(music(), (QStringList{"月光 - 林小雨.lrc", "月光 - 林小雨.mp3"}));
        QCOMPARE(here->folder().read("music/月光 - 林小雨.mp3"), a);
        QCOMPARE(here->folder().entries(QString()), (QStringList{"config.ini", "music"}));
        QCOMPARE(here->folder().read("config.ini"), config);
        QCOMPARE(w.ledit_page1_folder->text(), here->native() + QDir::separator() + "music");
    }

    void failedRowsAndTheProgressBar()
    {
        MainWinodw w;
        search(w,
               Json::array({standin::lookupHit("一", "甲", nullptr, song("1", "one")),
                            standin::lookupHit("二", "乙", "词", nullptr),
                            standin::lookupHit("三", "丙", "词",
                                               standin::serveNotFound(*server, "/songs/3.mp3").toStdString()),
                            standin::lookupHit("四", "丁", nullptr, song("4", "four"))}));
        check(w, "1111");
        mw::StatusLog status(w);
        support::LogCapture log;
        w.pbtn_download->click();
        QVERIFY(waitUntilIdle(w));
        QCOMPARE(status.row(0), kDone);
        QCOMPARE(status.row(1), kFailed);
        QCOMPARE(status.row(2), kFailed);
        QCOMPARE(status.row(3), kDone);
        QCOMPARE(progressLines(log), (QStringList{"INFO: 25", "INFO: 100"}));
        QCOMPARE(music(), (QStringList{"一 - 甲.mp3", "四 - 丁.mp3"}));

        // The next run starts from the value the last one left and moves only on a success.
        check(w, "0100");
        log.clear();
        w.pbtn_download->click();
        QVERIFY(waitUntilIdle(w));
        QCOMPARE(status.row(1), kFailed + kFailed);
        QCOMPARE(w.pbar_download->value(), 100);
        QCOMPARE(progressLines(log), QStringList{});
    }

    // A second click while a worker runs makes a second worker, which waits for the first; the folder it
    // gets is the one set at its own click.
    void secondWorkerWaitsForTheFirst()
    {
        // The slow song's body is held back until the second worker exists.
        const std::string slow(std::size_t{24} * 1024, 's');
        auto open = std::make_shared<std::atomic<bool>>(false);
        const std::string slowUrl = gatedSong("slow", slow, open);
        MainWinodw w;
        search(w, Json::array({standin::lookupHit("慢", "甲", nullptr, slowUrl),
                               standin::lookupHit("快", "乙", "词", song("fast", "fast"))}));
        mw::StatusLog status(w);
        check(w, "10");
        w.pbtn_download->click();
        Music_Download_Thread *first = w.download_thread;
        QVERIFY(first);

        QVERIFY(QDir(here->path()).mkdir("other"));
        mw::ChooserAnswers chooser(&w, {here->folder().filePath("other")});
        w.pbtn_page1_folder->click();
        check(w, "01"); // clearing row 0 does not take it out of the running download
        w.pbtn_download->click();
        QVERIFY(w.download_thread && w.download_thread != first);
        QCOMPARE(w.live_download_threads().size(), 2);
        *open = true;

        QVERIFY(waitUntilIdle(w));
        QCOMPARE(status.entries(), (QStringList{"0:下载歌曲..", "0:下载歌词..", "0:下载完成", "1:下载歌曲..",
                                                "1:下载歌词..", "1:下载完成"}));
        QCOMPARE(here->folder().read("music/慢 - 甲.mp3"), QByteArray::fromStdString(slow));
        QCOMPARE(here->folder().entries("other"), (QStringList{"快 - 乙.lrc", "快 - 乙.mp3"}));
        QCOMPARE(here->folder().entries("music"), QStringList{"慢 - 甲.mp3"});
    }

    // After a failed new search the table still shows the earlier rows; they are downloaded as failed, and
    // no song is saved under them, also not one that the failed lookup had read before it failed.
    void staleRowsAfterAFailedSearch_data()
    {
        QTest::addColumn<bool>("partial");
        QTest::newRow("failed answer") << false;
        QTest::newRow("answer failing at its third hit") << true;
    }
    void staleRowsAfterAFailedSearch()
    {
        QFETCH(bool, partial);
        MainWinodw w;
        search(w, Json::array({standin::lookupHit("旧一", "甲", "词", song("old1", "old1")),
                               standin::lookupHit("旧二", "乙", "词", song("old2", "old2"))}));
        if (partial) {
            Json list =
                Json::array({standin::lookupHit("新一", "丙", "词", song("new1", "new1")),
                             standin::lookupHit("新二", "丁", "词", song("new2", "new2")),
                             Json{{"title", "坏"}, {"author", "坏"}, {"lrc", nullptr}, {"url", nullptr}}});
            lookup->queueAnswer(200, Json({{"code", 200}, {"data", list}}).dump());
        } else {
            lookup->queueAnswer(200, standin::lookupFailureBody(500, "服务暂时不可用"));
        }
        support::MessageBoxWatcher boxes;
        QVERIFY(mw::lookUp(w, w.pbtn_get_info));
        QCOMPARE(boxes.count(), 1);
        QCOMPARE(w.music_download->music_title.size(), partial ? 2 : 0);
        QCOMPARE(mw::column(w, 1), (QStringList{"旧一", "旧二"}));

        check(w, "11");
        mw::StatusLog status(w);
        support::LogCapture log;
        w.pbtn_download->click();
        QVERIFY(waitUntilIdle(w));
        QCOMPARE(status.row(0), kFailed);
        QCOMPARE(status.row(1), kFailed);
        QCOMPARE(reasons(w), (QStringList{"搜索结果已失效，请重新搜索", "搜索结果已失效，请重新搜索"}));
        // The log names each row as the table shows it; the songs went out without a name.
        QStringList failed;
        for (const QString &line : log.levelMessages())
            if (line.startsWith(QLatin1String("WARNING: Download failed")))
                failed << line;
        const QString why =
            QStringLiteral(": 搜索结果已失效，请重新搜索 (a failed search left the row without its record)");
        QCOMPARE(failed, (QStringList{"WARNING: Download failed: row 1 (旧一 - 甲)" + why,
                                      "WARNING: Download failed: row 2 (旧二 - 乙)" + why}));
        QCOMPARE(music(), QStringList{});
        QCOMPARE(progressLines(log), QStringList{});
    }

    // A worker whose rows a fresh search has replaced still saves its songs, but its statuses and progress
    // reach neither the new rows nor the bar. A next page keeps the earlier rows on their songs, so there the
    // worker's statuses go on landing on them.
    void workerOfReplacedRows_data()
    {
        QTest::addColumn<bool>("nextPage");
        QTest::newRow("fresh search") << false;
        QTest::newRow("next page") << true;
    }
    void workerOfReplacedRows()
    {
        QFETCH(bool, nextPage);
        auto open = std::make_shared<std::atomic<bool>>(false);
        const std::string slow(std::size_t{8} * 1024, 's');
        const std::string missing = standin::serveNotFound(*server, "/songs/bad.mp3").toStdString();
        MainWinodw w;
        search(w, Json::array({standin::lookupHit("慢", "甲", "词", gatedSong("slow", slow, open)),
                               standin::lookupHit("坏", "乙", nullptr, missing),
                               standin::lookupHit("快", "丙", nullptr, song("fast", "fast"))}));
        check(w, "111");
        mw::StatusLog before(w);
        w.pbtn_download->click();
        QTRY_COMPARE_WITH_TIMEOUT(before.row(0), QStringList{"下载歌曲.."}, 60000);

        if (nextPage) {
            lookup->queueAnswer(200, standin::lookupSuccessBody(Json::array(
                                         {standin::lookupHit("新页", "丁", nullptr, song("page", "page"))})));
            QVERIFY(mw::lookUp(w, w.pbtn_get_info_2));
            QCOMPARE(mw::column(w, 1), (QStringList{"慢", "坏", "快", "新页"}));
        } else {
            search(w, Json::array({standin::lookupHit("新一", "丁", "词", song("new1", "new1")),
                                   standin::lookupHit("新二", "戊", "词", song("new2", "new2"))}));
        }
        mw::StatusLog after(w);
        support::LogCapture log;
        *open = true;
        QVERIFY(waitUntilIdle(w));

        QCOMPARE(music(), (QStringList{"快 - 丙.mp3", "慢 - 甲.lrc", "慢 - 甲.mp3"}));
        QCOMPARE(here->folder().read("music/慢 - 甲.mp3"), QByteArray::fromStdString(slow));
        // The failure is logged either way: the song was not saved.
        QCOMPARE(warnings(log).size(), 1);
        QVERIFY2(warnings(log).first().startsWith(
                     "WARNING: Download failed: 坏 - 乙: 服务器拒绝下载（状态码 404）"),
                 qPrintable(warnings(log).first()));
        if (nextPage) {
            QCOMPARE(after.entries(), (QStringList{"0:下载歌词..", "0:下载完成", "1:下载歌曲..", "1:下载失败",
                                                   "2:下载歌曲..", "2:下载歌词..", "2:下载完成"}));
            QCOMPARE(reasons(w), (QStringList{"", "服务器拒绝下载（状态码 404）", "", ""}));
            QCOMPARE(progressLines(log), (QStringList{"INFO: 33", "INFO: 100"}));
            QCOMPARE(w.pbar_download->value(), 100);
            QVERIFY(w.action_retry_failed->isEnabled());
        } else {
            QCOMPARE(after.entries(), QStringList{});
            QCOMPARE(mw::column(w, 5), (QStringList{"", ""}));
            QCOMPARE(progressLines(log), QStringList{});
            QCOMPARE(w.pbar_download->value(), 0); // what it showed when the rows were replaced
            QVERIFY(!w.action_retry_failed->isEnabled());
        }
    }

    // A failed row still reads "下载失败"; its tooltip and a WARNING say why. "重试失败的歌曲" hands the
    // failed rows, whatever their marks, to a new worker through the download path, and leaves the marks
    // alone.
    void failedRowsSayWhyAndAreRetried()
    {
        auto attempts = std::make_shared<std::atomic<int>>(0);
        const QByteArray flakyBytes = standin::silentMp3(10);
        server->get("/songs/flaky.mp3",
                    [attempts, flakyBytes](const httplib::Request &, httplib::Response &res) {
                        if ((*attempts)++ == 0)
                            standin::reply(res, 503, "busy");
                        else
                            standin::reply(res, 200, flakyBytes.toStdString(), "audio/mpeg");
                    });
        const QString flaky = server->url("/songs/flaky.mp3");
        MainWinodw w;
        search(w, Json::array({standin::lookupHit("好", "甲", "词", song("good", "good")),
                               standin::lookupHit("无", "乙", "词", nullptr),
                               standin::lookupHit("忙", "丙", "词", flaky.toStdString()),
                               standin::lookupHit("词", "丁", "[00:01]x", song("lrc", "lrc"))}));
        QVERIFY(QDir(here->path()).mkpath("music/词 - 丁.lrc")); // its lyrics file cannot be written
        check(w, "1111");
        mw::StatusLog status(w);
        support::LogCapture log;
        w.pbtn_download->click();
        QVERIFY(waitUntilIdle(w));
        QCOMPARE(mw::column(w, 5), (QStringList{"下载完成", "下载失败", "下载失败", "下载失败"}));
        QCOMPARE(status.row(3), kLyricsFailed);
        QCOMPARE(reasons(w), (QStringList{"", "没有下载地址", "服务器拒绝下载（状态码 503）",
                                          "歌曲已保存，歌词文件无法写入"}));
        const QStringList lines = warnings(log);
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines[1],
                 "WARNING: Download failed: 忙 - 丙: 服务器拒绝下载（状态码 503） (status 503 from " + flaky +
                     ")");
        QVERIFY2(lines[2].startsWith("WARNING: Download failed: 词 - 丁: 歌曲已保存，歌词文件无法写入 (") &&
                     lines[2].contains("词 - 丁.lrc"),
                 qPrintable(lines[2]));
        QCOMPARE(progressLines(log), QStringList{"INFO: 25"});
        QVERIFY(w.action_retry_failed->isEnabled());

        check(w, "1000");
        log.clear();
        w.action_retry_failed->trigger();
        QVERIFY(waitUntilIdle(w));
        QCOMPARE(mw::windowLines(log).first(), QStringLiteral("INFO: Retry 3 failed music."));
        QCOMPARE(status.row(0), kDone); // not failed, not retried
        QCOMPARE(status.row(1), kFailed + kFailed);
        QCOMPARE(status.row(2), kFailed + kDone);
        QCOMPARE(status.row(3), kLyricsFailed + kLyricsFailed);
        QCOMPARE(reasons(w), (QStringList{"", "没有下载地址", "", "歌曲已保存，歌词文件无法写入"}));
        QCOMPARE(progressLines(log), QStringList{"INFO: 66"});
        QCOMPARE(here->folder().read("music/忙 - 丙.mp3"), flakyBytes);
        QCOMPARE(mw::checkMarks(w), QStringLiteral("1000"));
        QVERIFY(w.action_retry_failed->isEnabled()); // two rows failed again

        // A new result has no failed row: the entry is disabled, and the slot alone does nothing.
        search(w, Json::array({standin::lookupHit("好", "甲", "词", song("good", "good"))}));
        QVERIFY(!w.action_retry_failed->isEnabled());
        log.clear();
        w.action_retry_failed_triggered();
        QCOMPARE(mw::windowLines(log), QStringList{"INFO: No failed music, skip retry."});
        QVERIFY(w.live_download_threads().isEmpty());
    }

    // A failed row that a worker still holds is not handed out again: while a retry waits for its turn, a
    // second retry has nothing to take, and the entry is disabled until the row has failed once more.
    void retryWhileARetryWaits()
    {
        auto open = std::make_shared<std::atomic<bool>>(false);
        const std::string slow(std::size_t{8} * 1024, 's');
        MainWinodw w;
        search(w, Json::array({standin::lookupHit("慢", "甲", nullptr, gatedSong("slow", slow, open)),
                               standin::lookupHit(
                                   "缺", "乙", nullptr,
                                   standin::serveNotFound(*server, "/songs/gone.mp3").toStdString())}));
        mw::StatusLog status(w);
        check(w, "01");
        w.pbtn_download->click();
        QVERIFY(waitUntilIdle(w));
        QVERIFY(w.action_retry_failed->isEnabled());

        check(w, "10");
        w.pbtn_download->click(); // holds the lock until the gate opens
        QTRY_COMPARE_WITH_TIMEOUT(status.row(0), QStringList{"下载歌曲.."}, 60000);
        w.action_retry_failed->trigger(); // waits for the lock with row 1
        QCOMPARE(w.live_download_threads().size(), 2);
        QVERIFY(!w.action_retry_failed->isEnabled());
        support::LogCapture log;
        w.action_retry_failed_triggered();
        QCOMPARE(mw::windowLines(log), QStringList{"INFO: No failed music, skip retry."});
        QCOMPARE(w.live_download_threads().size(), 2);

        *open = true;
        QVERIFY(waitUntilIdle(w));
        QCOMPARE(status.row(0), kDone);
        QCOMPARE(status.row(1), kFailed + kFailed);
        QVERIFY(w.action_retry_failed->isEnabled());
    }

    // Closing the window ends a running download at once and a waiting one before it starts: the songs
    // already saved stay, and nothing half-written is left behind.
    // The batch settings of the settings page reach the next download: three songs at once, the one whose
    // file is already there skipped ("已存在"), names from the chosen pattern in folders of their own.
    void batchSettingsReachTheWorker()
    {
        const QByteArray a = standin::silentMp3(40, "甲"), c = standin::silentMp3(65, "丙");
        MainWinodw w;
        w.spin_concurrent_downloads->setValue(3);
        w.chk_skip_existing->click();
        w.cbox_file_name_pattern->setEditText(QStringLiteral("{artist}/{index}. {title}"));
        Q_EMIT w.cbox_file_name_pattern->lineEdit()->editingFinished();
        search(w, Json::array({standin::lookupHit("甲", "林小雨", "[00:01]甲", song("a", a)),
                               standin::lookupHit("乙", "林小雨", nullptr, song("b", "never fetched")),
                               standin::lookupHit("丙", "陈默", nullptr, song("c", c))}));
        QVERIFY(here->folder().write(QStringLiteral("music/林小雨/2. 乙.mp3"), "saved before"));
        check(w, "111");
        mw::StatusLog status(w);
        w.pbtn_download->click();
        QVERIFY(waitUntilIdle(w));
        QCOMPARE(status.row(0), kDone);
        QCOMPARE(status.row(1), QStringList{"已存在"});
        QCOMPARE(status.row(2), kDone);
        QCOMPARE(w.pbar_download->value(), 100);
        QCOMPARE(here->folder().read(QStringLiteral("music/林小雨/1. 甲.mp3")), a);
        QCOMPARE(here->folder().read(QStringLiteral("music/林小雨/1. 甲.lrc")), QByteArray("[00:01]甲"));
        QCOMPARE(here->folder().read(QStringLiteral("music/林小雨/2. 乙.mp3")), QByteArray("saved before"));
        QCOMPARE(here->folder().read(QStringLiteral("music/陈默/3. 丙.mp3")), c);
        QCOMPARE(music(), (QStringList{"林小雨", "陈默"}));
    }

    // {index} is the row's place in the table, padded to the table's width, in a first run of some rows and
    // in a retry of one: the retried song gets the name the first run meant for it, and with skip_existing a
    // song saved before under it is found.
    void indexIsThePlaceInTheTable()
    {
        auto attempts = std::make_shared<std::atomic<int>>(0);
        const QByteArray flakyBytes = standin::silentMp3(12);
        server->get("/songs/index-flaky.mp3",
                    [attempts, flakyBytes](const httplib::Request &, httplib::Response &res) {
                        if ((*attempts)++ == 0)
                            standin::reply(res, 503, "busy");
                        else
                            standin::reply(res, 200, flakyBytes.toStdString(), "audio/mpeg");
                    });
        const QByteArray other = standin::silentMp3(13);
        Json hits = Json::array();
        for (int i = 0; i < 12; ++i)
            hits.push_back(
                standin::lookupHit(QStringLiteral("歌%1").arg(i), "人", nullptr,
                                   i == 2    ? Json(server->url("/songs/index-flaky.mp3").toStdString())
                                   : i == 10 ? song("index-other", other)
                                             : song("index-" + std::to_string(i), "never fetched")));
        MainWinodw w;
        w.cbox_file_name_pattern->setEditText(QStringLiteral("{index}. {title}"));
        Q_EMIT w.cbox_file_name_pattern->lineEdit()->editingFinished();
        search(w, hits);
        QVERIFY(here->folder().write(QStringLiteral("music/06. 歌5.mp3"), "saved before"));
        w.chk_skip_existing->click();
        check(w, "001001000010");
        mw::StatusLog status(w);
        w.pbtn_download->click();
        QVERIFY(waitUntilIdle(w));
        QCOMPARE(status.row(2), kFailed);
        QCOMPARE(status.row(5), QStringList{"已存在"});
        QCOMPARE(status.row(10), kDone);
        QCOMPARE(here->folder().read(QStringLiteral("music/11. 歌10.mp3")), other);
        w.action_retry_failed->trigger();
        QVERIFY(waitUntilIdle(w));
        QCOMPARE(status.row(2), kFailed + kDone);
        QCOMPARE(here->folder().read(QStringLiteral("music/03. 歌2.mp3")), flakyBytes);
        QCOMPARE(here->folder().read(QStringLiteral("music/06. 歌5.mp3")), QByteArray("saved before"));
        QCOMPARE(here->folder().entries("music"),
                 (QStringList{QStringLiteral("03. 歌2.mp3"), QStringLiteral("06. 歌5.mp3"),
                              QStringLiteral("11. 歌10.mp3")}));
    }

    // "播放" and "打开所在文件夹" of the table's context menu: enabled for a row whose song is saved; the
    // player gets the song's file as its one argument, the file browser its folder (Explorer's own form is
    // tested with the platform layer, under Wine too).
    void savedRowPlaysAndShowsItsFolder()
    {
        const QString marker = here->folder().filePath("played");
        const QString player = here->folder().filePath("player/MusicPlayer2.exe");
        QVERIFY(writeRecordingProgram(player, marker, kCountAndFirst));
        QVERIFY(
            here->folder().write("config.ini", ("music_download_path=" + here->defaultFolder() +
                                                "\r\nmuiscplayer2_path=" + QDir::toNativeSeparators(player))
                                                   .toUtf8()));
        MainWinodw w;
        search(w, Json::array({standin::lookupHit("甲", "林小雨", nullptr, song("a", "song a")),
                               standin::lookupHit(
                                   "乙", "陈默", nullptr,
                                   standin::serveNotFound(*server, "/songs/none.mp3").toStdString())}));
        check(w, "11");
        QVERIFY(!w.action_play_song->isEnabled());
        w.pbtn_download->click();
        QVERIFY(waitUntilIdle(w));
        w.tableWidget->setCurrentCell(1, 1);
        QVERIFY(!w.action_play_song->isEnabled());
        QVERIFY(!w.action_open_song_folder->isEnabled());
        w.tableWidget->setCurrentCell(0, 1);
        QVERIFY(w.action_play_song->isEnabled());
        QVERIFY(w.action_open_song_folder->isEnabled());

        const QString file = here->defaultFolder() + QStringLiteral("甲 - 林小雨.mp3");
        w.action_play_song->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker), 20000);
        QCOMPARE(QString::fromUtf8(here->folder().read("played")), "1|" + file);

        const QString bin = here->folder().filePath("bin");
        const QString browsed = here->folder().filePath("browsed");
        QVERIFY(writeRecordingProgram(bin + "/xdg-open", browsed, kCountAndFirst));
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", bin.toUtf8() + ':' + path);
        w.action_open_song_folder->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(browsed), 20000);
        qputenv("PATH", path);
        QCOMPARE(QString::fromUtf8(here->folder().read("browsed")),
                 "1|" + QDir::toNativeSeparators(QFileInfo(file).absolutePath()));

        // A song deleted since: the entries are off again.
        QVERIFY(QFile::remove(file));
        w.tableWidget->setCurrentCell(1, 1);
        w.tableWidget->setCurrentCell(0, 1);
        QVERIFY(!w.action_play_song->isEnabled());
        QVERIFY(!w.action_open_song_folder->isEnabled());
    }

    void closingTheWindowDuringDownloads()
    {
        const QByteArray stalled(256 * 1024, 'z');
        standin::serveStalledBody(*server, "/songs/stalled.mp3", stalled, 4096, 600);
        auto w = std::make_unique<MainWinodw>();
        search(*w, Json::array(
                       {standin::lookupHit("好", "甲", "词", song("good", "good")),
                        standin::lookupHit("卡", "乙", "词", server->url("/songs/stalled.mp3").toStdString()),
                        standin::lookupHit("等", "丙", "词", song("later", "later"))}));
        mw::StatusLog status(*w);
        check(*w, "110");
        w->pbtn_download->click();
        QTRY_COMPARE_WITH_TIMEOUT(status.row(1), QStringList{"下载歌曲.."}, 60000);
        QVERIFY(server->waitForRequests(3)); // the lookup, the good song and the stalled one
        check(*w, "001");
        w->pbtn_download->click();
        QCOMPARE(w->live_download_threads().size(), 2);

        w->close();
        w.reset();
        QCOMPARE(music(), (QStringList{"好 - 甲.lrc", "好 - 甲.mp3"}));
        QCOMPARE(status.row(0), kDone);
    }
};

QTEST_MAIN(TestDownloadControls)
#include "test_mainwindow_download.moc"
