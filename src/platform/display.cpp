#include "display.h"

#include <QApplication>
#include <QFont>

namespace platform::display {

void useSystemFont()
{
#ifdef Q_OS_WIN
    // Qt files the message font under the message box's class name.
    QApplication::setFont(QApplication::font("QMessageBox"));
#endif
}

} // namespace platform::display
