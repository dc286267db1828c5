// Replacing a file on Windows, through Win32 with long paths.
#include "platform/replacing_file.h"

#include <QDir>
#include <QFileInfo>

#include <string>
#include <windows.h>

namespace platform::files {

namespace {

// The form of a path that lifts the 260-character limit of the Windows API ("\\?\C:\..." or
// "\\?\UNC\server\share\..."): a song name of up to 255 units in a folder easily passes 260. That form is
// taken literally, so the path is made absolute, cleaned and given backslashes first.
std::wstring longPath(const QString &path)
{
    QString p = QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    if (p.startsWith(QLatin1String("\\\\?\\")))
        return p.toStdWString();
    if (p.startsWith(QLatin1String("\\\\")))
        p = QLatin1String("\\\\?\\UNC\\") + p.mid(2);
    else
        p = QLatin1String("\\\\?\\") + p;
    return p.toStdWString();
}

} // namespace

bool replaceFile(const QString &from, const QString &to)
{
    return MoveFileExW(longPath(from).c_str(), longPath(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

} // namespace platform::files
