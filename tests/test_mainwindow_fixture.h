#pragma once
// Shared by the main window's tests: a fresh working directory for each test, the file choosers answered
// programmatically, and the texts that the status column shows over time.
#include "MainWinodw.h"
#include "support/support.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <QtTest>

namespace mw {

// The window writes config.ini and music/ into the working directory, so every test runs in a fresh one.
class FreshFolder
{
public:
    FreshFolder() : previous_(QDir::currentPath()) { QDir::setCurrent(folder_.path()); }
    ~FreshFolder() { QDir::setCurrent(previous_); }
    FreshFolder(const FreshFolder &) = delete;
    FreshFolder &operator=(const FreshFolder &) = delete;

    const support::TempFolder &folder() const { return folder_; }
    QString path() const { return folder_.path(); }
    // The working directory as the program writes it: absolute, native separators, no trailing one.
    QString native() const { return QDir::toNativeSeparators(QDir(folder_.path()).absolutePath()); }
    QString nativeFile(const QString &relative) const
    {
        return QDir::toNativeSeparators(folder_.filePath(relative));
    }
    QString defaultFolder() const { return native() + QDir::separator() + "music" + QDir::separator(); }
    QString defaultPlayer() const
    {
        return native() + QDir::separator() + "MusicPlayer2_x64" + QDir::separator() + "MusicPlayer2.exe";
    }

private:
    support::TempFolder folder_;
    QString previous_;
};

// A window whose result table a test fills with records of its own, as a lookup's table fill does.
class FilledWindow : public MainWinodw
{
public:
    // `rows` records "歌曲<i>" by "歌手<i>", each with an address and lyrics.
    void fill(int rows)
    {
        MusicDownLoad &client = *music_download;
        client.Clear();
        for (int i = 0; i < rows; ++i) {
            client.music_title << QStringLiteral("歌曲%1").arg(i);
            client.music_author << QStringLiteral("歌手%1").arg(i);
            client.music_download_url << QVariant(QStringLiteral("https://127.0.0.1:9/%1.mp3").arg(i));
            client.music_lrc << QVariant(QStringLiteral("[00:00.00]词"));
            client.music_pic_url << QVariant();
        }
        add_qtablewidget();
    }
};

// What a file chooser looked like when it was answered.
struct ChooserRecord
{
    QString title;
    bool parentIsWindow = false;
    QFileDialog::FileMode mode = QFileDialog::AnyFile;
    QStringList nameFilters;
};

// Answers the next file choosers that open: types `answers[i]` into the i-th one's name field and accepts,
// or cancels it when the answer is a null QString.
class ChooserAnswers : public QObject
{
public:
    ChooserAnswers(QWidget *window, QList<QString> answers) : window_(window), answers_(std::move(answers))
    {
        timer_.setInterval(20);
        connect(&timer_, &QTimer::timeout, this, &ChooserAnswers::poll);
        timer_.start();
    }
    QList<ChooserRecord> records() const { return records_; }

private:
    void poll()
    {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *dialog = qobject_cast<QFileDialog *>(widget);
            if (!dialog || !dialog->isVisible() || answered_.contains(dialog) || answers_.isEmpty())
                continue;
            answered_.append(dialog);
            records_.append({dialog->windowTitle(), dialog->parentWidget() == window_, dialog->fileMode(),
                             dialog->nameFilters()});
            const QString answer = answers_.takeFirst();
            if (answer.isNull()) {
                dialog->reject();
                continue;
            }
            if (auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
                name->setText(answer);
            static_cast<QDialog *>(dialog)->accept(); // QFileDialog::accept checks the typed path
        }
        answered_.removeAll(nullptr);
    }

    QWidget *window_;
    QList<QString> answers_;
    QList<ChooserRecord> records_;
    QList<QPointer<QFileDialog>> answered_;
    QTimer timer_;
};

// Every text written into the status column, as "row:text", in the order written.
class StatusLog : public QObject
{
public:
    explicit StatusLog(MainWinodw &window) : table_(window.tableWidget)
    {
        connect(table_->model(), &QAbstractItemModel::dataChanged, this,
                [this](const QModelIndex &from, const QModelIndex &to) {
                    for (int row = from.row(); row <= to.row(); ++row)
                        if (from.column() <= 5 && to.column() >= 5 && table_->item(row, 5))
                            entries_.append(QString::number(row) + ':' + table_->item(row, 5)->text());
                });
    }
    QStringList entries() const { return entries_; }
    // The texts of one row, in order.
    QStringList row(int index) const
    {
        QStringList out;
        const QString prefix = QString::number(index) + ':';
        for (const QString &entry : entries_)
            if (entry.startsWith(prefix))
                out.append(entry.mid(prefix.size()));
        return out;
    }

private:
    QTableWidget *table_;
    QStringList entries_;
};

// Waits until the search page's lookup has answered and its answer is shown (a box of it answered by the
// test's watcher); false when the time ran out.
inline bool waitForLookup(const MainWinodw &window, int timeoutMs = 20000)
{
    return QTest::qWaitFor([&window] { return !window.lookup_running(); }, timeoutMs);
}

// Presses the get-info or the next-page button and waits for the lookup it starts.
inline bool lookUp(MainWinodw &window, QAbstractButton *button)
{
    button->click();
    return window.lookup_running() && waitForLookup(window);
}

// "LEVEL: message" of the lines that the window itself logged (Qt's platform plugin logs a few of its own).
inline QStringList windowLines(const support::LogCapture &log)
{
    QStringList out;
    for (const support::LogCapture::Entry &entry : log.entries())
        if (entry.line.contains(QLatin1String("  MainWinodw.cpp[line:")))
            out.append(entry.level + QStringLiteral(": ") + entry.message);
    return out;
}

// The check states of the rows, "1" checked and "0" unchecked, e.g. "1000".
inline QString checkMarks(const MainWinodw &window)
{
    QString out;
    for (const QCheckBox *box : window.all_header_checkbox)
        out += box->isChecked() ? '1' : '0';
    return out;
}

// The texts of one column, row by row.
inline QStringList column(const MainWinodw &window, int index)
{
    QStringList out;
    for (int row = 0; row < window.tableWidget->rowCount(); ++row) {
        const QTableWidgetItem *item = window.tableWidget->item(row, index);
        out.append(item ? item->text() : QString());
    }
    return out;
}

} // namespace mw
