#include "platform/process.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace platform::process {

namespace {

#ifndef Q_OS_WIN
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
#endif

} // namespace

bool runCommandInterpreter(const QString &command, const QString &workingDirectory)
{
    QProcess process;
#ifdef Q_OS_WIN
    // cmd reads its command line itself; Qt's argument quoting would change what it sees.
    process.setProgram(QStringLiteral("cmd.exe"));
    process.setNativeArguments(QStringLiteral("/c ") + command);
#else
    const QString interpreter = standInInterpreter();
    if (interpreter.isEmpty())
        return false;
    process.setProgram(interpreter);
    process.setArguments({QStringLiteral("/c"), command});
    process.setStandardInputFile(QProcess::nullDevice());
#endif
    process.setWorkingDirectory(workingDirectory);
    return process.startDetached();
}

} // namespace platform::process
