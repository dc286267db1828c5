#include "platform/process.h"

#include "platform/log.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <cstdlib>

namespace platform::process {

bool startDetached(const QString &program, const QStringList &arguments, const QString &workingDirectory)
{
    return QProcess::startDetached(program, arguments, workingDirectory);
}

QString explorerSelectArguments(const QString &file)
{
    // Explorer splits its command line itself: the path in double quotes after the comma, backslashes only.
    // A path holds no double quote, which Windows forbids in names.
    return QStringLiteral("/select,\"") + QDir::toNativeSeparators(QFileInfo(file).absoluteFilePath()) +
           QLatin1Char('"');
}

void exitNow(int status)
{
    log::flush();
    std::_Exit(status);
}

} // namespace platform::process
