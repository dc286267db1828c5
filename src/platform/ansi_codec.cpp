#include "platform/files.h"

#include <QByteArray>
#include <QTextCodec>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace platform::files {

QTextCodec *ansiCodec()
{
#ifdef Q_OS_WIN
    // The active code page (936 on a Simplified Chinese system); Qt names it "CP<n>" or by an alias.
    if (QTextCodec *codec = QTextCodec::codecForName("CP" + QByteArray::number(uint(GetACP()))))
        return codec;
#endif
    return QTextCodec::codecForLocale();
}

} // namespace platform::files
