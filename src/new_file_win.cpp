// A new file on Windows: the folder's permissions hold (a user's profile folder is the user's own).
#include "new_file.h"

bool openNewFile(const QString &path, bool ownerOnly, QFile &file, QString *error)
{
    Q_UNUSED(ownerOnly)
    file.setFileName(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return true;
    *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
    return false;
}
