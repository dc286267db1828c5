#include "new_file.h"

#include <QFileInfo>

bool writeNewFile(const QString &path, const QByteArray &text, bool secret, QString *error)
{
    if (QFileInfo::exists(path)) {
        *error = QStringLiteral("%1 already exists; remove it first if it is to be replaced").arg(path);
        return false;
    }
    QFile file;
    if (!openNewFile(path, secret, file, error))
        return false;
    if (file.write(text) != text.size() || !file.flush()) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}
