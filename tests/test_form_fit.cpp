// Every window and dialog drawn at one display scale, the factor of QT_SCALE_FACTOR (CTest runs this test at
// 1, 1.25, 1.5, 1.75 and 2): each label, button, check box, combo box item, group title and header text fits
// the widget that shows it, no two of those widgets overlap, none reaches out of the widgets that hold it,
// and the fixed windows keep their 100 % size in the scale's pixels.
#include "playlist_import_dialog.h"
#include "test_mainwindow_fixture.h"
#include "update.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <QtTest>

#include <climits>
#include <cmath>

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
    void fail(const QWidget *widget, const QString &what) { problems_.append(where(widget) + ": " + what); }
    // A one-line text fits when its advance is no wider than the room and its ink lies within the room's
    // height.
    void needs(const QWidget *widget, const QString &text, const QRect &room, int flags = Qt::AlignVCenter)
    {
        const QRect ink = inkIn(widget->fontMetrics(), text, room, flags);
        if (ink.width() > room.width() || ink.top() < room.top() || ink.bottom() > room.bottom())
            fail(
                widget,
                QStringLiteral("\"%1\" needs %2 (its ink), has %3").arg(text, rectText(ink), rectText(room)));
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
            const QRect need =
                fm.boundingRect(room, Qt::TextWordWrap | int(label->alignment()), label->text());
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
        const QRect field =
            combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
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
        if (end > header->viewport()->width()) {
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

// The styles a window is measured in: the one this system gives the program, and Windows' own (the classic
// one, which every Qt has, and the native one where its plugin is there): the program's look on Windows.
QStringList stylesToMeasure()
{
    QStringList styles{QApplication::style()->objectName()};
    for (const QString &name : {QStringLiteral("windows"), QStringLiteral("windowsvista")})
        if (QStyleFactory::keys().contains(name, Qt::CaseInsensitive) &&
            !styles.contains(name, Qt::CaseInsensitive))
            styles << name;
    return styles;
}

// The application's style for one test, then the one it had.
class StyleFor
{
public:
    explicit StyleFor(const QString &name) : previous_(QApplication::style()->objectName())
    {
        QApplication::setStyle(QStyleFactory::create(name));
    }
    ~StyleFor() { QApplication::setStyle(QStyleFactory::create(previous_)); }
    StyleFor(const StyleFor &) = delete;
    StyleFor &operator=(const StyleFor &) = delete;

private:
    QString previous_;
};

} // namespace

// The text ink of `shown` as drawn on the screen, in its device pixels: white where a pixel changes when only
// the colour of the text of `coloured` (`shown` or a widget inside it) changes, black elsewhere.
QImage inkMask(QWidget *shown, QWidget *coloured)
{
    const QPalette palette = coloured->palette();
    const auto grabIn = [&](const QColor &colour) {
        QPalette painted = palette;
        for (const QPalette::ColorRole role :
             {QPalette::Text, QPalette::WindowText, QPalette::ButtonText, QPalette::HighlightedText})
            painted.setColor(role, colour);
        coloured->setPalette(painted);
        return shown->grab().toImage();
    };
    const QImage red = grabIn(Qt::red);
    const QImage blue = grabIn(Qt::blue);
    coloured->setPalette(palette);
    QImage mask(red.size(), QImage::Format_Grayscale8);
    mask.fill(0);
    mask.setDevicePixelRatio(red.devicePixelRatio());
    for (int y = 0; y < red.height(); ++y)
        for (int x = 0; x < red.width(); ++x)
            if (red.pixel(x, y) != blue.pixel(x, y))
                mask.setPixel(x, y, 255);
    return mask;
}

// The bounding box of a mask's ink within `area`; null when there is none.
QRect inkBox(const QImage &mask, const QRect &area)
{
    int left = INT_MAX, top = INT_MAX, right = -1, bottom = -1;
    const QRect within = area & mask.rect();
    for (int y = within.top(); y <= within.bottom(); ++y)
        for (int x = within.left(); x <= within.right(); ++x)
            if (qGray(mask.pixel(x, y)) != 0) {
                left = qMin(left, x);
                right = qMax(right, x);
                top = qMin(top, y);
                bottom = qMax(bottom, y);
            }
    return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

// The open list's own finish, as drawn: the last item's ink has at least as much room to the list's bottom
// edge as it would have to the top edge in the first row (in device pixels, where a pixel of difference
// shows). The last item's own glyphs are taken for both: those of another item ("QQ" above "咪咕") begin
// lower or higher in their row.
QString popupInkProblems(QComboBox *combo, QWidget *popup)
{
    QAbstractItemView *view = combo->view();
    const QImage ink = inkMask(popup, view);
    const qreal ratio = ink.devicePixelRatio();
    // An item's row in the list window, in device pixels.
    const auto itemRow = [&](int row) {
        const QRect item = view->visualRect(view->model()->index(row, 0));
        const QPoint at = view->viewport()->mapTo(popup, item.topLeft());
        return QRectF(at.x() * ratio, at.y() * ratio, item.width() * ratio, item.height() * ratio)
            .toAlignedRect();
    };
    const QRect firstRow = itemRow(0);
    const QRect lastRow = itemRow(combo->count() - 1);
    const QRect last = inkBox(ink, lastRow);
    if (last.isNull())
        return where(combo) + ": its list shows no ink for its last item";
    const int above = firstRow.top() + (last.top() - lastRow.top());
    const int below = ink.height() - 1 - last.bottom();
    if (below < above)
        return QStringLiteral(
                   "%1: in its list (%2 device px) the ink of \"%3\" (%4) ends %5 px above the bottom "
                   "edge; in the first row (%6) it would begin %7 px below the top edge")
            .arg(where(combo), rectText(QRect(QPoint(), ink.size())), combo->itemText(combo->count() - 1),
                 rectText(last))
            .arg(below)
            .arg(rectText(firstRow))
            .arg(above);
    return QString();
}

// What a drop-down list shows wrong: an item cut off or out of sight, or less room below the last item than
// above the first (the list then looks cut at its bottom edge), by its rows or by the ink drawn in them.
QString popupProblems(QComboBox *combo)
{
    combo->showPopup();
    QAbstractItemView *view = combo->view();
    QWidget *popup = view->window();
    if (!QTest::qWaitForWindowExposed(popup))
        return where(combo) + ": its list did not open";
    QTest::qWait(20);
    QString problem;
    const QRect shown(view->viewport()->mapTo(popup, QPoint()), view->viewport()->size());
    const QRect first(view->viewport()->mapTo(popup, view->visualRect(view->model()->index(0, 0)).topLeft()),
                      view->visualRect(view->model()->index(0, 0)).size());
    const QModelIndex lastIndex = view->model()->index(combo->count() - 1, 0);
    const QRect last(view->viewport()->mapTo(popup, view->visualRect(lastIndex).topLeft()),
                     view->visualRect(lastIndex).size());
    const int above = first.top();
    const int below = popup->height() - 1 - last.bottom();
    if (first.top() < shown.top() || last.bottom() > shown.bottom())
        problem =
            QStringLiteral("%1: its list (%2) shows its items %3 to %4 in %5")
                .arg(where(combo), rectText(popup->rect()), rectText(first), rectText(last), rectText(shown));
    else if (below < above)
        problem = QStringLiteral("%1: its list (%2) has %3 px below \"%4\" (%5), %6 above the first item")
                      .arg(where(combo), rectText(popup->rect()))
                      .arg(below)
                      .arg(combo->itemText(combo->count() - 1), rectText(last))
                      .arg(above);
    else
        problem = popupInkProblems(combo, popup);
    combo->hidePopup();
    for (int i = 0; i < 100 && popup->isVisible(); ++i)
        QTest::qWait(10);
    return problem;
}

// Where a widget's text lies, in its own coordinates: the pixels that change when only the colour of text
// changes (device pixels are divided down, rounding outwards).
QRect textInk(QWidget *widget)
{
    const QImage ink = inkMask(widget, widget);
    const QRect box = inkBox(ink, ink.rect());
    if (box.isNull())
        return QRect();
    const qreal ratio = ink.devicePixelRatio();
    return QRect(QPoint(int(box.left() / ratio), int(box.top() / ratio)),
                 QPoint(int(std::ceil((box.right() + 1) / ratio)) - 1,
                        int(std::ceil((box.bottom() + 1) / ratio)) - 1));
}

// A spin box's text, at its widest value, has as much room before its arrows as after the box's left edge.
QString spinTextProblems(QSpinBox *spin)
{
    auto *edit = spin->findChild<QLineEdit *>();
    const QSignalBlocker quiet(spin); // a value shown here is no setting changed
    const int value = spin->value();
    spin->setValue(spin->maximum());
    const QString text = edit->text();
    const QRect ink = textInk(edit).translated(edit->pos());
    spin->setValue(value);
    QStyleOptionSpinBox option;
    option.initFrom(spin);
    option.subControls =
        QStyle::SC_SpinBoxUp | QStyle::SC_SpinBoxDown | QStyle::SC_SpinBoxFrame | QStyle::SC_SpinBoxEditField;
    option.buttonSymbols = spin->buttonSymbols();
    option.frame = spin->hasFrame();
    option.stepEnabled = QAbstractSpinBox::StepUpEnabled | QAbstractSpinBox::StepDownEnabled;
    const QRect arrows =
        spin->style()->subControlRect(QStyle::CC_SpinBox, &option, QStyle::SC_SpinBoxUp, spin) |
        spin->style()->subControlRect(QStyle::CC_SpinBox, &option, QStyle::SC_SpinBoxDown, spin);
    if (ink.isNull())
        return where(spin) + ": \"" + text + "\" shows no ink";
    const int before = ink.left();
    const int after = arrows.left() - 1 - ink.right();
    if (after < before)
        return QStringLiteral(
                   "%1: \"%2\" (%3) ends %4 px before its arrows (%5), begins %6 px after its left edge")
            .arg(where(spin), text, rectText(ink))
            .arg(after)
            .arg(rectText(arrows))
            .arg(before);
    return QString();
}

// The progress bar's "100%" lies clear of the bar: beside it, or drawn on it, inside its frame.
QString progressTextProblems(QProgressBar *bar)
{
    const int value = bar->value();
    bar->setValue(bar->maximum());
    const QRect ink = textInk(bar);
    QStyleOptionProgressBar option;
    option.initFrom(bar);
    option.state |= QStyle::State_Horizontal;
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.progress = bar->value();
    option.textVisible = true;
    option.text = bar->text();
    const QRect groove = bar->style()->subElementRect(QStyle::SE_ProgressBarGroove, &option, bar);
    const QString text = bar->text();
    bar->setValue(value);
    if (ink.isNull())
        return where(bar) + ": \"" + text + "\" shows no ink";
    if (groove.intersects(ink)) {
        // On the bar: a pixel of its frame and a pixel of room on each side.
        if (!groove.adjusted(2, 2, -2, -2).contains(ink))
            return QStringLiteral("%1: \"%2\" (%3) touches the frame of the bar (%4)")
                .arg(where(bar), text, rectText(ink), rectText(groove));
        return QString();
    }
    // Beside it, the two are spaced as the style spaces two widgets side by side in a layout.
    const int gap = ink.left() - 1 - groove.right();
    QStyle *style = bar->style();
    int room = style->pixelMetric(QStyle::PM_LayoutHorizontalSpacing, nullptr, bar);
    if (room < 0)
        room = style->layoutSpacing(QSizePolicy::DefaultType, QSizePolicy::DefaultType, Qt::Horizontal,
                                    nullptr, bar);
    if (gap < room)
        return QStringLiteral("%1: \"%2\" (%3) is %4 px from the bar (%5), not %6")
            .arg(where(bar), text, rectText(ink))
            .arg(gap)
            .arg(rectText(groove))
            .arg(room);
    return QString();
}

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
            QVERIFY2(sizes.contains(QSize(side, side)),
                     qPrintable(QStringLiteral("no %1 px icon").arg(side)));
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

    // The finish that the text check does not see, in the program's look here and in Windows' own: every
    // drop-down list shows all its items whole, each spin box's text keeps clear of its arrows, the progress
    // bar's "100%" keeps clear of the bar, and the settings page's groups end where the search page's do.
    void finish_data()
    {
        QTest::addColumn<QString>("style");
        for (const QString &style : stylesToMeasure())
            QTest::newRow(qPrintable(style)) << style;
    }
    void finish()
    {
        QFETCH(QString, style);
        StyleFor styled(style);
        mw::FilledWindow w;
        showAt(w);
        QCOMPARE(w.style()->objectName(), style.toLower());
        QStringList problems;
        for (QWidget *page : {w.page, w.page_1}) {
            w.stackedWidget->setCurrentWidget(page);
            QTest::qWait(20);
            for (QComboBox *combo : page->findChildren<QComboBox *>())
                problems << popupProblems(combo);
            for (QSpinBox *spin : page->findChildren<QSpinBox *>())
                problems << spinTextProblems(spin);
        }
        w.stackedWidget->setCurrentWidget(w.page);
        problems << progressTextProblems(w.pbar_download);
        // The two pages' groups end at the same right edge.
        const auto rightEdge = [](QWidget *page) {
            int right = 0;
            for (QWidget *child : page->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
                right = qMax(right, child->geometry().right());
            return right;
        };
        if (rightEdge(w.page_1) != rightEdge(w.page))
            problems << QStringLiteral("the settings page's groups end at %1, the search page's at %2")
                            .arg(rightEdge(w.page_1))
                            .arg(rightEdge(w.page));
        problems.removeAll(QString());
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join("\n")));
    }

    // The progress lines, and the refusals of real inputs as OK shows them.
    void importDialog_data()
    {
        QTest::addColumn<QString>("progress");
        QTest::addColumn<QString>("input");
        QTest::newRow("before OK") << ""
                                   << "";
        QTest::newRow("a long progress line") << "正在查询歌曲 1200/1300，120 首失败"
                                              << "";
        QTest::newRow("an empty input") << ""
                                        << " ";
        QTest::newRow("a song address") << ""
                                        << "https://www.kugou.com/song/#hash=1";
        QTest::newRow("a long address")
            << ""
            << "https://www.kugou.com/yy/html/rank.html?from=homepage&id=8888&page=2&sort=hot&share=1";
        QTest::newRow("an id of full-width digits") << ""
                                                    << "１２３ 45";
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
