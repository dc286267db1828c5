// Every window and dialog drawn at one display scale, the factor of QT_SCALE_FACTOR (CTest runs this test at
// 1, 1.25, 1.5, 1.75 and 2): each label, button, check box, combo box item, group title and header text fits
// the widget that shows it, no two of those widgets overlap, none reaches out of the widgets that hold it,
// and the fixed windows keep their 100 % size in the scale's pixels.
#include "playlist_import_dialog.h"
#include "test_mainwindow_fixture.h"
#include "update.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QStyleOption>
#include <QtTest>

namespace {

double expectedScale()
{
    bool ok = false;
    const double factor = qEnvironmentVariable("QT_SCALE_FACTOR").toDouble(&ok);
    return ok ? factor : 1.0;
}

QString where(const QWidget *widget)
{
    QString path = widget->objectName();
    for (const QWidget *up = widget->parentWidget(); up && !up->isWindow(); up = up->parentWidget())
        if (!up->objectName().startsWith(QLatin1String("qt_")) && !up->objectName().isEmpty())
            path = up->objectName() + '/' + path;
    return path;
}

QString rectText(const QRect &r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// Where the ink of a one-line text lies when it is drawn into `room` with the vertical alignment of `flags`:
// Qt clips a text whose line does not fit its rectangle to that rectangle, so the ink must lie inside it. A
// line box may be taller than the room as long as its glyphs are not.
QRect inkIn(const QFontMetrics &fm, const QString &text, const QRect &room, int flags)
{
    int baseline = room.top() + fm.ascent();
    if (flags & Qt::AlignVCenter)
        baseline = room.top() + (room.height() - fm.height()) / 2 + fm.ascent();
    else if (flags & Qt::AlignBottom)
        baseline = room.bottom() + 1 - fm.descent();
    const QRect ink = fm.tightBoundingRect(QString(text).remove(QLatin1Char('&')));
    return QRect(room.left(), baseline + ink.top(), fm.horizontalAdvance(QString(text).remove('&')),
                 ink.height());
}

class FitCheck
{
public:
    explicit FitCheck(QWidget *window) : window_(window) {}

    QStringList problems()
    {
        for (QWidget *widget : window_->findChildren<QWidget *>()) {
            if (!widget->isVisibleTo(window_) || widget->isWindow())
                continue;
            if (auto *label = qobject_cast<QLabel *>(widget))
                checkLabel(label);
            else if (auto *box = qobject_cast<QCheckBox *>(widget))
                checkCheckBox(box);
            else if (auto *button = qobject_cast<QPushButton *>(widget))
                checkButton(button);
            else if (auto *combo = qobject_cast<QComboBox *>(widget))
                checkCombo(combo);
            else if (auto *group = qobject_cast<QGroupBox *>(widget))
                checkGroup(group);
            else if (auto *header = qobject_cast<QHeaderView *>(widget))
                checkHeader(header);
        }
        checkOverlaps();
        return problems_;
    }

private:
    void fail(const QWidget *widget, const QString &what)
    {
        problems_.append(where(widget) + ": " + what);
    }
    // A one-line text fits when its advance is no wider than the room and its ink lies within the room's
    // height.
    void needs(const QWidget *widget, const QString &text, const QRect &room, int flags = Qt::AlignVCenter)
    {
        const QRect ink = inkIn(widget->fontMetrics(), text, room, flags);
        if (ink.width() > room.width() || ink.top() < room.top() || ink.bottom() > room.bottom())
            fail(widget, QStringLiteral("\"%1\" needs %2 (its ink), has %3")
                             .arg(text, rectText(ink), rectText(room)));
    }
    // A widget that shows a text lies inside every widget that holds it, up to the window.
    void inside(QWidget *widget)
    {
        leaves_.append(widget);
        QRect rect = widget->rect();
        for (QWidget *child = widget, *up = widget->parentWidget(); up; child = up, up = up->parentWidget()) {
            rect.translate(child->pos());
            if (!up->rect().contains(rect)) {
                fail(widget, QStringLiteral("%1 reaches out of %2 (%3)")
                                 .arg(rectText(rect), up->objectName(), rectText(up->rect())));
                return;
            }
            if (up == window_)
                return;
        }
    }

    void checkLabel(QLabel *label)
    {
        if (label->text().isEmpty() || label->textFormat() == Qt::RichText)
            return;
        inside(label);
        QRect room = label->contentsRect().adjusted(label->margin(), label->margin(), -label->margin(),
                                                    -label->margin());
        const QFontMetrics fm = label->fontMetrics();
        if (label->wordWrap() || label->text().contains('\n')) {
            const QRect need = fm.boundingRect(room, Qt::TextWordWrap | int(label->alignment()), label->text());
            if (need.height() > room.height() || need.width() > room.width())
                fail(label, "its lines need " + rectText(need) + ", it has " + rectText(room));
        } else {
            needs(label, label->text(), room, int(label->alignment()));
        }
    }
    void checkButton(QPushButton *button)
    {
        if (button->text().isEmpty())
            return;
        inside(button);
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        if (button->isDefault())
            option.features |= QStyleOptionButton::DefaultButton;
        if (button->autoDefault())
            option.features |= QStyleOptionButton::AutoDefaultButton;
        const QRect room = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
        needs(button, button->text(), room);
    }
    void checkCheckBox(QCheckBox *box)
    {
        if (box->text().isEmpty())
            return;
        inside(box);
        QStyleOptionButton option;
        option.initFrom(box);
        option.text = box->text();
        const QRect room = box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box);
        needs(box, box->text(), room);
    }
    // Every item, not only the current one: each is shown in the box once chosen.
    void checkCombo(QComboBox *combo)
    {
        inside(combo);
        QStyleOptionComboBox option;
        option.initFrom(combo);
        option.editable = combo->isEditable();
        option.frame = combo->hasFrame();
        const QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                           QStyle::SC_ComboBoxEditField, combo);
        // The label is drawn one pixel in from each side of the field.
        const QRect room = field.adjusted(1, 0, -1, 0);
        for (int i = 0; i < combo->count(); ++i)
            needs(combo, combo->itemText(i), room);
    }
    void checkGroup(QGroupBox *group)
    {
        if (group->title().isEmpty())
            return;
        QStyleOptionGroupBox option;
        option.initFrom(group);
        option.text = group->title();
        option.lineWidth = 1;
        option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
        option.textAlignment = group->alignment();
        const QRect title =
            group->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, group);
        needs(group, group->title(), title, Qt::AlignTop);
        if (!group->rect().contains(title))
            fail(group, "its title " + rectText(title) + " reaches out of it");
        // The title's ink is drawn over nothing that the group holds.
        const QRect ink = inkIn(group->fontMetrics(), group->title(), title, Qt::AlignTop);
        for (QWidget *child : group->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
            if (child->isVisibleTo(window_) && child->geometry().intersects(ink))
                fail(child, "lies under the title of " + group->objectName());
    }
    // Each section holds its text, and the last one ends inside the view: no column is pushed out of sight.
    void checkHeader(QHeaderView *header)
    {
        if (header->orientation() != Qt::Horizontal || !header->isVisibleTo(window_))
            return;
        QAbstractItemModel *model = header->model();
        const int margin = header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
        for (int i = 0; i < header->count(); ++i) {
            const QString text = model->headerData(i, Qt::Horizontal).toString();
            needs(header, text, QRect(margin, 0, header->sectionSize(i) - 2 * margin, header->height()));
        }
        const int last = header->logicalIndex(header->count() - 1);
        const int end = header->sectionViewportPosition(last) + header->sectionSize(last);
        if (end > header->viewport()->width())
        {
            QStringList sizes;
            for (int i = 0; i < header->count(); ++i)
                sizes << QString::number(header->sectionSize(i));
            fail(header, QStringLiteral("the columns (%3) end at %1, the view at %2")
                             .arg(end)
                             .arg(header->viewport()->width())
                             .arg(sizes.join(' ')));
        }
    }
    // No two text-showing widgets overlap (one inside the other is a layout's child, never a sibling here).
    void checkOverlaps()
    {
        for (int i = 0; i < leaves_.size(); ++i)
            for (int j = i + 1; j < leaves_.size(); ++j) {
                QWidget *a = leaves_[i], *b = leaves_[j];
                if (a->isAncestorOf(b) || b->isAncestorOf(a))
                    continue;
                const QRect ra(a->mapTo(window_, QPoint()), a->size());
                const QRect rb(b->mapTo(window_, QPoint()), b->size());
                if (ra.intersects(rb))
                    fail(a, "overlaps " + where(b));
            }
    }

