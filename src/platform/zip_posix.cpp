// Unpacking elsewhere: file names in the file system's encoding, and the owner's execute bit kept.
#include "platform/zip_os.h"

namespace platform::zip::os {

QByteArray encodedPath(const QString &path)
{
    return QFile::encodeName(path);
}

void markExecutable(QFile &file)
{
    file.setPermissions(file.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser);
}

} // namespace platform::zip::os
