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

namespace {

// Where Windows' device test looks: the stem before the first dot, less its trailing blanks.
int deviceStemEnd(const QString &name)
{
    int end = name.indexOf(QLatin1Char('.'));
    if (end < 0)
        end = name.size();
    while (end > 0 && name.at(end - 1) == QLatin1Char(' '))
        --end;
    return end;
}

bool isDeviceStem(const QString &stem)
{
    static const QStringList devices = {QStringLiteral("CON"),    QStringLiteral("PRN"),
                                        QStringLiteral("AUX"),    QStringLiteral("NUL"),
                                        QStringLiteral("CONIN$"), QStringLiteral("CONOUT$")};
    const QString upper = stem.toUpper();
    if (devices.contains(upper))
        return true;
    if (upper.size() != 4 ||
        !(upper.startsWith(QLatin1String("COM")) || upper.startsWith(QLatin1String("LPT"))))
        return false;
    const QChar port = upper.at(3);
    return (port >= QLatin1Char('0') && port <= QLatin1Char('9')) || port == QChar(0x00B9) ||
           port == QChar(0x00B2) || port == QChar(0x00B3);
}

QString trimmedEnd(QString name)
{
    while (name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' ')))
        name.chop(1);
    return name;
}

// Where the base of a name of the short-name form ends (before its extension's dot); -1 for any other name.
int shortNameBaseEnd(const QString &name)
{
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const int baseEnd = dot < 0 ? name.size() : dot;
    if (baseEnd > 8 || (dot >= 0 && name.size() - dot - 1 > 3) ||
        name.left(baseEnd).contains(QLatin1Char('.')))
        return -1;
    int digits = baseEnd;
    while (digits > 0 && name.at(digits - 1) >= QLatin1Char('0') && name.at(digits - 1) <= QLatin1Char('9'))
        --digits;
    if (digits == baseEnd || digits == 0 || name.at(digits - 1) != QLatin1Char('~'))
        return -1;
    return baseEnd;
}

} // namespace

bool isShortNameForm(const QString &component)
{
    return shortNameBaseEnd(trimmedEnd(component)) >= 0;
}

bool isDeviceName(const QString &component)
{
    const QString name = trimmedEnd(component);
    return isDeviceStem(name.left(deviceStemEnd(name)));
}

QString windowsName(const QString &component)
{
    QString name = trimmedEnd(removeForbiddenChars(component));
    const int stemEnd = deviceStemEnd(name);
    if (isDeviceStem(name.left(stemEnd)))
        name.insert(stemEnd, QLatin1Char('_'));
    else if (const int baseEnd = shortNameBaseEnd(name); baseEnd >= 0)
        name.insert(baseEnd, QLatin1Char('_'));
    return name;
}

QString windowsKey(const QString &path)
{
    QStringList parts = QString(path).replace(QLatin1Char('\\'), QLatin1Char('/')).split(QLatin1Char('/'));
    for (QString &part : parts)
        part = trimmedEnd(part).toCaseFolded();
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

} // namespace platform::files