    QWidget *window_;
    QList<QWidget *> leaves_;
    QStringList problems_;
};

void checkFits(QWidget *window)
{
    const QStringList problems = FitCheck(window).problems();
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join("\n")));
}

// Shows a window as the user gets it, at the display's scale.
void showAt(QWidget &window)
{
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.devicePixelRatioF(), expectedScale());
}

} // namespace

class TestFormFit : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<mw::FreshFolder> here;

private Q_SLOTS:
    // The dialog font of a Chinese Windows 10, Microsoft YaHei UI at 9 pt, which the program takes from the
    // system there; Noto Sans CJK SC, which the Wine prefix also puts in its place, stands for it.
    void initTestCase()
    {
        QFont font(QStringLiteral("Noto Sans CJK SC"));
        font.setPointSize(9);
        QApplication::setFont(font);
        QVERIFY2(QFontInfo(QApplication::font()).family().contains(QLatin1String("Noto Sans CJK")),
                 qPrintable(QFontInfo(QApplication::font()).family()));
    }
    void init() { here = std::make_unique<mw::FreshFolder>(); }
    void cleanup() { here.reset(); }

    // The window is 620 x 470 in every scale's pixels, so 775 x 588 device pixels at 125 %: it fits a
    // 1366 x 768 screen there and a 1920 x 1080 one at 150 %.
    void mainWindowKeepsItsSize()
    {
        MainWinodw w;
        showAt(w);
        QCOMPARE(w.size(), QSize(620, 470));
        QCOMPARE(w.minimumSize(), w.maximumSize());
        const QSize device = w.size() * expectedScale();
        QVERIFY(device.width() <= 1920 && device.height() <= 1080 - 40); // above a task bar, even at 200 %
    }

    // The icon holds the title bar's and Alt+Tab's sizes at this scale (16 and 32 pixels times the scale), so
    // that Windows scales none of them.
    void windowIconHasTheScalesSizes()
    {
        QVERIFY(QDir().mkpath(QStringLiteral("material")));
        QVERIFY(QFile::copy(QStringLiteral(SONVIRE_SOURCE_DIR "/material/logo.ico"),
                            QStringLiteral("material/logo.ico")));
        MainWinodw w;
        const QList<QSize> sizes = w.windowIcon().availableSizes();
        for (const int base : {16, 32}) {
            const int side = qRound(base * expectedScale());
            QVERIFY2(sizes.contains(QSize(side, side)), qPrintable(QStringLiteral("no %1 px icon").arg(side)));
        }
    }

    // Each state of the search page's changing texts (the mode label, the select-all button, the table's
    // row numbers) and the settings page.
    void mainWindow_data()
    {
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("rows");
        QTest::addColumn<bool>("selectAllPressed");
        QTest::newRow("search by name, empty") << 0 << "音乐名称|歌手" << 0 << false;
        QTest::newRow("search by id, 10 rows") << 0 << "音乐ID" << 10 << false;
        QTest::newRow("search by address, 10 rows") << 0 << "音乐地址" << 10 << true;
        QTest::newRow("search by name, 1200 rows") << 0 << "音乐名称|歌手" << 1200 << true;
        QTest::newRow("settings page") << 1 << "音乐名称|歌手" << 0 << false;
    }
    void mainWindow()
    {
        QFETCH(int, page);
        QFETCH(QString, mode);
        QFETCH(int, rows);
        QFETCH(bool, selectAllPressed);
        mw::FilledWindow w;
        showAt(w);
        w.cbox_download_mode->setCurrentText(mode);
        w.fill(rows);
        if (selectAllPressed)
            w.pbth_autocheck->click();
        (page == 0 ? w.pbtn_page : w.pbtn_page1)->click();
        // The table lays itself out in steps (its headers' widths, then the last column's stretch, each on a
        // posted event or a zero timer): they are all done once the events have settled.
        QTest::qWait(100);
        checkFits(&w);
    }

    // The progress lines, and the refusals of real inputs as OK shows them.
    void importDialog_data()
    {
        QTest::addColumn<QString>("progress");
        QTest::addColumn<QString>("input");
        QTest::newRow("before OK") << "" << "";
        QTest::newRow("a long progress line") << "正在查询歌曲 1200/1300，120 首失败" << "";
        QTest::newRow("an empty input") << "" << " ";
        QTest::newRow("a song address") << "" << "https://www.kugou.com/song/#hash=1";
        QTest::newRow("a long address")
            << "" << "https://www.kugou.com/yy/html/rank.html?from=homepage&id=8888&page=2&sort=hot&share=1";
        QTest::newRow("an id of full-width digits") << "" << "１２３ 45";
        QTest::newRow("a long id") << "" << QString(120, '7') + " 8";
    }
    void importDialog()
    {
        QFETCH(QString, progress);
        QFETCH(QString, input);
        MusicDownLoad lookup;
        PlaylistImportDialog dialog(lookup);
        showAt(dialog);
        const int width = dialog.width();
        if (input.isEmpty()) {
            dialog.lbl_progress->setText(progress);
        } else {
            dialog.ledit_playlist->setText(input);
            dialog.pbtn_ok->click();
            QVERIFY(!dialog.running());
            QVERIFY(!dialog.lbl_progress->text().isEmpty());
        }
        QCOMPARE(dialog.width(), width);
        QTest::qWait(50);
        checkFits(&dialog);
    }

    void updateDialog()
    {
        UpdateWindow dialog(QStringLiteral("10.20.30.40"), QStringLiteral("https://127.0.0.1:9/s/x"),
                            QStringLiteral("修复了若干问题\n新增歌单导入"));
        showAt(dialog);
        QCOMPARE(dialog.size(), QSize(300, 400));
        checkFits(&dialog);
    }

    // The message boxes that the window shows, as it shows them.
    void messageBoxes_data()
    {
        QTest::addColumn<QString>("title");
        QTest::newRow("About") << "About";
        QTest::newRow("no song checked") << "warning";
    }
    void messageBoxes()
    {
        QFETCH(QString, title);
        MainWinodw w;
        showAt(w);
        QStringList problems;
        QString seen;
        // Checked while it is up, then closed.
        QTimer::singleShot(0, [&] {
            QTRY_VERIFY(QApplication::activeModalWidget());
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            QVERIFY(box);
            QVERIFY(QTest::qWaitForWindowExposed(box));
            seen = box->windowTitle();
            problems = FitCheck(box).problems();
            box->button(QMessageBox::Ok)->click();
        });
        if (title == "About")
            w.action_about->trigger();
        else
            w.pbtn_download->click();
        QCOMPARE(seen, title);
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join("\n")));
    }
};

QTEST_MAIN(TestFormFit)
#include "test_form_fit.moc"
