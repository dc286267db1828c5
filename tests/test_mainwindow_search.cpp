// The search page driven offscreen against the loopback lookup stand-in: what each platform and mode send,
// how pages append, the select-all button, the warning box of a failed lookup and the rows it leaves.
#include "standin/chaos.h"
#include "standin/standin.h"
#include "test_mainwindow_fixture.h"

#include <QMenu>
#include <QScrollBar>
#include <QtTest>

#include <atomic>

#include <memory>

using standin::Json;

namespace {

// Opens the table fill to the test that drives it with more records than any lookup would return.
class FillableWindow : public MainWinodw
{
public:
    using MainWinodw::add_qtablewidget;
};

std::string hits(int count, const QString &prefix)
{
    Json list = Json::array();
    for (int i = 0; i < count; ++i)
        list.push_back(standin::lookupHit(QStringLiteral("%1%2").arg(prefix).arg(i),
                                          QStringLiteral("歌手%1").arg(i), "[00:00.00]词",
                                          "https://127.0.0.1:9/" + std::to_string(i) + ".mp3"));
    return standin::lookupSuccessBody(list);
}

// Two good hits, then one without "pic": the client keeps the two and reports "anything wrong".
std::string partialHits()
{
    Json list = Json::array();
    list.push_back(standin::lookupHit("新歌0", "新人", nullptr, "https://127.0.0.1:9/n0.mp3"));
    list.push_back(standin::lookupHit("新歌1", "新人", nullptr, "https://127.0.0.1:9/n1.mp3"));
    list.push_back({{"title", "坏"}, {"author", "坏"}, {"lrc", nullptr}, {"url", nullptr}});
    return Json({{"code", 200}, {"data", list}}).dump();
}

// Counts the paint events of a widget.
class PaintCounter : public QObject
{
public:
    explicit PaintCounter(QWidget *widget) { widget->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++count;
        return false;
    }
};

QString catalogueTitle(int index)
{
    QString title = standin::demoCatalogue().songs.at(index).title;
    return title.remove('"');
}

} // namespace

