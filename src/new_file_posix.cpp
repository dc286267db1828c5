// A new file elsewhere: the owner-only one is created with mode 0600, never readable by others.
#include "new_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool openNewFile(const QString &path, bool ownerOnly, QFile &file, QString *error)
{
    if (!ownerOnly) {
        file.setFileName(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return true;
        *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) {
        *error = QStringLiteral("cannot create %1").arg(path);
        return false;
    }
    if (file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle))
        return true;
    *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
    return false;
}
