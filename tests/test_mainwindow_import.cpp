// The playlist import through the real window offscreen: the menu entry opens the dialog, the dialog runs the
// import against the loopback sites and lookup service, and the table is filled as after a search, every row
// checked. A 1,000-song playlist of each site, the download of imported rows, a search afterwards, Cancel
// and Escape midway, an unreadable playlist, failed lookups, and input the dialog refuses.
#include "playlist_import_dialog.h"
#include "test_mainwindow_fixture.h"
#include "test_playlist_import_fixture.h"

#include <QApplication>
#include <QScrollBar>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

// The import dialog on the screen, or null.
PlaylistImportDialog *shownDialog()
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *dialog = qobject_cast<PlaylistImportDialog *>(widget); dialog && dialog->isVisible())
            return dialog;
    return nullptr;
}

// Steps run from a timer, so also inside the modal dialog's own event loop: each waits for its condition,
// then acts. The test reads what the steps saw once the dialog has closed.
class Script : public QObject
{
public:
    Script()
    {
        timer_.setInterval(5);
        connect(&timer_, &QTimer::timeout, this, &Script::poll);
        timer_.start();
    }
    Script &then(const std::function<bool()> &when, const std::function<void()> &act)
    {
        steps_.append({when, act});
        return *this;
    }
    // Opens the dialog (once shown), chooses the site, types the text and presses OK.
    Script &start(int site, const QString &text)
    {
        return then([] { return shownDialog() != nullptr; },
                    [site, text] {
                        PlaylistImportDialog *d = shownDialog();
                        d->cbox_site->setCurrentIndex(site);
                        d->ledit_playlist->setText(text);
                        d->pbtn_ok->click();
                    });
    }
    bool finished() const { return steps_.isEmpty(); }

private:
    void poll()
    {
        if (!steps_.isEmpty() && steps_.first().first()) {
            const auto act = steps_.takeFirst().second;
            act();
        }
    }

    QList<QPair<std::function<bool()>, std::function<void()>>> steps_;
    QTimer timer_;
};

QString progressLine()
{
    PlaylistImportDialog *d = shownDialog();
    return d ? d->lbl_progress->text() : QString();
}

} // namespace

class TestImportWindow : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<mw::FreshFolder> here;
    std::unique_ptr<pi::Standins> standins;

    // Opens the dialog through the menu's shortcut, as a user would, and returns once it has closed.
    static void openImport(MainWinodw &w)
    {
        w.show();
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QTest::keyClick(&w, Qt::Key_I, Qt::ControlModifier);
    }
    // A search by name, through the search page, for rows that an import may replace.
    static void search(MainWinodw &w, const QString &text)
    {
        w.ledit_input->setText(text);
        QVERIFY(mw::lookUp(w, w.pbtn_get_info));
    }

