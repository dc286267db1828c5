// Start-up: logging, high-DPI scaling, the application object, the update gate, then the main window.
#include "MainWinodw.h"
#include "platform/display.h"
#include "platform/log.h"
#include "update.h"
#include "version.h"

#include <QApplication>
#include <QFont>
#include <QTimer>

int main(int argc, char *argv[])
{
    platform::log::configure();
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    // The display's exact scale (125 %, 150 %, 175 %), not Qt's default rounding to a whole factor, which
    // kept the window at its 100 % size under 125 % text and doubled it at 150 %: the fixed forms then scale
    // as a whole.
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    QApplication app(argc, argv);
    if (const auto font = platform::display::dialogFont()) {
        QFont dialog(font->family);
        dialog.setPointSizeF(font->pointSize);
        QApplication::setFont(dialog);
    }
    // The gate may show its own dialog, or end the process itself on a failure of the self-update path.
    if (process_check_update(QString::fromLatin1(_VERSION)) != 0)
        return 0;
    MainWinodw window;
    window.show();
    QTimer::singleShot(0, &window, &MainWinodw::offer_unfinished_downloads);
    return app.exec();
}
