#include "support/support.h"

#include "platform/log.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>

namespace support {

// ---- MessageBoxWatcher -----------------------------------------------------------------------------------

MessageBoxWatcher::MessageBoxWatcher(QObject *parent) : QObject(parent)
{
    timer_.setInterval(20);
    connect(&timer_, &QTimer::timeout, this, &MessageBoxWatcher::poll);
    timer_.start();
}

bool MessageBoxWatcher::waitForBoxes(int n, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (boxes_.size() < n) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

void MessageBoxWatcher::poll()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *box = qobject_cast<QMessageBox *>(widget);
        if (!box || !box->isVisible() || answered_.contains(box))
            continue;
        MessageBoxRecord record;
        record.title = box->windowTitle();
        record.text = box->text();
        record.textFormat = box->textFormat();
        record.icon = box->icon();
        record.buttons = box->standardButtons();
        record.modal = box->isModal();
        record.hasParent = box->parentWidget() != nullptr;
        boxes_.append(record);
        answered_.append(box);

        QAbstractButton *button = nullptr;
        for (QAbstractButton *b : box->buttons())
            if (!answer_.isEmpty() && b->text() == answer_)
                button = b;
        if (!button)
            button = box->button(QMessageBox::Ok);
        if (!button)
            button = box->defaultButton();
        if (!button)
            button = box->escapeButton();
        if (button)
            button->click();
        else
            box->done(0);
    }
    answered_.removeAll(nullptr);
}

// ---- LogCapture ------------------------------------------------------------------------------------------

LogCapture::LogCapture()
{
    platform::log::configure();
    platform::log::setSink([this](QtMsgType type, const QString &line) {
        static const QRegularExpression pattern(QStringLiteral("^.*?\\[line:-?\\d+\\]  ([A-Z]+): (.*)$"),
                                                QRegularExpression::DotMatchesEverythingOption);
        const QRegularExpressionMatch m = pattern.match(line);
        QMutexLocker lock(&mutex_);
        // The mutex is this object's first member, so QMutexLocker's null check of its address makes the
        // analyser assume `this` may be null.
        // NOLINTNEXTLINE(clang-analyzer-core.CallAndMessage)
        entries_.append({type, line, m.captured(1), m.hasMatch() ? m.captured(2) : line});
    });
}

LogCapture::~LogCapture()
{
    platform::log::setSink({});
}

QList<LogCapture::Entry> LogCapture::entries() const
{
    QMutexLocker lock(&mutex_);
    return entries_;
}

QStringList LogCapture::lines() const
{
    QStringList out;
    for (const Entry &e : entries())
        out.append(e.line);
    return out;
}

QStringList LogCapture::messages() const
{
    QStringList out;
    for (const Entry &e : entries())
        out.append(e.message);
    return out;
}

QStringList LogCapture::levelMessages() const
{
    QStringList out;
    for (const Entry &e : entries())
        out.append(e.level + QStringLiteral(": ") + e.message);
    return out;
}

bool LogCapture::containsMessage(const QString &message) const
{
    return messages().contains(message);
}

void LogCapture::clear()
{
    QMutexLocker lock(&mutex_);
    entries_.clear();
}

// ---- TempFolder ------------------------------------------------------------------------------------------

TempFolder::TempFolder() : dir_(QDir::tempPath() + QStringLiteral("/sonvire-test-XXXXXX"))
{
    if (!dir_.isValid())
        qFatal("cannot create a temporary folder: %s", qPrintable(dir_.errorString()));
}

QString TempFolder::filePath(const QString &relative) const
{
    return dir_.path() + QLatin1Char('/') + relative;
}

bool TempFolder::write(const QString &relative, const QByteArray &data) const
{
    const QString path = filePath(relative);
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return "<missing>";
    return f.readAll();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QByteArray picture(const char *format, QRgb colour, QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

bool writeRecordingProgram(const QString &path, const QString &marker, const QByteArray &printfArgs)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray to = marker.toUtf8();
    file.write("#!/bin/sh\nprintf " + printfArgs + " > '" + to + ".part'\nmv '" + to + ".part' '" + to +
               "'\n");
    file.close();
    return file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QByteArray TempFolder::read(const QString &relative) const
{
    QFile file(filePath(relative));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool TempFolder::exists(const QString &relative) const
{
    return QFileInfo::exists(filePath(relative));
}

QStringList TempFolder::entries(const QString &relative) const
{
    return QDir(relative.isEmpty() ? path() : filePath(relative))
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// ---- runProcess ------------------------------------------------------------------------------------------

ProcessResult runProcess(const QString &program, const QStringList &args, const QString &workingDir,
                         const QMap<QString, QString> &extraEnv, int timeoutMs)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (auto it = extraEnv.cbegin(); it != extraEnv.cend(); ++it)
        env.insert(it.key(), it.value());
    process.setProcessEnvironment(env);
    if (!workingDir.isEmpty())
        process.setWorkingDirectory(workingDir);
    process.setStandardInputFile(QProcess::nullDevice());

    ProcessResult result;
    process.start(program, args);
    result.started = process.waitForStarted(30000);
    if (!result.started)
        return result;
    if (!process.waitForFinished(timeoutMs)) {
        result.timedOut = true;
        process.kill();
        process.waitForFinished(30000);
    }
    result.crashed = process.exitStatus() == QProcess::CrashExit;
    result.exitCode = result.crashed ? -1 : process.exitCode();
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

} // namespace support
