// The console's code page where there is no cmd: the locale's, which the stand-in interpreter reads its
// scripts in.
#include "platform/files.h"

#include <QTextCodec>

namespace platform::files {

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

} // namespace platform::files
