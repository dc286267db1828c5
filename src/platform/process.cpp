#include "platform/process.h"

#include "platform/log.h"

#include <QProcess>

#include <cstdlib>
#ifdef Q_OS_WIN
#include <QDir>
#include <QFileInfo>
#include <string>
#include <windows.h>
#include <shellapi.h>
#endif

namespace platform::process {

bool startDetached(const QString &program, const QStringList &arguments, const QString &workingDirectory)
{
    return QProcess::startDetached(program, arguments, workingDirectory);
}

bool openFileBrowser(const QString &folder)
{
#ifdef Q_OS_WIN
    // Explorer takes an absolute path with backslashes only (it opens some other folder for "D:/music" or a
    // relative path); the shell's "explore" verb opens it on that folder, whatever characters the path holds.
    const std::wstring path = QDir::toNativeSeparators(QFileInfo(folder).absoluteFilePath()).toStdWString();
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"explore", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    return result > 32; // larger than 32 on success, by the function's contract
#else
    return QProcess::startDetached(QStringLiteral("xdg-open"), {folder});
#endif
}

void exitNow(int status)
{
    log::flush();
    std::_Exit(status);
}

} // namespace platform::process