private Q_SLOTS:
    void initTestCase() { standin::trustTestCa(); }
    void init()
    {
        here = std::make_unique<mw::FreshFolder>();
        standins = std::make_unique<pi::Standins>();
    }
    void cleanup()
    {
        standins.reset();
        here.reset();
    }

    // The table holds the playlist's songs in playlist order, every row checked; the next-page button is off
    // and the select-all button offers to clear; a download of the rows then checked saves exactly those.
    void thousandSongs_data()
    {
        QTest::addColumn<int>("site");
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("kugou");
        QTest::newRow("kugou page address")
            << 0 << "https://www.kugou.com/yy/special/single/3000.html" << true;
        QTest::newRow("migu id") << 1 << "3000" << false;
        QTest::newRow("migu address, kugou chosen")
            << 0 << "https://music.migu.cn/v3/music/playlist/3000?page=2" << false;
    }
    void thousandSongs()
    {
        QFETCH(int, site);
        QFETCH(QString, input);
        QFETCH(bool, kugou);
        const QStringList ids = pi::ids(QStringLiteral("t"), 1000);
        standins->know(ids);
        kugou ? standins->publishKugou("3000", ids) : standins->publishMigu("3000", ids);
        const QByteArray first = standin::silentMp3(40, "一"), last = standin::silentMp3(50, "千");
        standin::serveBytes(*standins->lookupServer, "/songs/t1.mp3", first);
        standin::serveBytes(*standins->lookupServer, "/songs/t1000.mp3", last);

        MainWinodw w;
        support::MessageBoxWatcher boxes;
        QString siteShown;
        Script script;
        script.start(site, input)
            .then([] { return progressLine().startsWith(QStringLiteral("正在查询歌曲")); },
                  [&] { siteShown = shownDialog()->cbox_site->currentText(); });
        openImport(w);
        QVERIFY(script.finished());
        QVERIFY(!shownDialog());
        QCOMPARE(siteShown, kugou ? QStringLiteral("酷狗歌单") : QStringLiteral("咪咕歌单"));
        // Several in flight at once answer in any order: each id once.
        QStringList queries = standins->queries(),
                    expected = pi::expectedQueries(kugou ? "kugou" : "migu", ids);
        queries.sort();
        expected.sort();
        QCOMPARE(queries, expected);

        QCOMPARE(w.tableWidget->rowCount(), 1000);
        QCOMPARE(mw::checkMarks(w), QString(1000, '1'));
        const QStringList titles = mw::column(w, 1);
        for (int i = 0; i < 1000; ++i)
            QCOMPARE(titles[i], pi::title(ids[i])); // the playlist's order
        for (int i : {0, 1, 500, 999}) {
            QCOMPARE(mw::column(w, 2)[i], pi::author(ids[i]));
            QCOMPARE(mw::column(w, 3)[i],
                     standins->lookupServer->url("/songs/" + ids[i].toStdString() + ".mp3"));
        }
        QCOMPARE(mw::column(w, 5), QStringList(QVector<QString>(1000).toList()));
        QCOMPARE(w.music_download->music_title, titles);
        QCOMPARE(w.music_download->music_pic_url.size(), 1000);
        QCOMPARE(w.music_download->music_page, 1);
        QVERIFY(!w.pbtn_get_info_2->isEnabled());
        QCOMPARE(w.pbth_autocheck->text(), QStringLiteral("歌曲一键反选"));
        QCOMPARE(boxes.count(), 0);

        // Clear every row, check the first and the last, download.
        w.pbth_autocheck->click();
        QCOMPARE(mw::checkMarks(w), QString(1000, '0'));
        w.all_header_checkbox[0]->setChecked(true);
        w.all_header_checkbox[999]->setChecked(true);
        w.pbtn_download->click();
        QVERIFY(QTest::qWaitFor([&] { return w.live_download_threads().isEmpty(); }, 60000));
        QCOMPARE(mw::column(w, 5)[0], QStringLiteral("下载完成"));
        QCOMPARE(mw::column(w, 5)[999], QStringLiteral("下载完成"));
        QCOMPARE(here->folder().entries("music"),
                 (QStringList{"歌曲t1 - 歌手1.lrc", "歌曲t1 - 歌手1.mp3", "歌曲t1000 - 歌手0.lrc",
                              "歌曲t1000 - 歌手0.mp3"}));
        QCOMPARE(here->folder().read("music/歌曲t1 - 歌手1.mp3"), first);
        QCOMPARE(here->folder().read("music/歌曲t1000 - 歌手0.mp3"), last);
        QCOMPARE(here->folder().read("music/歌曲t1 - 歌手1.lrc"),
                 QStringLiteral("[00:00.00]歌曲t1").toUtf8());
    }

    // After an import the search page works as before: a new search replaces the rows and enables the next
    // page, whose hits follow that search's, not the playlist's.
    void searchAfterImport()
    {
        QStringList ids = pi::ids(QStringLiteral("k"), 3);
        standins->know(pi::ids(QStringLiteral("k"), 25));
        standins->publishKugou("3", ids);
        MainWinodw w;
        Script script;
        script.start(0, "3");
        openImport(w);
        QVERIFY(script.finished());
        QCOMPARE(mw::column(w, 1), (QStringList{"歌曲k1", "歌曲k2", "歌曲k3"}));
        QVERIFY(!w.pbtn_get_info_2->isEnabled());

        search(w, QStringLiteral("歌曲k"));
        QVERIFY(w.pbtn_get_info_2->isEnabled());
        QCOMPARE(w.tableWidget->rowCount(), 10);
        QCOMPARE(mw::checkMarks(w), QStringLiteral("1000000000"));
        QVERIFY(mw::lookUp(w, w.pbtn_get_info_2));
        QCOMPARE(w.tableWidget->rowCount(), 20);
        QCOMPARE(mw::column(w, 1).mid(9, 2), (QStringList{"歌曲k10", "歌曲k11"}));
        QCOMPARE(standins->lookup->queries().last().page, QStringLiteral("2"));
    }

    // A download still running when the import fills the table: its reports belong to the rows it was
    // given, which are gone, so the imported rows' status column stays empty and its song is still saved.
    void downloadRunningDuringImport()
    {
        standins->know(pi::ids(QStringLiteral("q"), 2));
        standins->publishKugou("2", pi::ids(QStringLiteral("q"), 2));
        const QByteArray song = standin::silentMp3(200);
        standins->lookupServer->get(standin::literalPattern("/songs/q1.mp3"),
                                    [song](const httplib::Request &, httplib::Response &res) {
                                        standin::slowBody(res, song.toStdString(), 4096, 100);
                                    });
        MainWinodw w;
        search(w, QStringLiteral("歌曲q1"));
        QCOMPARE(w.tableWidget->rowCount(), 1);
        w.pbtn_download->click();
        QVERIFY(!w.live_download_threads().isEmpty());
        Script script;
        script.start(0, "2");
        openImport(w);
        QVERIFY(script.finished());
        QCOMPARE(mw::column(w, 1), (QStringList{"歌曲q1", "歌曲q2"}));
        QVERIFY2(!w.live_download_threads().isEmpty(), "the download ended before the import: no test");
        QVERIFY(QTest::qWaitFor([&] { return w.live_download_threads().isEmpty(); }, 60000));
        QCOMPARE(mw::column(w, 5), (QStringList{"", ""}));
        QCOMPARE(here->folder().read("music/歌曲q1 - 歌手1.mp3"), song);
    }

    // Cancel (the button or Escape) while the 300th lookup waits for its answer: the window keeps responding,
    // the lookup in flight stops, and nothing changes: the 299 songs found are dropped, the table keeps its
    // rows, their check marks and where it was scrolled to.
    void cancelMidway_data()
    {
        QTest::addColumn<bool>("escape");
        QTest::newRow("Cancel button") << false;
        QTest::newRow("Escape") << true;
    }
    void cancelMidway()
    {
        QFETCH(bool, escape);
        const QStringList ids = pi::ids(QStringLiteral("m"), 1000);
        standins->know(ids);
        standins->publishMigu("7", ids);
        MainWinodw w;
        w.show();
        search(w, QStringLiteral("歌曲m1"));
        QCOMPARE(w.tableWidget->rowCount(), 10);
        w.tableWidget->scrollToBottom();
        QVERIFY(QTest::qWaitFor([&] { return w.tableWidget->verticalScrollBar()->value() > 0; }));
        const int scrolled = w.tableWidget->verticalScrollBar()->value();
        w.all_header_checkbox[4]->setChecked(true);
        const QStringList titles = mw::column(w, 1);
        // From the import's 300th lookup on, every answer stalls: four are in flight when Cancel comes.
        standins->lookup->stallQueries(300, 60);
        support::MessageBoxWatcher boxes;
        QString whileStalled, afterCancel;
        Qt::CursorShape busyCursor = Qt::ArrowCursor;
        Script script;
        script.start(1, "7")
            .then([&] { return standins->queries().size() == 1 + 303; }, [] {})
            .then([] { return progressLine() == QStringLiteral("正在查询歌曲 299/1000"); },
                  [&] {
                      whileStalled = progressLine();
                      PlaylistImportDialog *d = shownDialog();
                      busyCursor = d->cursor().shape();
                      if (escape)
                          QTest::keyClick(d, Qt::Key_Escape);
                      else
                          d->pbtn_cancel->click();
                      afterCancel = progressLine();
                  });
        openImport(w);
        QVERIFY(script.finished());
        QCOMPARE(whileStalled, QStringLiteral("正在查询歌曲 299/1000"));
        QCOMPARE(afterCancel, QStringLiteral("正在取消…"));
        QCOMPARE(busyCursor, Qt::BusyCursor);
        QCOMPARE(standins->queries().size(), 1 + 303); // the search, then the import's lookups
        QCOMPARE(mw::column(w, 1), titles);
        QCOMPARE(mw::checkMarks(w), QStringLiteral("1000100000"));
        QCOMPARE(w.music_download->music_title, titles);
        QCOMPARE(w.tableWidget->verticalScrollBar()->value(), scrolled);
        QVERIFY(w.pbtn_get_info_2->isEnabled());
        QCOMPARE(boxes.count(), 0);
    }

    // A site that takes the connection and never answers the first page read: the dialog keeps answering
    // with the busy cursor, Escape cancels at once, and nothing changes.
    void cancelWhileThePlaylistIsRead()
    {
        standins->know(pi::ids(QStringLiteral("s"), 3));
        standins->kugou->setPage(
            QStringLiteral("51"), [](const httplib::Request &, httplib::Response &response) {
                standin::stalledBody(response, standin::kugouPage({QStringLiteral("s1")}), 0, 60);
            });
        MainWinodw w;
        search(w, QStringLiteral("歌曲s"));
        w.all_header_checkbox[2]->setChecked(true);
        support::MessageBoxWatcher boxes;
        QString whileRead, afterEscape;
        Qt::CursorShape busyCursor = Qt::ArrowCursor;
        Script script;
        script.start(0, "51").then([&] { return standins->sites->requestCount() == 1; },
                                   [&] {
                                       PlaylistImportDialog *d = shownDialog();
                                       whileRead = progressLine();
                                       busyCursor = d->cursor().shape();
                                       QTest::keyClick(d, Qt::Key_Escape);
                                       afterEscape = progressLine();
                                   });
        openImport(w);
        QVERIFY(script.finished());
        QCOMPARE(whileRead, QStringLiteral("正在读取酷狗歌单…"));
        QCOMPARE(busyCursor, Qt::BusyCursor);
        QCOMPARE(afterEscape, QStringLiteral("正在取消…"));
        QCOMPARE(standins->lookup->queries().size(), 1); // the search only
        QCOMPARE(mw::column(w, 1), (QStringList{"歌曲s1", "歌曲s2", "歌曲s3"}));
        QCOMPARE(mw::checkMarks(w), QStringLiteral("101"));
        QCOMPARE(boxes.count(), 0);
    }

    // The settings page's "同时查询" is how many lookups the import keeps in flight at once; it is saved in
    // config.ini and read back by the next window.
    void lookupsAtOnceFromTheSettingsPage()
    {
        const QStringList ids = pi::ids(QStringLiteral("q"), 40);
        standins->know(ids);
        standins->publishKugou("40", ids);
        {
            MainWinodw w;
            QCOMPARE(w.spin_concurrent_lookups->value(), 4);
            w.spin_concurrent_lookups->setValue(6);
        }
        QVERIFY(here->folder().read("config.ini").contains("concurrent_lookups=6\r\n"));
        MainWinodw w;
        QCOMPARE(w.spin_concurrent_lookups->value(), 6);
        standins->lookup->holdNext(6); // the first six answer only once all six are asked
        support::MessageBoxWatcher boxes;
        Script script;
        script.start(0, "40");
        openImport(w);
        QVERIFY(script.finished());
        QCOMPARE(mw::column(w, 1).size(), 40);
        QCOMPARE(mw::column(w, 1).last(), pi::title("q40"));
        QCOMPARE(standins->lookup->peakInFlight(), 6);
        QVERIFY(standins->lookupServer->connectionCount() <= 6);
        QCOMPARE(boxes.count(), 0);
    }

    // A playlist that cannot be read: the warning names the page and why, and the earlier rows stay. The
    // site's address holds a password, which neither the warning nor the log shows.
    void unreadablePlaylist()
    {
        support::LogCapture log;
        standins->know(pi::ids(QStringLiteral("r"), 5));
        MainWinodw w;
        search(w, QStringLiteral("歌曲r"));
        QCOMPARE(w.tableWidget->rowCount(), 5);
        w.all_header_checkbox[3]->setChecked(true);
        qputenv("SONVIRE_KUGOU_URL", standin::refusedUrl().replace("://", "://user:s3cret@").toUtf8());
        support::MessageBoxWatcher boxes;
        Script script;
        script.start(0, "41");
        openImport(w);
        QVERIFY(script.finished());
        QVERIFY(boxes.waitForBoxes(1));
        QCOMPARE(boxes.boxes().first().title, QStringLiteral("warning"));
        QVERIFY2(boxes.boxes().first().text.startsWith(QStringLiteral("无法读取酷狗歌单 41：")),
                 qPrintable(boxes.boxes().first().text));
        QVERIFY(boxes.boxes().first().text.contains("/yy/special/single/41.html"));
        QVERIFY(boxes.boxes().first().text.contains("https://user:***@127.0.0.1:"));
        QVERIFY(!boxes.boxes().first().text.contains("s3cret"));
        QVERIFY(log.containsMessage(QStringLiteral("Playlist import kugou 41: cannot read ") +
                                    boxes.boxes().first().text.section(QStringLiteral("："), 1)));
        QVERIFY(!log.lines().join('\n').contains("s3cret"));
        QCOMPARE(w.tableWidget->rowCount(), 5);
        QCOMPARE(mw::checkMarks(w), QStringLiteral("10010"));
        QCOMPARE(w.music_download->music_title.size(), 5);
        QVERIFY(w.pbtn_get_info_2->isEnabled());
    }

    // Some ids are unknown to the lookup service: the others fill the table in playlist order, and the
    // warning says how many failed and why.
    void someLookupsFail()
    {
        const QStringList ids = pi::ids(QStringLiteral("p"), 10);
        QStringList known = ids;
        known.removeOne("p2");
        known.removeOne("p5");
        known.removeOne("p9");
        standins->know(known);
        standins->publishKugou("10", ids);
        MainWinodw w;
        support::MessageBoxWatcher boxes;
        Script script;
        script.start(0, "10");
        openImport(w);
        QVERIFY(script.finished());
        QCOMPARE(mw::column(w, 1),
                 (QStringList{"歌曲p1", "歌曲p3", "歌曲p4", "歌曲p6", "歌曲p7", "歌曲p8", "歌曲p10"}));
        QCOMPARE(mw::checkMarks(w), QString(7, '1'));
        QVERIFY(boxes.waitForBoxes(1));
        const QStringList lines = boxes.boxes().first().text.split('\n');
        QCOMPARE(lines.value(0), QStringLiteral("酷狗歌单 10 共 10 首，已导入 7 首，3 首查询失败："));
        QCOMPARE(lines.value(1), QStringLiteral("没有找到 ID 为“p2”的歌曲（1 首，ID：p2）"));
        QCOMPARE(lines.size(), 4);
    }

    // The dialog as the user first sees it, and input it refuses without reading anything: the reason is on
    // the progress line and the dialog stays open; Cancel then closes it and leaves the window as it was.
    void dialogAndRefusedInput()
    {
        standins->know(pi::ids(QStringLiteral("z"), 2));
        MainWinodw w;
        search(w, QStringLiteral("歌曲z"));
        const int queriesBefore = standins->lookup->queries().size();
        struct Seen
        {
            QString title;
            QStringList sites;
            QSize min, max;
            bool modal = false, parentIsWindow = false;
            QString empty, refused, badId;
            bool stillOpen = false;
        } seen;
        Script script;
        script.then([] { return shownDialog() != nullptr; },
                    [&] {
                        PlaylistImportDialog *d = shownDialog();
                        seen.title = d->windowTitle();
                        for (int i = 0; i < d->cbox_site->count(); ++i)
                            seen.sites << d->cbox_site->itemText(i);
                        seen.min = d->minimumSize();
                        seen.max = d->maximumSize();
                        seen.modal = d->isModal();
                        seen.parentIsWindow = d->parentWidget() == &w;
                        d->pbtn_ok->click();
                        seen.empty = d->lbl_progress->text();
                        d->ledit_playlist->setText(QStringLiteral("https://www.kugou.com/song/#hash=1"));
                        QTest::keyClick(d->ledit_playlist, Qt::Key_Return); // OK is the default button
                        seen.refused = d->lbl_progress->text();
                        d->ledit_playlist->setText(QStringLiteral("１２３ 45"));
                        QTest::keyClick(d->ledit_playlist, Qt::Key_Return);
                        seen.badId = d->lbl_progress->text();
                        seen.stillOpen = d->isVisible() && d->ledit_playlist->isEnabled();
                        d->pbtn_cancel->click();
                    });
        openImport(w);
        QVERIFY(script.finished());
        QCOMPARE(seen.title, QStringLiteral("导入歌单"));
        QCOMPARE(seen.sites, (QStringList{"酷狗歌单", "咪咕歌单"}));
        QCOMPARE(seen.min, seen.max);
        QVERIFY(seen.modal);
        QVERIFY(seen.parentIsWindow);
        QCOMPARE(seen.empty, QStringLiteral("请输入歌单ID或歌单页面地址"));
        QVERIFY2(
            seen.refused.startsWith(QStringLiteral("无法识别的歌单地址：https://www.kugou.com/song/#hash=1")),
            qPrintable(seen.refused));
        QCOMPARE(
            seen.badId,
            QStringLiteral("无法识别的歌单ID：１２３ 45\n歌单ID由半角数字、字母、_ 或 - 组成，如 547134"));
        QVERIFY(seen.stillOpen);
        QVERIFY(!shownDialog());
        QCOMPARE(standins->sites->requestCount(), 0);
        QCOMPARE(standins->lookup->queries().size(), queriesBefore);
        QCOMPARE(mw::column(w, 1), (QStringList{"歌曲z1", "歌曲z2"}));
        QVERIFY(w.pbtn_get_info_2->isEnabled());
    }
};

QTEST_MAIN(TestImportWindow)
#include "test_mainwindow_import.moc"
