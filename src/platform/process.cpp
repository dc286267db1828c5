#include "platform/process.h"

#include "platform/log.h"

#include <QProcess>

#include <cstdlib>

namespace platform::process {

bool startDetached(const QString &program, const QStringList &arguments, const QString &workingDirectory)
{
    return QProcess::startDetached(program, arguments, workingDirectory);
}

void exitNow(int status)
{
    log::flush();
    std::_Exit(status);
}

} // namespace platform::process
