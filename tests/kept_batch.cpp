// A copy of the program as a user runs it, for the tests of the kept downloads: the main window in the
// working folder (config.ini, the list of unfinished downloads), shown, the offer of the unfinished songs
// answered, then optionally a search whose hits are all downloaded. It ends when no download runs any more,
// printing "downloads ended" on standard output; the tests kill it before that to cut a batch.
//
//   kept_batch continue [QUERY]   answers "继续下载"; with QUERY, then searches it and downloads every hit
//   kept_batch give-up            answers "放弃"
#include "MainWinodw.h"
#include "platform/log.h"
#include "support/support.h"

#include <QApplication>
#include <QCheckBox>
#include <QTest>

#include <cstdio>

int main(int argc, char *argv[])
{
    platform::log::configure();
    QApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.isEmpty() || (args[0] != QLatin1String("continue") && args[0] != QLatin1String("give-up"))) {
        std::fprintf(stderr, "usage: kept_batch continue [QUERY] | give-up\n");
        return 2;
    }
    support::MessageBoxWatcher boxes;
    boxes.setAnswer(args[0] == QLatin1String("continue") ? QStringLiteral("继续下载")
                                                         : QStringLiteral("放弃"));
    MainWinodw window;
    window.show();
    window.offer_unfinished_downloads();
    if (args.size() > 1) {
        window.ledit_input->setText(args[1]);
        window.pbtn_get_info->click();
        if (!QTest::qWaitFor([&window] { return !window.lookup_running(); }, 300000))
            return 3;
        for (QCheckBox *box : window.all_header_checkbox)
            box->setChecked(true);
        window.pbtn_download_clicked();
    }
    std::printf("offered\n");
    std::fflush(stdout);
    if (!QTest::qWaitFor([&window] { return window.live_download_threads().isEmpty(); }, 24 * 3600 * 1000))
        return 4;
    std::printf("downloads ended\n");
    std::fflush(stdout);
    return 0;
}
