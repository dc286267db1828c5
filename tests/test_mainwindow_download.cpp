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
    void search(MainWinodw &w, const Json &hits)
    {
        lookup->queueAnswer(200, standin::lookupSuccessBody(hits));
        w.pbtn_get_info->click();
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
    // and UTF-8 lyrics; after the user turns tags on and picks GBK, the song carries an ID3v2.3 tag with the
    // cover from the record's "pic" address, and the lyrics are GBK.
    void songFileSettingsReachTheWorker()
    {
        const QByteArray a = standin::silentMp3(40, "甲");
        QImage image(16, 16, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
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
        QVERIFY(tagged.startsWith("ID3\x03"));
        QVERIFY(tagged.contains(png));
        QVERIFY(tagged.endsWith(a.mid(a.indexOf("\xFF\xFB")))); // the audio frames as they came
        QCOMPARE(here->folder().read(lrc), QByteArray("[00:01]\xD4\xC2\xB9\xE2"));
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
        server->get("/songs/slow.mp3", [slow, open](const httplib::Request &, httplib::Response &response) {
            response.set_content_provider(
                slow.size(), "audio/mpeg",
                [slow, open](size_t offset, size_t length, httplib::DataSink &sink) {
                    const QDeadlineTimer deadline(60000);
                    while (!*open && !deadline.hasExpired())
                        QThread::msleep(10);
                    return sink.write(slow.data() + offset, std::min<size_t>(length, 1024));
                });
        });
        MainWinodw w;
        search(w, Json::array(
                      {standin::lookupHit("慢", "甲", nullptr, server->url("/songs/slow.mp3").toStdString()),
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
        w.pbtn_get_info->click();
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
        QCOMPARE(music(), QStringList{});
        QCOMPARE(progressLines(log), QStringList{});
    }

    // Closing the window ends a running download at once and a waiting one before it starts: the songs
    // already saved stay, and nothing half-written is left behind.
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
