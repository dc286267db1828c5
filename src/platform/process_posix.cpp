// The processes of the program where there is no Windows: the desktop's file browser, and the project's own
// stand-in of cmd (sonvire-cmd), which runs the update script.
#include "platform/process.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace platform::process {

namespace {

// The stand-in interpreter beside the running program, else the first one on PATH.
QString standInInterpreter()
{
    const QString name = QStringLiteral("sonvire-cmd");
    if (QCoreApplication::instance()) {
        const QFileInfo beside(QCoreApplication::applicationDirPath() + QLatin1Char('/') + name);
        if (beside.isFile() && beside.isExecutable())
            return beside.filePath();
    }
    return QStandardPaths::findExecutable(name);
}

} // namespace

bool openFileBrowser(const QString &folder)
{
    return QProcess::startDetached(QStringLiteral("xdg-open"), {folder});
}

bool showInFileBrowser(const QString &file)
{
    // No file browser of the desktop selects a file through a command that all of them take: the folder.
    return openFileBrowser(QFileInfo(file).absolutePath());
}

bool runCommandInterpreter(const QString &command, const QString &workingDirectory)
{
    const QString interpreter = standInInterpreter();
    if (interpreter.isEmpty())
        return false;
    QProcess process;
    process.setProgram(interpreter);
    process.setArguments({QStringLiteral("/c"), command});
    process.setStandardInputFile(QProcess::nullDevice());
    process.setWorkingDirectory(workingDirectory);
    return process.startDetached();
}

QDateTime systemStarted()
{
    // Linux: "btime <seconds since the epoch>" in /proc/stat.
    QFile stat(QStringLiteral("/proc/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    for (QByteArray line = stat.readLine(4096); !line.isEmpty(); line = stat.readLine(4096)) {
        if (!line.startsWith("btime "))
            continue;
        bool ok = false;
        const qint64 seconds = line.mid(6).trimmed().toLongLong(&ok);
        return ok && seconds > 0 ? QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC) : QDateTime();
    }
    return {};
}

} // namespace platform::process
