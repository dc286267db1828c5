// Path rules of Windows: "\" and "/" both separate, and NTFS counts a name in UTF-16 code units.
#include "platform/files.h"

namespace platform::files {

QString joinPath(const QString &folder, const QString &name)
{
    if (folder.isEmpty())
        return name;
    const bool endsWithSeparator = folder.endsWith(QLatin1Char('\\')) || folder.endsWith(QLatin1Char('/'));
    return endsWithSeparator ? folder + name : folder + separator() + name;
}

int fileNameUnits(const QString &name)
{
    return name.size();
}

} // namespace platform::files
