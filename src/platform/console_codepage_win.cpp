// The console's code page on Windows, through Win32: Qt without ICU has no codec for 437, the OEM code page
// of a US Windows.
#include "platform/files.h"

#include <windows.h>

namespace platform::files {

// cmd reads a batch file in the console's code page, which Windows calls the OEM code page: 850 on a Western
// system, where the ANSI code page is 1252, and 936 on a Simplified Chinese one, where both are 936.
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

} // namespace platform::files
