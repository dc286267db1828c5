// The processes of the program where there is no Windows: the desktop's file browser, and the project's own
// stand-in of cmd (sonvire-cmd), which runs the update script.
#include "platform/process.h"

#include <QCoreApplication>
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

} // namespace platform::process
