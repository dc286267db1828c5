#include "platform/files.h"

#include <QTextCodec>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace platform::files {

// cmd reads a batch file in the console's code page, which Windows calls the OEM code page: 850 on a Western
// system, where the ANSI code page is 1252, and 936 on a Simplified Chinese one, where both are 936.
#ifdef Q_OS_WIN

QString consoleCodePageName()
{
    return QStringLiteral("CP%1").arg(GetOEMCP());
}

QByteArray toConsoleCodePageLossy(const QString &text)
{
    if (text.isEmpty())
        return {};
    const auto *wide = reinterpret_cast<const wchar_t *>(text.utf16());
    const int size = WideCharToMultiByte(CP_OEMCP, 0, wide, text.size(), nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return {};
    QByteArray bytes(size, Qt::Uninitialized);
    WideCharToMultiByte(CP_OEMCP, 0, wide, text.size(), bytes.data(), size, nullptr, nullptr);
    return bytes;
}

QString fromConsoleCodePage(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return {};
    const int size = MultiByteToWideChar(CP_OEMCP, 0, bytes.constData(), bytes.size(), nullptr, 0);
    if (size <= 0)
        return {};
    QString text(size, Qt::Uninitialized);
    MultiByteToWideChar(CP_OEMCP, 0, bytes.constData(), bytes.size(),
                        reinterpret_cast<wchar_t *>(text.data()), size);
    return text;
}

#else

QString consoleCodePageName()
{
    return QString::fromLatin1(QTextCodec::codecForLocale()->name());
}

QByteArray toConsoleCodePageLossy(const QString &text)
{
    return QTextCodec::codecForLocale()->fromUnicode(text);
}

QString fromConsoleCodePage(const QByteArray &bytes)
{
    return QTextCodec::codecForLocale()->toUnicode(bytes);
}

#endif

} // namespace platform::files
