// Path rules elsewhere: "/" alone separates, and the file systems count a name in bytes of its UTF-8 form.
#include "platform/files.h"

namespace platform::files {

QString joinPath(const QString &folder, const QString &name)
{
    if (folder.isEmpty())
        return name;
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + separator() + name;
}

int fileNameUnits(const QString &name)
{
    return name.toUtf8().size();
}

} // namespace platform::files
