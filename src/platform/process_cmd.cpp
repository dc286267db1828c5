#include "platform/process.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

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
    // The system's own cmd.exe: a bare name would be looked up in the program's folder and the current one
    // before the system folder.
    wchar_t system[MAX_PATH];
    const UINT length = GetSystemDirectoryW(system, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return false;
    process.setProgram(QString::fromWCharArray(system, int(length)) + QStringLiteral("\\cmd.exe"));
    // cmd reads its command line itself; Qt's argument quoting would change what it sees.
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
