// The processes of the program on Windows: Explorer through the shell, and the system's own cmd.exe.
#include "platform/process.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <string>
#include <windows.h>

#include <shellapi.h> // after windows.h, which it needs

namespace platform::process {

bool openFileBrowser(const QString &folder)
{
    // Explorer takes an absolute path with backslashes only (it opens some other folder for "D:/music" or a
    // relative path); the shell's "explore" verb opens it on that folder, whatever characters the path holds.
    const std::wstring path = QDir::toNativeSeparators(QFileInfo(folder).absoluteFilePath()).toStdWString();
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"explore", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    return result > 32; // larger than 32 on success, by the function's contract
}

bool showInFileBrowser(const QString &file)
{
    const std::wstring arguments = explorerSelectArguments(file).toStdWString();
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", L"explorer.exe", arguments.c_str(), nullptr, SW_SHOWNORMAL));
    return result > 32; // larger than 32 on success, by the function's contract
}

bool runCommandInterpreter(const QString &command, const QString &workingDirectory)
{
    QProcess process;
    // The system's own cmd.exe: a bare name would be looked up in the program's folder and the current one
    // before the system folder.
    wchar_t system[MAX_PATH];
    const UINT length = GetSystemDirectoryW(system, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return false;
    process.setProgram(QString::fromWCharArray(system, int(length)) + QStringLiteral("\\cmd.exe"));
    // cmd reads its command line itself; Qt's argument quoting would change what it sees.
    process.setNativeArguments(QStringLiteral("/c ") + command);
    process.setWorkingDirectory(workingDirectory);
    return process.startDetached();
}

QDateTime systemStarted()
{
    // The milliseconds since the system started, counted on (GetTickCount64 does not wrap).
    return QDateTime::currentDateTimeUtc().addMSecs(-qint64(GetTickCount64()));
}

} // namespace platform::process
