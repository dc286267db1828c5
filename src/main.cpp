// Start-up: logging, high-DPI scaling, the application object, the update gate, then the main window.
#include "MainWinodw.h"
#include "platform/log.h"
#include "update.h"
#include "version.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    platform::log::configure();
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication app(argc, argv);
    // The gate may show its own dialog, or end the process itself on a failure of the self-update path.
    if (process_check_update(QString::fromLatin1(_VERSION)) != 0)
        return 0;
    MainWinodw window;
    window.show();
    return app.exec();
}
