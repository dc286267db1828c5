// Unpacking on Windows: libzip takes UTF-8 file names, and files have no execute bit.
#include "platform/zip_os.h"

namespace platform::zip::os {

QByteArray encodedPath(const QString &path)
{
    return path.toUtf8();
}

void markExecutable(QFile &file)
{
    Q_UNUSED(file)
}

} // namespace platform::zip::os
