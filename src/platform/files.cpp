#include "platform/files.h"

#include <QDir>
#include <QStringList>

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

QString windowsName(const QString &component)
{
    QString name = removeForbiddenChars(component);
    while (name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' ')))
        name.chop(1);
    // Windows takes the stem before the first dot, less its trailing blanks, for a device.
    int stemEnd = name.indexOf(QLatin1Char('.'));
    if (stemEnd < 0)
        stemEnd = name.size();
    while (stemEnd > 0 && name.at(stemEnd - 1) == QLatin1Char(' '))
        --stemEnd;
    const QString stem = name.left(stemEnd).toUpper();
    static const QStringList devices = {QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"),
                                        QStringLiteral("NUL"), QStringLiteral("CONIN$"),
                                        QStringLiteral("CONOUT$")};
    const bool port = stem.size() == 4 && (stem.startsWith(QLatin1String("COM")) || stem.startsWith(QLatin1String("LPT"))) &&
                      ((stem.at(3) >= QLatin1Char('0') && stem.at(3) <= QLatin1Char('9')) ||
                       stem.at(3) == QChar(0x00B9) || stem.at(3) == QChar(0x00B2) || stem.at(3) == QChar(0x00B3));
    if (port || devices.contains(stem))
        name.insert(stemEnd, QLatin1Char('_'));
    return name;
}

QString windowsKey(const QString &path)
{
    QStringList parts = QString(path).replace(QLatin1Char('\\'), QLatin1Char('/')).split(QLatin1Char('/'));
    for (QString &part : parts) {
        while (part.endsWith(QLatin1Char('.')) || part.endsWith(QLatin1Char(' ')))
            part.chop(1);
        part = part.toCaseFolded();
    }
    return parts.join(QLatin1Char('/'));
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
