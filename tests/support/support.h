#pragma once
// Helpers shared by the tests and the benchmarks: answering message boxes, capturing log lines, fresh
// folders and child processes. The loopback stand-ins are in standin/standin.h.
#include <QImage>
#include <QList>
#include <QMap>
#include <QMessageBox>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

// Skips the running test with a reason. Qt 5's QSKIP(statement, ...) keeps a variadic slot for Qt 4's skip
// mode and ignores what is passed there; left empty it trips clang's -Wgnu-zero-variadic-macro-arguments
// before C++20, so the slot gets a word.
#define SUPPORT_SKIP(reason) QSKIP(reason, ignored)

namespace support {

// One message box as it was shown.
struct MessageBoxRecord
{
    QString title;
    QString text;
    Qt::TextFormat textFormat = Qt::AutoText; // how the box renders its text
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    bool modal = false;
    bool hasParent = false;
};

// Watches the application's top-level widgets on the GUI thread (a timer, so it also runs inside the nested
// event loop of a modal box) and answers every visible QMessageBox: records it, then presses its OK button,
// or its default or escape button when it has no OK button. Create it on the GUI thread before the box can
// appear; it watches until destroyed.
class MessageBoxWatcher : public QObject
{
    Q_OBJECT
public:
    explicit MessageBoxWatcher(QObject *parent = nullptr);

    QList<MessageBoxRecord> boxes() const { return boxes_; }
    int count() const { return boxes_.size(); }
    void clear() { boxes_.clear(); }
    // Processes events until `n` boxes have been answered; false when the time ran out.
    bool waitForBoxes(int n, int timeoutMs = 20000);
    // From now on a box with a button of this text is answered with that button.
    void setAnswer(const QString &buttonText) { answer_ = buttonText; }

private:
    void poll();

    QTimer timer_;
    QList<MessageBoxRecord> boxes_;
    QList<QPointer<QMessageBox>> answered_;
    QString answer_;
};

// Collects the log lines, formatted as the program writes them, through platform::log::setSink. Configures
// the log format first when nothing has yet. Thread-safe: worker threads log too. One at a time.
class LogCapture
{
public:
    struct Entry
    {
        QtMsgType type;
        QString line;    // the whole line: time, file, line number, level, message
        QString level;   // "INFO", "WARNING", "ERROR"...
        QString message; // the text after "LEVEL: "
    };

    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QList<Entry> entries() const;
    QStringList lines() const;
    QStringList messages() const;
    // "LEVEL: message" of each line, e.g. "INFO: 20", which is what most assertions want.
    QStringList levelMessages() const;
    bool containsMessage(const QString &message) const;
    void clear();

private:
    mutable QMutex mutex_;
    QList<Entry> entries_;
};

// A fresh empty folder, removed with everything in it at the end.
class TempFolder
{
public:
    TempFolder();
    QString path() const { return dir_.path(); }
    // path() + "/" + relative
    QString filePath(const QString &relative) const;
    // Writes a file below the folder, creating the folders on its way; false on failure.
    bool write(const QString &relative, const QByteArray &data) const;
    // The contents of a file below the folder; empty when it cannot be read.
    QByteArray read(const QString &relative) const;
    bool exists(const QString &relative) const;
    // The names of the entries of the folder (or of a folder below it), sorted.
    QStringList entries(const QString &relative = {}) const;

private:
    QTemporaryDir dir_;
};

// The bytes of the file at `path`, or "<missing>" when it cannot be read (so that a comparison says so).
QByteArray readFile(const QString &path);
// Writes `bytes` as the file at `path`; false on failure.
bool writeFile(const QString &path, const QByteArray &bytes);

// A picture of one colour, `size` pixels, encoded in `format` ("PNG", "JPG").
QByteArray picture(const char *format, QRgb colour, QSize size = QSize(24, 24));

// A shell program at `path` (its folder made) that, when started, writes into `marker` what printf makes of
// `printfArgs` (by default "<count>|<first>|<second>|..."), in one step: written beside it, then renamed.
// Not on Windows.
bool writeRecordingProgram(const QString &path, const QString &marker,
                           const QByteArray &printfArgs = "'%s|' \"$#\" \"$@\"");

struct ProcessResult
{
    bool started = false;
    bool timedOut = false; // killed after the time-out
    bool crashed = false;  // ended by a signal
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs `program` to its end with the current environment plus `extraEnv` (a variable set to "" stays set,
// empty), standard input closed. Kills it after `timeoutMs`.
ProcessResult runProcess(const QString &program, const QStringList &args = {}, const QString &workingDir = {},
                         const QMap<QString, QString> &extraEnv = {}, int timeoutMs = 120000);

} // namespace support