class TestSearchPage : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<mw::FreshFolder> here;
    std::unique_ptr<standin::Server> server;
    std::unique_ptr<standin::LookupService> lookup;

    void choosePlatform(MainWinodw &w, const QString &name)
    {
        if (w.cbox_platform->findText(name) < 0)
            w.cbox_platform->addItem(name); // a row of the platform table that the box does not offer
        w.cbox_platform->setCurrentText(name);
    }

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

    void queryReachesTheService_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("nextPageShown");
        const QString byName = QStringLiteral("音乐名称|歌手");
        const QString nameLabel = QStringLiteral("歌曲名称|歌手:");
        const struct
        {
            const char *name, *code;
        } platforms[] = {{"QQ", "qq"},
                         {"网易云", "netease"},
                         {"酷狗", "kugou"},
                         {"酷我", "kuwo"},
                         {"千千", "baidu"},
                         {"一听", "1ting"},
                         {"咪咕", "migu"},
                         {"荔枝", "lizhi"},
                         {"蜻蜓", "qingting"},
                         {"喜马拉雅", "ximalaya"},
                         {"5sing原创", "5singyc"},
                         {"5sing翻唱", "5singfc"},
                         {"全民K歌", "kg"}};
        for (const auto &p : platforms)
            QTest::addRow("%s by name", p.name) << QString(p.name) << byName << QStringLiteral("月光 林小雨")
                                                << "name" << QString(p.code) << nameLabel << true;
        QTest::newRow("咪咕 by id") << "咪咕"
                                    << "音乐ID"
                                    << "100007"
                                    << "id"
                                    << "migu"
                                    << "歌曲ID:" << false;
        QTest::newRow("QQ by id") << "QQ"
                                  << "音乐ID"
                                  << "100007"
                                  << "id"
                                  << "qq"
                                  << "歌曲ID:" << false;
        QTest::newRow("咪咕 by address") << "咪咕"
                                         << "音乐地址"
                                         << "https://music.example.com/song/100003"
                                         << "url"
                                         << "_"
                                         << "歌曲地址:" << false;
        QTest::newRow("网易云 by address") << "网易云"
                                           << "音乐地址"
                                           << "https://music.example.com/song/100003"
                                           << "url"
                                           << "_"
                                           << "歌曲地址:" << false;
        QTest::newRow("input not trimmed") << "QQ" << byName << "  月光 & 海=1  "
                                           << "name"
                                           << "qq" << nameLabel << true;
        QTest::newRow("empty input") << "QQ" << byName << ""
                                     << "name"
                                     << "qq" << nameLabel << true;
    }
    void queryReachesTheService()
    {
        QFETCH(QString, platform);
        QFETCH(QString, mode);
        QFETCH(QString, input);
        QFETCH(QString, filter);
        QFETCH(QString, type);
        QFETCH(QString, label);
        QFETCH(bool, nextPageShown);
        MainWinodw w;
        choosePlatform(w, platform);
        w.cbox_download_mode->setCurrentText(mode);
        QCOMPARE(w.select_platform, platform);
        QCOMPARE(w.select_mode, mode);
        QCOMPARE(w.lbl_mode->text(), label);
        QCOMPARE(!w.pbtn_get_info_2->isHidden(), nextPageShown);

        w.ledit_input->setText(input);
        lookup->queueAnswer(200, hits(1, "歌"));
        QVERIFY(mw::lookUp(w, w.pbtn_get_info));
        const QList<standin::LookupQuery> queries = lookup->queries();
        QCOMPARE(queries.size(), 1);
        QCOMPARE(queries[0].input, input);
        QCOMPARE(queries[0].filter, filter);
        QCOMPARE(queries[0].type, type);
        QCOMPARE(queries[0].page, QStringLiteral("1"));
        QCOMPARE(w.tableWidget->rowCount(), 1);
        QVERIFY(w.pbtn_get_info_2->isEnabled());
    }

    // Return or Enter in the query field asks for a fresh first page, as the get-info button does.
    void enterInTheQueryFieldSearches_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("Return") << int(Qt::Key_Return);
        QTest::newRow("keypad Enter") << int(Qt::Key_Enter);
    }
    void enterInTheQueryFieldSearches()
    {
        QFETCH(int, key);
        standin::installDemo(*lookup);
        MainWinodw w;
        w.show();
        QApplication::setActiveWindow(&w);
        QVERIFY(QTest::qWaitForWindowActive(&w));
        w.ledit_input->setFocus();
        w.ledit_input->setText(QStringLiteral("月光"));
        QTest::keyClick(w.ledit_input, Qt::Key(key));
        QVERIFY(mw::waitForLookup(w));
        QCOMPARE(lookup->queries().size(), 1);
        QCOMPARE(lookup->queries()[0].input, QStringLiteral("月光"));
        QCOMPARE(lookup->queries()[0].page, QStringLiteral("1"));
        QCOMPARE(w.tableWidget->rowCount(), 10);
        QVERIFY(w.pbtn_get_info_2->isEnabled());
        QVERIFY(mw::lookUp(w, w.pbtn_get_info_2));
        QCOMPARE(w.tableWidget->rowCount(), 20);
        QTest::keyClick(w.ledit_input, Qt::Key(key)); // fresh again: page 1 only
        QVERIFY(mw::waitForLookup(w));
        QCOMPARE(lookup->queries().last().page, QStringLiteral("1"));
        QCOMPARE(w.tableWidget->rowCount(), 10);
    }

    void unknownPlatformStopsAfterClear()
    {
        MainWinodw w;
        lookup->queueAnswer(200, hits(2, "歌"));
        QVERIFY(mw::lookUp(w, w.pbtn_get_info));
        QCOMPARE(w.tableWidget->rowCount(), 2);
        lookup->queueAnswer(200, hits(0, "歌"));
        support::MessageBoxWatcher boxes;
        QVERIFY(mw::lookUp(w, w.pbtn_get_info_2)); // page 2 of nothing new
        QCOMPARE(w.music_download->music_page, 2);
        QCOMPARE(boxes.count(), 1);

        boxes.clear();
        choosePlatform(w, QStringLiteral("Spotify"));
        w.pbtn_get_info->click();
        QVERIFY(!w.lookup_running());
        QCOMPARE(lookup->queries().size(), 2); // nothing more was asked
        QCOMPARE(w.music_download->music_page, 1);
        QVERIFY(w.music_download->music_title.isEmpty());
        QCOMPARE(w.tableWidget->rowCount(), 2);
        QCOMPARE(boxes.count(), 0);
    }

    void modeAndPlatformChangesKeepTheResult()
    {
        MainWinodw w;
        support::LogCapture log;
        w.cbox_download_mode->setCurrentText(QStringLiteral("音乐ID"));
        QVERIFY(w.pbtn_get_info_2->isHidden());
        w.cbox_download_mode->setCurrentText(QStringLiteral("音乐名称|歌手"));
        QVERIFY(!w.pbtn_get_info_2->isHidden());
        QVERIFY(!w.pbtn_get_info_2->isEnabled()); // not before the first query

        w.ledit_input->setText(QStringLiteral("月光"));
        lookup->queueAnswer(200, hits(3, "歌"));
        QVERIFY(mw::lookUp(w, w.pbtn_get_info));
        lookup->queueAnswer(200, hits(0, "歌"));
        support::MessageBoxWatcher boxes;
        QVERIFY(mw::lookUp(w, w.pbtn_get_info_2));
        QCOMPARE(w.music_download->music_page, 2);
        QCOMPARE(boxes.count(), 1);

        log.clear();
        w.cbox_download_mode->setCurrentText(QStringLiteral("音乐地址"));
        QCOMPARE(w.lbl_mode->text(), QStringLiteral("歌曲地址:"));
        QVERIFY(w.pbtn_get_info_2->isHidden());
        w.cbox_platform->setCurrentText(QStringLiteral("酷狗"));
        w.cbox_download_mode->setCurrentText(QStringLiteral("音乐名称|歌手"));
        QVERIFY(!w.pbtn_get_info_2->isHidden());
        QVERIFY(w.pbtn_get_info_2->isEnabled());
        QCOMPARE(mw::windowLines(log), (QStringList{"INFO: download mode change to 音乐地址",
                                                    "INFO: Platform index changed to 酷狗",
                                                    "INFO: download mode change to 音乐名称|歌手"}));
        QCOMPARE(w.ledit_input->text(), QStringLiteral("月光"));
        QCOMPARE(w.tableWidget->rowCount(), 3);
        QCOMPARE(w.music_download->music_title.size(), 3);
        QCOMPARE(w.music_download->music_page, 2);
    }

    void pagesAppendAndOnlyRowZeroIsChecked()
    {
        standin::installDemo(*lookup);
        MainWinodw w;
        w.ledit_input->setText(QStringLiteral("月光"));
        QVERIFY(mw::lookUp(w, w.pbtn_get_info));
        QCOMPARE(w.tableWidget->rowCount(), 10);
        QCOMPARE(w.all_header_checkbox.size(), 10);
        QCOMPARE(mw::checkMarks(w), QStringLiteral("1000000000"));
        for (int row = 0; row < 10; ++row)
            QCOMPARE(w.tableWidget->cellWidget(row, 0), w.all_header_checkbox[row]);
        QCOMPARE(mw::column(w, 1)[1], QStringLiteral("月光来信")); // the client drops the quotes
        QCOMPARE(mw::column(w, 2)[0], QStringLiteral("林小雨"));
        QCOMPARE(mw::column(w, 3)[0], server->url("/demo/songs/100001.mp3"));
        QCOMPARE(mw::column(w, 3)[8], QString()); // no address
        QVERIFY(mw::column(w, 4)[0].startsWith(QStringLiteral("[ti:月光下的小路]")));
        QCOMPARE(mw::column(w, 4)[2], QString());              // lyrics false
        QCOMPARE(mw::column(w, 4)[5], QString());              // lyrics null
        QCOMPARE(mw::column(w, 5).join(QString()), QString()); // no status yet

        w.all_header_checkbox[0]->setChecked(false);
        w.all_header_checkbox[3]->setChecked(true);
        QVERIFY(mw::lookUp(w, w.pbtn_get_info_2));
        QCOMPARE(lookup->queries().last().page, QStringLiteral("2"));
        QCOMPARE(lookup->queries().last().input, QStringLiteral("月光"));
        QCOMPARE(w.tableWidget->rowCount(), 20);
        QCOMPARE(mw::checkMarks(w), QStringLiteral("1") + QString(19, '0'));
        const QStringList titles = mw::column(w, 1);
        for (int row = 0; row < 20; ++row)
            QCOMPARE(titles[row], catalogueTitle(row));

        // The next page follows the input as it reads now, appended under the old rows.
        w.ledit_input->setText(QStringLiteral("林小雨"));
        support::MessageBoxWatcher boxes;
        QVERIFY(mw::lookUp(w, w.pbtn_get_info_2));
        QCOMPARE(lookup->queries().last().input, QStringLiteral("林小雨"));
        QCOMPARE(lookup->queries().last().page, QStringLiteral("3"));
        QCOMPARE(w.tableWidget->rowCount(), 20); // her third page is empty
        QCOMPARE(boxes.count(), 1);

        QVERIFY(mw::lookUp(w, w.pbtn_get_info)); // a fresh query starts at page 1 again
        QCOMPARE(lookup->queries().last().page, QStringLiteral("1"));
        QCOMPARE(w.tableWidget->rowCount(), 6);
        QCOMPARE(mw::checkMarks(w), QStringLiteral("100000"));

        lookup->queueAnswer(200, hits(0, "歌"));
        QVERIFY(mw::lookUp(w, w.pbtn_get_info));
        QCOMPARE(w.tableWidget->rowCount(), 0);
        QVERIFY(w.all_header_checkbox.isEmpty());
        // Searches and their pages kept one connection to the service.
        QCOMPARE(lookup->queries().size(), 5);
        QCOMPARE(server->connectionCount(), 1);
    }

    void selectAllButton()
    {
        const QString all = QStringLiteral("歌曲一键全选"), none = QStringLiteral("歌曲一键反选");
        standin::installDemo(*lookup);
        MainWinodw w;
        w.pbth_autocheck->click(); // an empty table: only the text flips
        QCOMPARE(w.pbth_autocheck->text(), none);
        w.pbth_autocheck->click();
        QCOMPARE(w.pbth_autocheck->text(), all);

        w.ledit_input->setText(QStringLiteral("月光"));
        QVERIFY(mw::lookUp(w, w.pbtn_get_info));
        w.pbth_autocheck->click();
        QCOMPARE(mw::checkMarks(w), QString(10, '1'));
        QCOMPARE(w.pbth_autocheck->text(), none);
        w.all_header_checkbox[4]->setChecked(false);
        w.pbth_autocheck->click(); // every box unchecked, none inverted
        QCOMPARE(mw::checkMarks(w), QString(10, '0'));
        QCOMPARE(w.pbth_autocheck->text(), all);

        w.pbth_autocheck->click();
        QVERIFY(mw::lookUp(w, w.pbtn_get_info)); // a new result does not reset the text
        QCOMPARE(w.pbth_autocheck->text(), none);
        QCOMPARE(mw::checkMarks(w), QStringLiteral("1000000000"));
        w.pbth_autocheck->click();
        QCOMPARE(mw::checkMarks(w), QString(10, '0'));
    }

    void failedSearchShowsTheClientsMessage_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body"); // empty: the service cannot be reached
        QTest::addColumn<int>("recordsLeft");
        QTest::newRow("failed answer")
            << 200 << QByteArray(standin::lookupFailureBody(404, "没有找到相关歌曲").c_str()) << 0;
        // The service's words are shown as they are, never rendered as markup.
        QTest::newRow("failed answer with markup")
            << 200 << QByteArray(standin::lookupFailureBody(500, "<b>维护中</b><img src=\"x.png\">").c_str())
            << 0;
        QTest::newRow("not JSON") << 502 << QByteArray("<html>Bad Gateway</html>") << 0;
        QTest::newRow("element without pic") << 200 << QByteArray(partialHits().c_str()) << 2;
        QTest::newRow("unreachable") << 0 << QByteArray() << 0;
    }
    void failedSearchShowsTheClientsMessage()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, recordsLeft);
        MainWinodw w;
        w.ledit_input->setText(QStringLiteral("月光"));
        lookup->queueAnswer(200, hits(3, "旧歌"));
        QVERIFY(mw::lookUp(w, w.pbtn_get_info));
        const QList<QCheckBox *> boxesBefore = w.all_header_checkbox;
        QCOMPARE(boxesBefore.size(), 3);

        // What the client answers for this failure, asked directly.
        if (body.isEmpty())
            w.music_download->req_url = standin::refusedUrl();
        else
            lookup->queueAnswer(status, body.toStdString());
        MusicDownLoad reference;
        reference.req_url = w.music_download->req_url;
        reference.SetMusicUrl("name", "qq", QStringLiteral("月光"));
        const QPair<int, QString> expected = reference.RequestMusicParse("name", "qq");
        QCOMPARE(expected.first, 0);
        QVERIFY(!expected.second.isEmpty());

        if (!body.isEmpty())
            lookup->queueAnswer(status, body.toStdString());
        support::MessageBoxWatcher boxes;
        support::LogCapture log;
        QVERIFY(mw::lookUp(w, w.pbtn_get_info));
        QCOMPARE(boxes.count(), 1);
        const support::MessageBoxRecord box = boxes.boxes().first();
        QCOMPARE(box.title, QStringLiteral("warning"));
        QCOMPARE(box.text, expected.second);
        QCOMPARE(box.textFormat, Qt::PlainText);
        QCOMPARE(box.icon, QMessageBox::NoIcon);
        QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QVERIFY(box.modal);
        QVERIFY(!box.hasParent);
        QCOMPARE(mw::windowLines(log), QStringList{}); // the page adds no line of its own

        // The table still shows the earlier rows, though the client no longer holds them.
        QCOMPARE(w.all_header_checkbox, boxesBefore);
        QCOMPARE(mw::column(w, 1), (QStringList{"旧歌0", "旧歌1", "旧歌2"}));
        QCOMPARE(w.music_download->music_title.size(), recordsLeft);
        QCOMPARE(w.music_download->music_page, 1);
    }

    void failedNextPageKeepsTheCounter()
    {
        MainWinodw w;
        lookup->queueAnswer(200, hits(1, "一"));
        QVERIFY(mw::lookUp(w, w.pbtn_get_info));
        lookup->queueAnswer(200, partialHits());
        support::MessageBoxWatcher boxes;
        QVERIFY(mw::lookUp(w, w.pbtn_get_info_2));
        QCOMPARE(boxes.count(), 1);
        QCOMPARE(boxes.boxes().first().text, QStringLiteral("anything wrong"));
        QCOMPARE(w.music_download->music_page, 2);
        QCOMPARE(w.tableWidget->rowCount(), 1);

        lookup->queueAnswer(200, hits(1, "三"));
        QVERIFY(mw::lookUp(w, w.pbtn_get_info_2));
        QCOMPARE(lookup->queries().last().page, QStringLiteral("3"));
        // The records the failed page had read in full show up with the next fill.
        QCOMPARE(mw::column(w, 1), (QStringList{"一0", "新歌0", "新歌1", "三0"}));
        QCOMPARE(mw::checkMarks(w), QStringLiteral("1000"));
    }

    // A lookup service that takes the connection and never answers. While the lookup waits the window keeps
    // answering (a click on 设置 switches the page, a menu opens, the table paints), shows the busy cursor,
    // and has its query controls off, the get-info button reading "取消查询". Escape or that button cancels:
    // the table with its check marks, the records and the page counter stay as they were, and the next
    // search works.
    void silentServiceKeepsTheWindowAnswering_data()
    {
        QTest::addColumn<bool>("nextPage");
        QTest::addColumn<bool>("escape");
        QTest::newRow("search, Escape") << false << true;
        QTest::newRow("search, button") << false << false;
        QTest::newRow("next page, Escape") << true << true;
        QTest::newRow("next page, button") << true << false;
    }
    void silentServiceKeepsTheWindowAnswering()
    {
        QFETCH(bool, nextPage);
        QFETCH(bool, escape);
        standin::RawServer silent([](standin::RawServer::Connection &c) {
            while (c.pause(50)) {
            }
        });
        MainWinodw w;
        w.show();
        QApplication::setActiveWindow(&w);
        QVERIFY(QTest::qWaitForWindowActive(&w));
        w.ledit_input->setText(QStringLiteral("月光"));
        lookup->queueAnswer(200, hits(3, "旧歌"));
        QVERIFY(mw::lookUp(w, w.pbtn_get_info));
        w.all_header_checkbox[2]->setChecked(true);
        const QString service = w.music_download->req_url;
        w.music_download->req_url = silent.url("/");
        w.ledit_input->setFocus();
        support::MessageBoxWatcher boxes;

        (nextPage ? w.pbtn_get_info_2 : w.pbtn_get_info)->click();
        QVERIFY(w.lookup_running());
        w.pbtn_get_info->click(); // the second click of a double click cancels nothing
        QVERIFY(w.lookup_running());
        QVERIFY(QTest::qWaitFor([&] { return silent.connectionCount() == 1; }));
        QCOMPARE(w.cursor().shape(), Qt::BusyCursor);
        for (QWidget *control :
             {static_cast<QWidget *>(w.cbox_platform), static_cast<QWidget *>(w.cbox_download_mode),
              static_cast<QWidget *>(w.ledit_input), static_cast<QWidget *>(w.pbtn_get_info_2)})
            QVERIFY2(!control->isEnabled(), qPrintable(control->objectName()));
        QVERIFY(!w.action_import_playlist->isEnabled());
        QVERIFY(w.pbtn_get_info->isEnabled());
        QCOMPARE(w.pbtn_get_info->text(), QStringLiteral("取消查询"));
        QVERIFY(w.pbtn_get_info->hasFocus()); // the focus left the disabled field for the button that cancels

        // Events go through the window's own loop while the lookup waits.
        PaintCounter paints(w.tableWidget->viewport());
        w.tableWidget->viewport()->update();
        QTRY_VERIFY(paints.count > 0);
        QTimer::singleShot(0, w.pbtn_page1, [&w] { QTest::mouseClick(w.pbtn_page1, Qt::LeftButton); });
        QTRY_COMPARE(w.stackedWidget->currentIndex(), 1);
        QTimer::singleShot(0, w.menuTools, [&w] { w.menuTools->popup(w.mapToGlobal(QPoint(40, 40))); });
        QTRY_VERIFY(w.menuTools->isVisible());
        w.menuTools->hide();
        QVERIFY(w.lookup_running());
        QCOMPARE(lookup->queries().size(), 1);

        if (escape) {
            QTest::keyClick(w.stackedWidget, Qt::Key_Escape);
        } else {
            QTest::qWait(QApplication::doubleClickInterval()); // a click of its own, not a double click's
            w.pbtn_get_info->click();
        }
        QVERIFY(!w.lookup_running());
        QCOMPARE(w.pbtn_get_info->text(), QStringLiteral("获取歌曲信息"));
        QVERIFY(w.cursor().shape() != Qt::BusyCursor);
        for (QWidget *control :
             {static_cast<QWidget *>(w.cbox_platform), static_cast<QWidget *>(w.cbox_download_mode),
              static_cast<QWidget *>(w.ledit_input), static_cast<QWidget *>(w.pbtn_get_info_2)})
            QVERIFY2(control->isEnabled(), qPrintable(control->objectName()));
        QVERIFY(w.action_import_playlist->isEnabled());
        QTest::qWait(200); // the cancelled lookup's end, had it been taken, would come now
        QCOMPARE(mw::column(w, 1), (QStringList{"旧歌0", "旧歌1", "旧歌2"}));
        QCOMPARE(mw::checkMarks(w), QStringLiteral("101"));
        QCOMPARE(w.music_download->music_title.size(), 3);
        QCOMPARE(w.music_download->music_page, 1);
        QCOMPARE(boxes.count(), 0);

        // The next lookup is a lookup like any other; a window closed while one waits ends it.
        w.music_download->req_url = service;
        lookup->queueAnswer(200, hits(2, "新歌"));
        QVERIFY(mw::lookUp(w, nextPage ? w.pbtn_get_info_2 : w.pbtn_get_info));
        QCOMPARE(w.tableWidget->rowCount(), nextPage ? 5 : 2);
        QCOMPARE(lookup->queries().last().page, nextPage ? QStringLiteral("2") : QStringLiteral("1"));
        w.music_download->req_url = silent.url("/");
        w.pbtn_get_info->click();
        QVERIFY(QTest::qWaitFor([&] { return silent.connectionCount() == 2; }));
    }

    // A service that stops in the middle of its answer, after the head or half-way through the body, while
    // the user cancels twice, cancels and searches again at once, or closes the window. Each time the
    // window drops the exchange in flight (the service sees the connection closed long before any bound of
    // the lookup runs out), changes nothing, and shows no box; a new search works, and a closed window ends.
    void stalledAnswer_data()
    {
        QTest::addColumn<bool>("midBody");
        QTest::addColumn<QString>("then");
        for (const bool midBody : {false, true})
            for (const char *then : {"cancel twice", "cancel and search", "close"})
                QTest::newRow(
                    qPrintable(QStringLiteral("%1, %2").arg(midBody ? "mid-body" : "after the head", then)))
                    << midBody << QString(then);
    }
    void stalledAnswer()
    {
        QFETCH(bool, midBody);
        QFETCH(QString, then);
        const std::string body = hits(2, "迟歌");
        std::atomic<bool> stalled{false}, dropped{false};
        standin::RawServer stalling([&](standin::RawServer::Connection &c) {
            std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\n\r\n";
            if (!c.send(midBody ? head + body.substr(0, body.size() / 2) : head))
                return;
            stalled = true;
            // One byte now and then, of the body's own: a client that went is seen at the next one.
            for (size_t at = midBody ? body.size() / 2 : 0; c.pause(200); ++at)
                if (at + 1 < body.size() && !c.send(body.substr(at, 1))) {
                    dropped = true;
                    return;
                }
        });
        auto *w = new MainWinodw;
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        w->ledit_input->setText(QStringLiteral("月光"));
        lookup->queueAnswer(200, hits(3, "旧歌"));
        QVERIFY(mw::lookUp(*w, w->pbtn_get_info));
        const QString service = w->music_download->req_url;
        w->music_download->req_url = stalling.url("/");
        w->music_download->lookup_timeout_ms = 600000; // only the window can end the exchange
        support::MessageBoxWatcher boxes;

        w->pbtn_get_info->click();
        QVERIFY(w->lookup_running());
        QTRY_VERIFY_WITH_TIMEOUT(stalled, 10000);
        if (then == "close") {
            w->close();
            delete w;
            QTRY_VERIFY_WITH_TIMEOUT(dropped, 10000);
            QCOMPARE(boxes.count(), 0);
            return;
        }
        std::unique_ptr<MainWinodw> owner(w);
        QTest::keyClick(w->stackedWidget, Qt::Key_Escape);
        QVERIFY(!w->lookup_running());
        if (then == "cancel twice") {
            QTest::keyClick(w->stackedWidget, Qt::Key_Escape);
            QVERIFY(!w->lookup_running());
            QTRY_VERIFY_WITH_TIMEOUT(dropped, 10000);
            QCOMPARE(mw::column(*w, 1), (QStringList{"旧歌0", "旧歌1", "旧歌2"}));
        } else {
            w->music_download->req_url = service;
            lookup->queueAnswer(200, hits(2, "新歌"));
            QVERIFY(mw::lookUp(*w, w->pbtn_get_info));
            QTRY_VERIFY_WITH_TIMEOUT(dropped, 10000);
            QTest::qWait(300); // the cancelled lookup's end, had it been taken, would come by now
            QCOMPARE(mw::column(*w, 1), (QStringList{"新歌0", "新歌1"}));
        }
        QCOMPARE(w->music_download->music_page, 1);
        QCOMPARE(boxes.count(), 0);
    }

    // A further page that brings no rows says so and leaves the rows and their marks; one that brings rows
    // shows the first of them at the top of the view.
    void furtherPages()
    {
        standin::installDemo(*lookup);
        MainWinodw w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.ledit_input->setText(QStringLiteral("月光"));
        QVERIFY(mw::lookUp(w, w.pbtn_get_info));
        // Whether the whole of a row is in view.
        const auto inView = [&w](int row) {
            return w.tableWidget->viewport()->rect().contains(
                w.tableWidget->visualItemRect(w.tableWidget->item(row, 1)));
        };
        QCOMPARE(w.tableWidget->rowAt(0), 0);
        QVERIFY(mw::lookUp(w, w.pbtn_get_info_2));
        QCOMPARE(w.tableWidget->rowCount(), 20);
        QCOMPARE(w.tableWidget->rowAt(0), 10); // at the top: ten rows follow it
        QVERIFY(mw::lookUp(w, w.pbtn_get_info_2));
        QCOMPARE(w.tableWidget->rowCount(), 26);
        QVERIFY(inView(20)); // as high as the six rows of the last page let it go
        QVERIFY(!inView(19) ||
                w.tableWidget->verticalScrollBar()->value() == w.tableWidget->verticalScrollBar()->maximum());

        w.all_header_checkbox[1]->setChecked(true);
        w.tableWidget->scrollToTop();
        support::MessageBoxWatcher boxes;
        QVERIFY(mw::lookUp(w, w.pbtn_get_info_2));
        QCOMPARE(boxes.count(), 1);
        QCOMPARE(boxes.boxes().first().title, QStringLiteral("warning"));
        QCOMPARE(boxes.boxes().first().text,
                 QStringLiteral("第 4 页没有更多歌曲了，已显示全部 26 首搜索结果。"));
        QCOMPARE(w.tableWidget->rowCount(), 26);
        QCOMPARE(mw::checkMarks(w), QStringLiteral("11") + QString(24, '0'));
        QCOMPARE(w.tableWidget->rowAt(0), 0);
        QCOMPARE(w.music_download->music_page, 4);
    }

    // Refilling a table that is on screen: the previous rows' boxes must go the table's own way, or the view
    // lays out editors that no longer exist.
    void refillOfAShownTable()
    {
        standin::installDemo(*lookup);
        MainWinodw w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.ledit_input->setText(QStringLiteral("月光"));
        QVERIFY(mw::lookUp(w, w.pbtn_get_info));
        QTest::qWait(20);
        QVERIFY(mw::lookUp(w, w.pbtn_get_info_2));
        QTest::qWait(20);
        QVERIFY(mw::lookUp(w, w.pbtn_get_info));
        QTest::qWait(20);
        QCOMPARE(w.tableWidget->rowCount(), 10);
        for (int row = 0; row < 10; ++row)
            QCOMPARE(w.tableWidget->cellWidget(row, 0), w.all_header_checkbox[row]);
        QVERIFY(w.all_header_checkbox.first()->isVisible());
    }

    // Qt paints cell widgets before the view has placed them unless the fill lays them out first; with tens
    // of thousands of rows that painting recursion overflows the stack.
    void thirtyThousandRowsFillAndPaint()
    {
        FillableWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        MusicDownLoad &client = *w.music_download;
        const int n = 30000;
        for (int i = 0; i < n; ++i) {
            client.music_title << QString::number(i);
            client.music_author << QStringLiteral("歌手");
            client.music_download_url << QVariant();
            client.music_lrc << QVariant(false);
            client.music_pic_url << QVariant();
        }
        w.add_qtablewidget();
        QTest::qWait(50);
        w.tableWidget->viewport()->repaint();
        w.tableWidget->scrollToBottom();
        w.tableWidget->viewport()->repaint();
        QCOMPARE(w.tableWidget->rowCount(), n);
        QCOMPARE(w.all_header_checkbox.size(), n);
        QCOMPARE(w.tableWidget->cellWidget(n - 1, 0), w.all_header_checkbox.last());
        QVERIFY(w.all_header_checkbox.first()->isChecked());
        QVERIFY(!w.all_header_checkbox.last()->isChecked());
        const QRect last = w.tableWidget->visualRect(w.tableWidget->model()->index(n - 1, 0));
        QVERIFY(w.tableWidget->viewport()->rect().intersects(last));
        QCOMPARE(w.all_header_checkbox.last()->geometry().topLeft(), last.topLeft());
        QVERIFY(w.all_header_checkbox.last()->isVisible());
    }
};

QTEST_MAIN(TestSearchPage)
#include "test_mainwindow_search.moc"
