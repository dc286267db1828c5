#include "platform/files.h"

#include <QByteArray>
#include <QTextCodec>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace platform::files {

QTextCodec *scriptCodec()
{
#ifdef Q_OS_WIN
    // cmd reads a batch file in the console's code page, which is the OEM code page unless someone changed it
    // (936 on a Simplified Chinese system, where the ANSI one is 936 too; 850 against 1252 on a Western one).
    // Qt names it "CP<n>" or by an alias.
    if (QTextCodec *codec = QTextCodec::codecForName("CP" + QByteArray::number(uint(GetOEMCP()))))
        return codec;
#endif
    return QTextCodec::codecForLocale();
}

} // namespace platform::files
