// The main window and its dialogs used from the keyboard, through real key events offscreen: Tab walks every
// page in the order of the screen and leaves the result table, the table's cells cannot be typed into, Space
// checks rows, and the menus open and trigger with their letters while their titles keep their text.
#include "playlist_import_dialog.h"
#include "test_mainwindow_fixture.h"
#include "update.h"

#include <QMenu>
#include <QMenuBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QtTest>

namespace {

// The widgets that Tab visits from `first`, in order, until it is back at `first` (at most `limit` steps).
QList<QWidget *> tabWalk(QWidget *first, int limit = 60)
{
    QList<QWidget *> walk{first};
    first->setFocus(Qt::OtherFocusReason);
    for (int i = 0; i < limit; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget *now = QApplication::focusWidget();
        if (now == first)
            return walk;
        walk.append(now);
    }
    return walk; // never came back: the last ones show where it was caught
}

QStringList names(const QList<QWidget *> &widgets)
{
    QStringList out;
    for (const QWidget *widget : widgets)
        out.append(widget ? widget->objectName() : QStringLiteral("(none)"));
    return out;
}

// The widgets below `root` that Tab can reach now.
QList<QWidget *> tabStops(QWidget *root)
{
    QList<QWidget *> out;
    for (QWidget *widget : root->findChildren<QWidget *>())
        if (widget->isVisible() && widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus) &&
            !widget->focusProxy())
            out.append(widget);
    return out;
}

// Whether `b`, the stop after `a`, comes after it in reading order: on the same row (the two overlap by more
// than half the lower one's height) to its right, or on a row below.
QString readingOrderFault(const QWidget *a, const QWidget *b)
{
    const QRect ra(a->mapTo(a->window(), QPoint()), a->size());
    const QRect rb(b->mapTo(b->window(), QPoint()), b->size());
    const int overlap = qMin(ra.bottom(), rb.bottom()) - qMax(ra.top(), rb.top());
    const bool sameRow = overlap * 2 > qMin(ra.height(), rb.height());
    if (sameRow ? rb.left() >= ra.right() : rb.center().y() > ra.center().y())
        return {};
    return QStringLiteral("%1 (%2,%3 %4x%5) after %6 (%7,%8 %9x%10)")
        .arg(b->objectName())
        .arg(rb.x())
        .arg(rb.y())
        .arg(rb.width())
        .arg(rb.height())
        .arg(a->objectName())
        .arg(ra.x())
        .arg(ra.y())
        .arg(ra.width())
        .arg(ra.height());
}

// Checks that a Tab walk visits every stop of `root` once and in reading order; the stops of `region` (a
// part of the window, such as a page) come as one run in their own reading order.
void checkTabWalk(const QList<QWidget *> &walk, QWidget *root, const QList<QWidget *> &regions)
{
    QList<QWidget *> stops = tabStops(root);
    QCOMPARE(walk.size(), stops.size());
    for (QWidget *stop : stops)
        QVERIFY2(walk.count(stop) == 1, qPrintable(names(walk).join(" → ")));
    // The innermost region that holds the widget (the regions nest: a page lies inside the window).
    auto regionOf = [&](const QWidget *w) {
        for (int i = regions.size() - 1; i >= 0; --i)
            if (regions[i]->isAncestorOf(w))
                return i;
        return -1;
    };
    for (int i = 1; i < walk.size(); ++i) {
        const int from = regionOf(walk[i - 1]), to = regionOf(walk[i]);
        QVERIFY2(to >= from, qPrintable(names(walk).join(" → ")));
        if (to == from)
            QVERIFY2(readingOrderFault(walk[i - 1], walk[i]).isEmpty(),
                     qPrintable(readingOrderFault(walk[i - 1], walk[i])));
    }
}

} // namespace

class TestKeyboard : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<mw::FreshFolder> here;

    static void showAndActivate(QWidget &window)
    {
        window.show();
        QApplication::setActiveWindow(&window);
        QVERIFY(QTest::qWaitForWindowActive(&window));
    }

