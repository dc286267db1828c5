// The main window as built: the form's widget tree, properties, stacking and focus order, menus and
// shortcuts, the log lines of construction, the page buttons and the About box.
#include "test_mainwindow_fixture.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QtTest>

#include <memory>

class TestMainWindow : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<mw::FreshFolder> here;

private Q_SLOTS:
    void initTestCase()
    {
        qputenv("SONVIRE_LOOKUP_URL", ""); // nothing here may reach a service
#ifdef Q_OS_WIN
        // Windows' qputenv takes the value in the ANSI code page (936 on the users' machines).
        qputenv("SONVIRE_FORUM_NAME", QStringLiteral("测试论坛").toLocal8Bit());
#else
        qputenv("SONVIRE_FORUM_NAME", "测试论坛");
#endif
        qputenv("SONVIRE_FORUM_URL", "https://forum.test/thread/7");
    }
    void init()
    {
        here = std::make_unique<mw::FreshFolder>();
    }
    void cleanup()
    {
        here.reset();
    }

    void fixedSizeAndTitle()
    {
        MainWinodw w;
        QCOMPARE(w.objectName(), QStringLiteral("MainWindow"));
        QCOMPARE(w.windowTitle(), QStringLiteral("Sonvire V1.0.2.2"));
        QCOMPARE(w.minimumSize(), QSize(620, 470));
        QCOMPARE(w.maximumSize(), QSize(620, 470));
        w.show();
        w.resize(900, 700);
        QCOMPARE(w.size(), QSize(620, 470));
        QCOMPARE(w.centralWidget(), w.centralwidget);
        QCOMPARE(w.menuBar(), w.menubar);
    }

    void widgetTree_data()
    {
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QString>("className");
        QTest::addColumn<QRect>("geometry"); // null: placed by a layout
        const struct
        {
            const char *name, *parent, *cls;
            QRect geometry;
        } rows[] = {
            {"centralwidget", "MainWindow", "QWidget", {}},
            {"line", "centralwidget", "QFrame", {90, -10, 16, 461}},
            {"pbtn_page", "centralwidget", "QPushButton", {10, 20, 81, 41}},
            {"pbtn_page1", "centralwidget", "QPushButton", {10, 70, 81, 41}},
            {"stackedWidget", "centralwidget", "QStackedWidget", {100, -10, 521, 461}},
            {"page", "stackedWidget", "QWidget", {}},
            {"groupBox", "page", "QGroupBox", {10, 20, 501, 71}},
            {"layoutWidget", "groupBox", "QWidget", {171, 10, 321, 31}}, // 20 px to the boxes on its left
            {"lbl_mode", "layoutWidget", "QLabel", {}},
            {"ledit_input", "layoutWidget", "QLineEdit", {}},
            {"pbtn_get_info", "groupBox", "QPushButton", {390, 45, 101, 21}},
            {"layoutWidget1", "groupBox", "QWidget", {11, 9, 151, 24}}, // "音乐名称|歌手" fits its box
            {"label_2", "layoutWidget1", "QLabel", {}},
            {"cbox_platform", "layoutWidget1", "QComboBox", {}},
            {"layoutWidget2", "groupBox", "QWidget", {11, 37, 151, 24}},
            {"label_3", "layoutWidget2", "QLabel", {}},
            {"cbox_download_mode", "layoutWidget2", "QComboBox", {}},
            {"tableWidget", "page", "QTableWidget", {10, 99, 501, 261}},
            {"groupBox_2", "page", "QGroupBox", {10, 390, 501, 61}},
            {"layoutWidget3", "groupBox_2", "QWidget", {410, 0, 82, 61}},
            {"pbth_autocheck", "layoutWidget3", "QPushButton", {}},
            {"pbtn_download", "layoutWidget3", "QPushButton", {}},
            {"pbar_download", "groupBox_2", "QProgressBar", {10, 33, 391, 18}},
            {"pbtn_get_info_2", "page", "QPushButton", {200, 360, 101, 21}},
            {"page_1", "stackedWidget", "QWidget", {}},
            {"groupBox_3",
             "page_1",
             "QGroupBox",
             {10, 19, 501, 81}}, // the settings groups fill the page as the search page's do
            {"label", "groupBox_3", "QLabel", {20, 20, 471, 20}}, // as wide as its row: the text fits
            {"layoutWidget4", "groupBox_3", "QWidget", {20, 40, 471, 25}},
            {"ledit_page1_folder", "layoutWidget4", "QLineEdit", {}},
            {"pbtn_page1_folder", "layoutWidget4", "QPushButton", {}},
            {"pbtn_page1_open_folder", "layoutWidget4", "QPushButton", {}},
            {"groupBox_4", "page_1", "QGroupBox", {10, 110, 501, 81}},
            {"label_4", "groupBox_4", "QLabel", {20, 20, 161, 20}},
            {"layoutWidget_2", "groupBox_4", "QWidget", {20, 40, 471, 25}},
            {"ledit_page1_exe", "layoutWidget_2", "QLineEdit", {}},
            {"pbtn_page1_exe", "layoutWidget_2", "QPushButton", {}},
            {"menubar", "MainWindow", "QMenuBar", {}},
        };
        for (const auto &row : rows)
            QTest::newRow(row.name) << QString(row.parent) << QString(row.cls) << row.geometry;
    }
    void widgetTree()
    {
        QFETCH(QString, parent);
        QFETCH(QString, className);
        QFETCH(QRect, geometry);
        MainWinodw w;
        const auto *widget = w.findChild<QWidget *>(QTest::currentDataTag());
        QVERIFY(widget);
        QCOMPARE(QString(widget->metaObject()->className()), className);
        QVERIFY(widget->parentWidget());
        QCOMPARE(widget->parentWidget()->objectName(), parent);
        if (!geometry.isNull())
            QCOMPARE(widget->geometry(), geometry);
    }

    void layouts_data()
    {
        QTest::addColumn<QString>("holder");
        QTest::addColumn<QStringList>("items");
        QTest::newRow("horizontalLayout_2") << "layoutWidget" << QStringList{"lbl_mode", "ledit_input"};
        QTest::newRow("horizontalLayout_5") << "layoutWidget1" << QStringList{"label_2", "cbox_platform"};
        QTest::newRow("horizontalLayout_6")
            << "layoutWidget2" << QStringList{"label_3", "cbox_download_mode"};
        QTest::newRow("verticalLayout") << "layoutWidget3" << QStringList{"pbth_autocheck", "pbtn_download"};
        QTest::newRow("horizontalLayout")
            << "layoutWidget4"
            << QStringList{"ledit_page1_folder", "pbtn_page1_folder", "pbtn_page1_open_folder"};
        QTest::newRow("horizontalLayout_3")
            << "layoutWidget_2" << QStringList{"ledit_page1_exe", "pbtn_page1_exe"};
    }
    void layouts()
    {
        QFETCH(QString, holder);
        QFETCH(QStringList, items);
        MainWinodw w;
        const QLayout *layout = w.findChild<QWidget *>(holder)->layout();
        QVERIFY(layout);
        QCOMPARE(layout->objectName(), QString(QTest::currentDataTag()));
        QCOMPARE(layout->contentsMargins(), QMargins(0, 0, 0, 0));
        QStringList found;
        for (int i = 0; i < layout->count(); ++i)
            found.append(layout->itemAt(i)->widget()->objectName());
        QCOMPARE(found, items);
    }

    void properties_data()
    {
        QTest::addColumn<QString>("object");
        QTest::addColumn<QByteArray>("property");
        QTest::addColumn<QVariant>("expected");
        const auto row = [](const char *object, const char *property, const QVariant &expected) {
            QTest::addRow("%s.%s", object, property) << QString(object) << QByteArray(property) << expected;
        };
        row("line", "frameShape", int(QFrame::VLine));
        row("line", "frameShadow", int(QFrame::Sunken));
        row("stackedWidget", "frameShape", int(QFrame::NoFrame));
        row("stackedWidget", "frameShadow", int(QFrame::Plain));
        row("stackedWidget", "autoFillBackground", false);
        row("stackedWidget", "enabled", true);
        row("stackedWidget", "contextMenuPolicy", int(Qt::DefaultContextMenu));
        row("stackedWidget", "tabletTracking", false);
        row("tableWidget", "contextMenuPolicy", int(Qt::ActionsContextMenu));
        row("tableWidget", "selectionMode", int(QAbstractItemView::ExtendedSelection));
        row("tableWidget", "selectionBehavior", int(QAbstractItemView::SelectRows));
        row("tableWidget", "showGrid", true);
        row("tableWidget", "gridStyle", int(Qt::SolidLine));
        row("tableWidget", "cornerButtonEnabled", true);
        row("tableWidget", "sortingEnabled", false);
        row("label_2", "maximumSize", QSize(30, 20));
        row("label_3", "maximumSize", QSize(30, 16777215));
        row("ledit_input", "text", QString());
        row("ledit_input", "readOnly", false);
        row("ledit_page1_folder", "readOnly", true);
        row("ledit_page1_exe", "readOnly", true);
        row("ledit_page1_exe", "echoMode", int(QLineEdit::Normal));
        row("pbar_download", "value", 0);
        row("pbar_download", "minimum", 0);
        row("pbar_download", "maximum", 100);
        row("groupBox", "title", QString());
        row("groupBox_2", "title", QString());
        row("groupBox_3", "title", QStringLiteral("歌曲下载设置"));
        row("groupBox_4", "title", QStringLiteral("Musicplayer2播放器设置"));
        row("pbtn_page", "text", QStringLiteral("音乐下载"));
        row("pbtn_page1", "text", QStringLiteral("设置"));
        row("pbtn_get_info", "text", QStringLiteral("获取歌曲信息"));
        row("pbtn_get_info", "checkable", false);
        row("label_2", "text", QStringLiteral("平台:"));
        row("label_3", "text", QStringLiteral("模式:"));
        row("pbth_autocheck", "text", QStringLiteral("歌曲一键全选"));
        row("pbtn_download", "text", QStringLiteral("下载"));
        row("pbtn_get_info_2", "text", QStringLiteral("没找到？下一页"));
        row("label", "text", QStringLiteral("默认将歌曲存放在此文件夹中"));
        row("pbtn_page1_folder", "text", QStringLiteral("更改目录"));
        row("pbtn_page1_open_folder", "text", QStringLiteral("打开文件夹"));
        row("label_4", "text", QStringLiteral("exe文件路径"));
        row("pbtn_page1_exe", "text", QStringLiteral("设置文件路径"));
        row("menubar", "geometry", QRect(0, 0, 620, 23));
    }
    void properties()
    {
        QFETCH(QString, object);
        QFETCH(QByteArray, property);
        QFETCH(QVariant, expected);
        MainWinodw w;
        const QObject *target = w.findChild<QObject *>(object);
        QVERIFY(target);
        QVariant actual = target->property(property.constData());
        if (expected.type() == QVariant::Int && actual.type() != QVariant::Int)
            actual = actual.toInt(); // enums
        QCOMPARE(actual, expected);
    }

    // Raised bottom to top: the line and the page buttons lie above the stacked widget where they overlap.
    void stackingOrder()
    {
        MainWinodw w;
        QStringList order;
        for (const QObject *child : w.centralwidget->children())
            if (child->isWidgetType())
                order.append(child->objectName());
        QCOMPARE(order, (QStringList{"stackedWidget", "line", "pbtn_page", "pbtn_page1"}));
        QCOMPARE(w.stackedWidget->widget(0), w.page);
        QCOMPARE(w.stackedWidget->widget(1), w.page_1);
        QCOMPARE(w.stackedWidget->count(), 2);
    }

    // The keyboard focus order follows the screen, top left to bottom right, page by page.
    void focusOrder()
    {
        MainWinodw w;
        const QStringList expected{"pbtn_page",
                                   "pbtn_page1",
                                   "cbox_platform",
                                   "ledit_input",
                                   "cbox_download_mode",
                                   "pbtn_get_info",
                                   "tableWidget",
                                   "pbtn_get_info_2",
                                   "pbth_autocheck",
                                   "pbtn_download",
                                   "ledit_page1_folder",
                                   "pbtn_page1_folder",
                                   "pbtn_page1_open_folder",
                                   "ledit_page1_exe",
                                   "pbtn_page1_exe"};
        QStringList chain;
        const QWidget *start = w.pbtn_page;
        const QWidget *widget = start;
        do {
            if (expected.contains(widget->objectName()) && !chain.contains(widget->objectName()))
                chain.append(widget->objectName());
            widget = widget->nextInFocusChain();
        } while (widget != start);
        QCOMPARE(chain, expected);
    }

    void menusAndActions()
    {
        MainWinodw w;
        QStringList titles;
        for (const QAction *action : w.menubar->actions())
            titles.append(action->text());
        QCOMPARE(titles, (QStringList{"Option", "Tools", "Help"}));
        QCOMPARE(w.menu->objectName(), QStringLiteral("menu"));
        QCOMPARE(w.menuTools->objectName(), QStringLiteral("menuTools"));
        QCOMPARE(w.menu_2->objectName(), QStringLiteral("menu_2"));
        QCOMPARE(w.menu->actions(), QList<QAction *>{w.action_update});
        QCOMPARE(w.menuTools->actions(),
                 (QList<QAction *>{w.action_Musicplayer2, w.action_retry_failed, w.action_import_playlist}));
        // The retry entry is also the result table's context menu, and starts disabled: nothing has failed.
        QCOMPARE(w.tableWidget->actions(),
                 (QList<QAction *>{w.action_retry_failed, w.action_play_song, w.action_open_song_folder}));
        QVERIFY(!w.action_retry_failed->isEnabled());
        QCOMPARE(w.menu_2->actions(), QList<QAction *>{w.action_about});

        const struct
        {
            QAction *action;
            const char *text, *shortcut;
        } actions[] = {
            {w.action_update, "Update", "Ctrl+U"},         {w.action_about, "About", "Ctrl+A"},
            {w.action_setting, "Setting", "Ctrl+S"},       {w.action_Musicplayer2, "Musicplayer2", "Ctrl+M"},
            {w.action_retry_failed, "重试失败的歌曲", ""}, {w.action_import_playlist, "导入歌单…", "Ctrl+I"}};
        for (const auto &a : actions) {
            QCOMPARE(a.action->text(), QString::fromUtf8(a.text));
            QCOMPARE(a.action->shortcut(), QKeySequence(a.shortcut));
            QCOMPARE(a.action->parent(), &w);
        }
        // Setting is in no menu and on no widget, so neither it nor its shortcut can do anything.
        QCOMPARE(w.action_setting->associatedWidgets(), QList<QWidget *>{});
    }

    void constructionLogAndInitialState()
    {
        support::LogCapture log;
        MainWinodw w;
        QCOMPARE(
            mw::windowLines(log),
            (QStringList{"INFO: download mode change to 音乐名称|歌手", "INFO: Platform index changed to QQ",
                         "INFO: Process Init Done!", "INFO: Config.ini not exists, create."}));
        for (const QString &line : log.lines())
            QVERIFY2(line.contains("MainWinodw.cpp[line:"), qPrintable(line));

        QCOMPARE(w.lbl_mode->text(), QStringLiteral("歌曲名称|歌手:"));
        QVERIFY(!w.pbtn_get_info_2->isHidden());
        QVERIFY(!w.pbtn_get_info_2->isEnabled());
        QCOMPARE(w.stackedWidget->currentIndex(), 0);

        QStringList platforms, modes;
        for (int i = 0; i < w.cbox_platform->count(); ++i)
            platforms.append(w.cbox_platform->itemText(i));
        for (int i = 0; i < w.cbox_download_mode->count(); ++i)
            modes.append(w.cbox_download_mode->itemText(i));
        QCOMPARE(platforms, (QStringList{"QQ", "网易云", "酷狗", "酷我", "咪咕"}));
        QCOMPARE(modes, (QStringList{"音乐名称|歌手", "音乐ID", "音乐地址"}));
        QCOMPARE(w.cbox_platform->currentText(), QStringLiteral("QQ"));
        QCOMPARE(w.select_platform, QStringLiteral("QQ"));
        QCOMPARE(w.select_mode, QStringLiteral("音乐名称|歌手"));
        QCOMPARE(w.download_modes, modes);
        QCOMPARE(w.download_platforms, platforms);

        QCOMPARE(w.tableWidget->columnCount(), 6);
        QCOMPARE(w.tableWidget->rowCount(), 0);
        QStringList headers;
        for (int c = 0; c < 6; ++c)
            headers.append(w.tableWidget->horizontalHeaderItem(c)->text());
        QCOMPARE(headers, (QStringList{"", "歌曲名称", "歌手", "下载地址", "歌词", "下载状态"}));
        // Qt keeps a section at least as wide as the header's minimum, which depends on the font.
        QCOMPARE(w.tableWidget->columnWidth(0),
                 qMax(30, w.tableWidget->horizontalHeader()->minimumSectionSize()));
        QCOMPARE(w.tableWidget->columnWidth(2), 60);
        QCOMPARE(w.tableWidget->columnWidth(3), 80);
        QCOMPARE(w.tableWidget->columnWidth(4), 80);
        QVERIFY(w.all_header_checkbox.isEmpty());
        QVERIFY(w.download_thread.isNull());
        QVERIFY(w.music_download);
        QCOMPARE(w.music_download->music_page, 1);
    }

    void windowIconFromTheWorkingDirectory()
    {
        {
            MainWinodw w; // no material/logo.ico: the default icon, and nothing logged about it
            QVERIFY(w.windowIcon().availableSizes().isEmpty());
        }
        QFile icon(QStringLiteral(SONVIRE_SOURCE_DIR "/material/logo.ico"));
        QVERIFY(icon.open(QIODevice::ReadOnly));
        QVERIFY(here->folder().write("material/logo.ico", icon.readAll()));
        MainWinodw w;
        QVERIFY(!w.windowIcon().availableSizes().isEmpty());
    }

    void pageButtons()
    {
        MainWinodw w;
        support::LogCapture log;
        w.pbtn_page1->click();
        QCOMPARE(w.stackedWidget->currentIndex(), 1);
        w.pbtn_page1->click(); // logged again although the page is already current
        QCOMPARE(w.stackedWidget->currentIndex(), 1);
        w.pbtn_page->click();
        QCOMPARE(w.stackedWidget->currentIndex(), 0);
        w.pbtn_page->click();
        QCOMPARE(mw::windowLines(log), (QStringList{"INFO: Switch to page 1", "INFO: Switch to page 1",
                                                    "INFO: Switch to page", "INFO: Switch to page"}));
    }

    void aboutBox()
    {
        MainWinodw w;
        support::MessageBoxWatcher boxes;
        support::LogCapture log;
        w.action_about->trigger();
        QCOMPARE(boxes.count(), 1);
        const support::MessageBoxRecord box = boxes.boxes().first();
        QCOMPARE(box.title, QStringLiteral("About"));
        QCOMPARE(box.icon, QMessageBox::NoIcon);
        QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QVERIFY(box.modal);
        QVERIFY(!box.hasParent);
        const QStringList lines = box.text.split('\n');
        QCOMPARE(lines.size(), 7);
        QCOMPARE(lines.mid(0, 5),
                 (QStringList{"你好，欢迎使用Sonvire小工具o(^▽^)o", "本工具目前支持以下几项功能：",
                              "1.支持软件在线更新", "2.通过歌曲名称、歌手名、ID或者链接下载歌曲",
                              "3.目前支持xxxx"}));
        QVERIFY2(lines[5].contains(QStringLiteral("测试论坛")) && lines[5].contains(QStringLiteral("骗子")),
                 qPrintable(lines[5]));
        QVERIFY2(lines[6].contains(QStringLiteral("测试论坛")) &&
                     lines[6].contains(QStringLiteral("（https://forum.test/thread/7）")),
                 qPrintable(lines[6]));
        QCOMPARE(mw::windowLines(log), QStringList{"INFO: About Triggered"});
    }

    void updateEntryDoesNothing()
    {
        MainWinodw w;
        support::MessageBoxWatcher boxes;
        support::LogCapture log;
        w.action_update->trigger();
        QTest::qWait(100);
        QCOMPARE(boxes.count(), 0);
        QCOMPARE(mw::windowLines(log), QStringList{});
        QCOMPARE(w.stackedWidget->currentIndex(), 0);
    }

    void shortcuts()
    {
        MainWinodw w;
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        w.pbtn_page->setFocus(); // not a line edit: Ctrl+A is the window's
        support::MessageBoxWatcher boxes;
        support::LogCapture log;

        QTest::keyClick(&w, Qt::Key_U, Qt::ControlModifier);
        QTest::keyClick(&w, Qt::Key_S, Qt::ControlModifier);
        QTest::qWait(100);
        QCOMPARE(boxes.count(), 0);
        QCOMPARE(mw::windowLines(log), QStringList{});

        QTest::keyClick(&w, Qt::Key_A, Qt::ControlModifier);
        QVERIFY(boxes.waitForBoxes(1));
        QCOMPARE(boxes.boxes().first().title, QStringLiteral("About"));
        w.activateWindow(); // the box had taken the activation
        QVERIFY(QTest::qWaitForWindowActive(&w));

        // The configured player path names MusicPlayer2.exe, so the entry tries to start it (it does not
        // exist).
        log.clear();
        QTest::keyClick(&w, Qt::Key_M, Qt::ControlModifier);
        QCOMPARE(mw::windowLines(log),
                 (QStringList{"INFO: musicplayer2 triggered", "INFO: Find music player 2, open it!"}));

        // In a line edit Ctrl+A selects its text instead.
        w.ledit_input->setText(QStringLiteral("月光"));
        w.ledit_input->setFocus();
        QTest::keyClick(w.ledit_input, Qt::Key_A, Qt::ControlModifier);
        QTest::qWait(100);
        QCOMPARE(boxes.count(), 1);
        QCOMPARE(w.ledit_input->selectedText(), QStringLiteral("月光"));
    }
};

QTEST_MAIN(TestMainWindow)
#include "test_mainwindow.moc"
