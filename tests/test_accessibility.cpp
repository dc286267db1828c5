// Every control of every page and dialog as a screen reader meets it, through Qt's accessibility layer (on
// Windows, what NVDA reads through UI Automation): a name a listener understands, and the role of its kind.
// The main window with both pages and a filled table, the playlist import dialog and the update dialog.
#include "playlist_import_dialog.h"
#include "test_mainwindow_fixture.h"
#include "update.h"

#include <QAbstractSpinBox>
#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QtTest>

namespace {

QAccessible::Role roleOfKind(const QWidget *widget)
{
    if (qobject_cast<const QCheckBox *>(widget))
        return QAccessible::CheckBox;
    if (qobject_cast<const QPushButton *>(widget))
        return QAccessible::Button;
    if (qobject_cast<const QComboBox *>(widget))
        return QAccessible::ComboBox;
    if (qobject_cast<const QSpinBox *>(widget))
        return QAccessible::SpinBox;
    if (qobject_cast<const QLineEdit *>(widget) || qobject_cast<const QPlainTextEdit *>(widget))
        return QAccessible::EditableText;
    if (qobject_cast<const QTableWidget *>(widget))
        return QAccessible::Table;
    if (qobject_cast<const QProgressBar *>(widget))
        return QAccessible::ProgressBar;
    return QAccessible::NoRole;
}

// A part that a control is made of (a combo box's field and list, a spin box's field, a table's scroll bars
// and headers): the control speaks for it.
bool isPartOfAControl(const QWidget *widget, const QWidget *form)
{
    for (const QWidget *up = widget->parentWidget(); up && up != form; up = up->parentWidget())
        if (qobject_cast<const QComboBox *>(up) || qobject_cast<const QAbstractSpinBox *>(up) ||
            qobject_cast<const QAbstractScrollArea *>(up))
            return !(qobject_cast<const QCheckBox *>(widget) &&
                     qobject_cast<const QTableWidget *>(up->parentWidget()));
    return false;
}

struct Control
{
    QString objectName;
    QString name;
    QAccessible::Role role;
    QAccessible::Role expected;
};

// The controls of `form`: every widget a user can reach with the keyboard, every control widget of a kind
// above, and the table's row check boxes.
QList<Control> controlsOf(QWidget *form)
{
    QList<Control> out;
    for (QWidget *widget : form->findChildren<QWidget *>()) {
        if (isPartOfAControl(widget, form))
            continue;
        const QAccessible::Role expected = roleOfKind(widget);
        if (expected == QAccessible::NoRole && widget->focusPolicy() == Qt::NoFocus)
            continue;
        QAccessibleInterface *a = QAccessible::queryAccessibleInterface(widget);
        out.append({widget->objectName(), a ? a->text(QAccessible::Name) : QString(),
                    a ? a->role() : QAccessible::NoRole, expected});
    }
    return out;
}

void checkControls(QWidget *form, int atLeast)
{
    const QList<Control> controls = controlsOf(form);
    QVERIFY2(controls.size() >= atLeast, qPrintable(QString::number(controls.size())));
    for (const Control &c : controls) {
        QVERIFY2(!c.name.trimmed().isEmpty(), qPrintable(c.objectName + " has no accessible name"));
        QVERIFY2(
            c.expected == QAccessible::NoRole || c.role == c.expected,
            qPrintable(QStringLiteral("%1: role %2, not %3").arg(c.objectName).arg(c.role).arg(c.expected)));
    }
}

// The name a screen reader gives the widget. Qt names a combo box after its current item on Linux (where the
// label is a relation of its own) and after its accessible name on Windows, the program's system: there the
// interface itself is asked (the Windows pass runs this test), here the name it would give.
QString nameOf(QWidget *widget)
{
#ifndef Q_OS_WIN
    if (qobject_cast<QComboBox *>(widget))
        return widget->accessibleName();
#endif
    QAccessibleInterface *a = QAccessible::queryAccessibleInterface(widget);
    return a ? a->text(QAccessible::Name) : QString();
}

} // namespace

class TestAccessibility : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void mainWindow()
    {
        mw::FreshFolder here;
        mw::FilledWindow w;
        w.fill(3);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        checkControls(&w, 20);
        // What a listener hears for the ones that carry no text of their own.
        QCOMPARE(nameOf(w.cbox_platform), QStringLiteral("平台"));
        QCOMPARE(nameOf(w.cbox_download_mode), QStringLiteral("查询模式"));
        QCOMPARE(nameOf(w.ledit_input), QStringLiteral("歌曲名称|歌手"));
        QCOMPARE(nameOf(w.tableWidget), QStringLiteral("搜索结果"));
        QCOMPARE(nameOf(w.pbar_download), QStringLiteral("下载进度"));
        QCOMPARE(nameOf(w.spin_concurrent_downloads), QStringLiteral("同时下载"));
        QCOMPARE(nameOf(w.ledit_page1_folder), QStringLiteral("歌曲下载文件夹"));
        QCOMPARE(nameOf(w.all_header_checkbox[1]), QStringLiteral("选择：歌曲1 - 歌手1"));
        // The labels stand for their fields.
        QCOMPARE(w.label_2->buddy(), w.cbox_platform);
        QCOMPARE(w.lbl_mode->buddy(), w.ledit_input);
        QCOMPARE(w.lbl_lookup_url->buddy(), w.ledit_lookup_url);
        // The query field is named after what it asks for.
        w.cbox_download_mode->setCurrentText(QStringLiteral("音乐ID"));
        QCOMPARE(nameOf(w.ledit_input), QStringLiteral("歌曲ID"));
        w.cbox_download_mode->setCurrentText(QStringLiteral("音乐地址"));
        QCOMPARE(nameOf(w.ledit_input), QStringLiteral("歌曲地址"));

        w.pbtn_page1->click(); // the settings page, as shown
        checkControls(&w, 20);
    }

    void importDialog()
    {
        mw::FreshFolder here;
        MusicDownLoad lookup;
        PlaylistImportDialog dialog(lookup);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        checkControls(&dialog, 4);
        QCOMPARE(nameOf(dialog.cbox_site), QStringLiteral("歌单来源"));
        QCOMPARE(nameOf(dialog.ledit_playlist), QStringLiteral("歌单ID或地址"));
    }

    void updateDialog()
    {
        mw::FreshFolder here;
        UpdateWindow dialog(QStringLiteral("9.9.9"), QStringLiteral("https://127.0.0.1:9/s"),
                            QStringLiteral("说明"));
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        checkControls(&dialog, 4);
        QCOMPARE(nameOf(dialog.pttEdit_information), QStringLiteral("更新内容"));
        QCOMPARE(nameOf(dialog.pbar_update), QStringLiteral("下载进度"));
    }
};

QTEST_MAIN(TestAccessibility)
#include "test_accessibility.moc"