private Q_SLOTS:
    void init() { here = std::make_unique<mw::FreshFolder>(); }
    void cleanup() { here.reset(); }

    // The navigation buttons first, then the page shown, each top left to bottom right; a filled table is
    // one stop, not a cycle through its cells, and its rows' check boxes are none.
    void tabWalksEveryPage_data()
    {
        QTest::addColumn<int>("page");
        QTest::addColumn<int>("rows");
        QTest::newRow("search page, empty table") << 0 << 0;
        QTest::newRow("search page, twelve rows") << 0 << 12;
        QTest::newRow("settings page") << 1 << 0;
    }
    void tabWalksEveryPage()
    {
        QFETCH(int, page);
        QFETCH(int, rows);
        mw::FilledWindow w;
        showAndActivate(w);
        w.fill(rows);
        w.pbtn_get_info_2->setEnabled(true); // as after a first search
        w.tableWidget->setCurrentCell(0, 1);
        (page == 0 ? w.pbtn_page : w.pbtn_page1)->click();
        const QList<QWidget *> walk = tabWalk(w.pbtn_page);
        QCOMPARE(walk.first(), w.pbtn_page);
        QCOMPARE(walk.at(1), w.pbtn_page1);
        checkTabWalk(walk, &w, {w.centralwidget, w.stackedWidget->currentWidget()});
        if (page == 0) {
            // The first page's stops as the screen shows them.
            QCOMPARE(walk.mid(2, 4), (QList<QWidget *>{w.cbox_platform, w.ledit_input, w.cbox_download_mode,
                                                       w.pbtn_get_info}));
            QCOMPARE(walk.at(walk.indexOf(w.tableWidget) + 1), w.pbtn_get_info_2);
        }
        // Shift+Tab goes back the same way.
        QTest::keyClick(w.pbtn_page, Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), walk.last());
        w.pbtn_page1->setFocus();
        QTest::keyClick(w.pbtn_page1, Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), w.pbtn_page);
    }

    void tabWalksTheDialogs()
    {
        {
            MusicDownLoad lookup;
            PlaylistImportDialog dialog(lookup);
            showAndActivate(dialog);
            const QList<QWidget *> walk = tabWalk(dialog.cbox_site);
            QCOMPARE(walk, (QList<QWidget *>{dialog.cbox_site, dialog.ledit_playlist, dialog.pbtn_ok,
                                             dialog.pbtn_cancel}));
            checkTabWalk(walk, &dialog, {&dialog});
        }
        {
            UpdateWindow dialog(QStringLiteral("9.0.0.0"), QStringLiteral("https://127.0.0.1:9/s/x"),
                                QStringLiteral("第一行\n第二行"));
            showAndActivate(dialog);
            const QList<QWidget *> walk = tabWalk(dialog.pttEdit_information);
            QCOMPARE(walk,
                     (QList<QWidget *>{dialog.pttEdit_information, dialog.pbtn_ok, dialog.pbtn_cancel}));
            checkTabWalk(walk, &dialog, {&dialog});
            // Return still means OK: it is the dialog's default button wherever the focus is.
            QVERIFY(dialog.pbtn_ok->isDefault());
        }
    }

    // A typed key, F2 or a double click opened an editor on the title, whose new text the download ignored.
    void cellsAreReadOnly_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("typed text") << "keys";
        QTest::newRow("F2") << "F2";
        QTest::newRow("double click") << "double click";
    }
    void cellsAreReadOnly()
    {
        QFETCH(QString, how);
        mw::FilledWindow w;
        showAndActivate(w);
        w.fill(3);
        QTableWidget *table = w.tableWidget;
        table->setFocus();
        table->setCurrentCell(1, 1);
        if (how == "keys") {
            QTest::keyClicks(table, QStringLiteral("xyz"));
            QTest::keyClick(table, Qt::Key_Return);
        } else if (how == "F2") {
            QTest::keyClick(table, Qt::Key_F2);
            QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("xyz"));
        } else {
            const QRect cell = table->visualItemRect(table->item(1, 1));
            QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, cell.center());
            QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("xyz"));
        }
        for (const QLineEdit *editor : table->viewport()->findChildren<QLineEdit *>())
            QVERIFY(!editor->isVisible());
        QCOMPARE(QApplication::focusWidget(), table);
        QCOMPARE(mw::column(w, 1), (QStringList{"歌曲0", "歌曲1", "歌曲2"}));
    }

    // The boxes take no focus, so Space in the table checks: the selected rows take the opposite of the
    // current row's mark.
    void spaceChecksTheSelectedRows()
    {
        mw::FilledWindow w;
        showAndActivate(w);
        w.fill(4);
        QTableWidget *table = w.tableWidget;
        for (const QCheckBox *box : w.all_header_checkbox)
            QCOMPARE(box->focusPolicy(), Qt::NoFocus);
        table->setFocus();
        table->setCurrentCell(2, 1);
        QTest::keyClick(table, Qt::Key_Space);
        QCOMPARE(mw::checkMarks(w), QStringLiteral("1010"));
        QTest::keyClick(table, Qt::Key_Down, Qt::ShiftModifier); // rows 2 and 3 selected, 3 current
        QTest::keyClick(table, Qt::Key_Space);
        QCOMPARE(mw::checkMarks(w), QStringLiteral("1011"));
        QTest::keyClick(table, Qt::Key_Space);
        QCOMPARE(mw::checkMarks(w), QStringLiteral("1000"));
        // A click on its box still checks a row.
        QCheckBox *box = w.all_header_checkbox[1];
        QStyleOptionButton option;
        option.initFrom(box);
        const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
        QTest::mouseClick(box, Qt::LeftButton, {}, indicator.center());
        QCOMPARE(mw::checkMarks(w), QStringLiteral("1100"));
    }

    // Alt and a title's letter opens that menu, an entry's letter then triggers the entry; the texts stay
    // exactly as they were.
    void menuLetters_data()
    {
        QTest::addColumn<int>("menuIndex");
        QTest::addColumn<int>("menuKey");
        QTest::addColumn<int>("entryKey");
        QTest::addColumn<QString>("entry");
        QTest::newRow("Option, Update") << 0 << int(Qt::Key_O) << int(Qt::Key_U) << "action_update";
        QTest::newRow("Tools, Musicplayer2")
            << 1 << int(Qt::Key_T) << int(Qt::Key_M) << "action_Musicplayer2";
        QTest::newRow("Help, About") << 2 << int(Qt::Key_H) << int(Qt::Key_A) << "action_about";
    }
    void menuLetters()
    {
        QFETCH(int, menuIndex);
        QFETCH(int, menuKey);
        QFETCH(int, entryKey);
        QFETCH(QString, entry);
        MainWinodw w;
        showAndActivate(w);
        w.ledit_page1_exe->setText(QStringLiteral("C:\\no-player.exe")); // the player entry only warns
        support::MessageBoxWatcher boxes;
        QMenu *menus[] = {w.menu, w.menuTools, w.menu_2};
        QMenu *menu = menus[menuIndex];
        auto *action = w.findChild<QAction *>(entry);
        QVERIFY(action);
        QSignalSpy triggered(action, &QAction::triggered);

        QTest::keyClick(&w, Qt::Key(menuKey), Qt::AltModifier);
        QTRY_VERIFY(menu->isVisible());
        QCOMPARE(w.menubar->activeAction(), menu->menuAction());
        QTest::keyClick(menu, Qt::Key(entryKey));
        QTRY_COMPARE(triggered.count(), 1);
        QVERIFY(!menu->isVisible());

        QCOMPARE(w.menu->title(), QStringLiteral("Option"));
        QCOMPARE(w.menuTools->title(), QStringLiteral("Tools"));
        QCOMPARE(w.menu_2->title(), QStringLiteral("Help"));
        QVERIFY(!action->text().contains('&'));
    }

    // A letter that names nothing, and an entry that is disabled, do nothing.
    void menuLettersThatNameNothing()
    {
        MainWinodw w;
        showAndActivate(w);
        QVERIFY(!w.action_retry_failed->isEnabled()); // nothing has failed
        QSignalSpy retried(w.action_retry_failed, &QAction::triggered);
        QTest::keyClick(&w, Qt::Key_T, Qt::AltModifier);
        QTRY_VERIFY(w.menuTools->isVisible());
        QTest::keyClick(w.menuTools, Qt::Key_R);
        QTest::keyClick(w.menuTools, Qt::Key_Z);
        QVERIFY(w.menuTools->isVisible());
        QCOMPARE(retried.count(), 0);
        QTest::keyClick(w.menuTools, Qt::Key_Escape);
        QTRY_VERIFY(!w.menuTools->isVisible());
    }

    // Alt alone gives the bar the keyboard where the style does so (Windows); the title's letter then opens
    // its menu.
    void altThenLetter()
    {
        MainWinodw w;
        showAndActivate(w);
        if (!w.style()->styleHint(QStyle::SH_MenuBar_AltKeyNavigation, nullptr, w.menubar))
            SUPPORT_SKIP("this style gives the menu bar no keyboard on Alt");
        QTest::keyClick(&w, Qt::Key_Alt, Qt::AltModifier);
        QTRY_VERIFY(w.menubar->hasFocus());
        QTest::keyClick(w.menubar, Qt::Key_H);
        QTRY_VERIFY(w.menu_2->isVisible());
        QTest::keyClick(w.menu_2, Qt::Key_Escape);
    }
};

QTEST_MAIN(TestKeyboard)
#include "test_keyboard.moc"
