#include "platform/files.h"

#include <QDir>

namespace platform::files {

QString removeForbiddenChars(const QString &name)
{
    QString out;
    out.reserve(name.size());
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        if (u < 32 || u == '\\' || u == '/' || u == ':' || u == '*' || u == '?' || u == '"' || u == '<' ||
            u == '>' || u == '|')
            continue;
        out += c;
    }
    return out;
}

QString workingDirectory()
{
    QString path = QDir::toNativeSeparators(QDir::currentPath());
    const QString sep = separator();
    // "C:\" and "/" keep their separator; every other folder is given without one.
    while (path.size() > 1 && path.endsWith(sep) && !(path.size() == 3 && path[1] == QLatin1Char(':')))
        path.chop(1);
    return path;
}

QString toNative(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

QString separator()
{
    return QString(QDir::separator());
}

QString joinPath(const QString &folder, const QString &name)
{
    if (folder.isEmpty())
        return name;
#ifdef Q_OS_WIN
    const bool endsWithSeparator = folder.endsWith(QLatin1Char('\\')) || folder.endsWith(QLatin1Char('/'));
#else
    const bool endsWithSeparator = folder.endsWith(QLatin1Char('/'));
#endif
    return endsWithSeparator ? folder + name : folder + separator() + name;
}

int fileNameUnits(const QString &name)
{
#ifdef Q_OS_WIN
    return name.size();
#else
    return name.toUtf8().size();
#endif
}

} // namespace platform::files
