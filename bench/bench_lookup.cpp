// Lookup round trip: MusicDownLoad::RequestMusicParse against the loopback lookup stand-in, against curl
// posting the same headers and body to the same stand-in, in the same interleaved runs.
//
//   build-<name>/bench/bench_lookup [runs] [curl]
//
// For each run the lookup is timed around the call (request, answer, JSON, record lists, log and debug lines,
// which go to /dev/null during the runs); curl is timed by its own time_total (from the start of its
// transfer, TLS set-up and trust store included, to the end), so curl's process start-up is not counted
// against it. Its whole process time is printed beside it.
#include "bench_support.h"
#include "downloader/MusicDownLoad.h"
#include "platform/form.h"
#include "platform/log.h"
#include "standin/standin.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <numeric>
#include <unistd.h>
#include <vector>

namespace {

using bench::median;
using bench::Quiet;

double sum(const std::vector<double> &v)
{
    return std::accumulate(v.begin(), v.end(), 0.0);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    bool ok = true;
    const int runs = argc > 1 ? QByteArray(argv[1]).toInt(&ok) : 200;
    if (!ok || runs < 1) {
        std::fprintf(stderr, "usage: bench_lookup [RUNS] [CURL]   (RUNS a whole number of at least 1)\n");
        return 2;
    }
    const QString curl = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("curl");

    platform::log::configure();
    standin::trustTestCa();
    standin::Server server;
    standin::LookupService service(server);
    service.setCatalogue(standin::demoCatalogue());

    MusicDownLoad client;
    client.req_url = service.url();
    const QString input = QStringLiteral("月光");
    const QByteArray body =
        platform::form::encode({{"input", input}, {"filter", "name"}, {"type", "qq"}, {"page", "1"}});
    const QString userAgent = QStringLiteral(
        "User-Agent: Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like "
        "Gecko) Chrome/94.0.4606.71 Safari/537.36 Edg/94.0.992.38");
    const QStringList curlArgs = {"-s",
                                  "-o",
                                  "/dev/null",
                                  "-w",
                                  "%{http_code} %{time_total}",
                                  "--cacert",
                                  standin::caFile(),
                                  "-X",
                                  "POST",
                                  "-H",
                                  "Content-Type: application/x-www-form-urlencoded; charset=UTF-8",
                                  "-H",
                                  "X-Requested-With: XMLHttpRequest",
                                  "-H",
                                  userAgent,
                                  "--data-binary",
                                  QString::fromLatin1(body),
                                  service.url()};

    std::vector<double> ours, curlTransfer, curlProcess;
    int failures = 0;
    {
        Quiet quiet;
        for (int i = -5; i < runs; ++i) { // five warm-up runs of each, not counted
            client.Clear();
            client.SetMusicUrl("name", "qq", input);
            QElapsedTimer t;
            t.start();
            const auto result = client.RequestMusicParse("name", "qq");
            const double ms = t.nsecsElapsed() / 1e6;
            if (result.first != 1 || client.music_title.size() != 10)
                ++failures;

            QProcess p;
            QElapsedTimer pt;
            pt.start();
            p.start(curl, curlArgs);
            p.waitForFinished(30000);
            const double processMs = pt.nsecsElapsed() / 1e6;
            const QList<QByteArray> fields = p.readAllStandardOutput().split(' ');
            if (fields.size() != 2 || fields[0] != "200") {
                ++failures;
                continue;
            }
            if (i < 0)
                continue;
            ours.push_back(ms);
            curlTransfer.push_back(fields[1].toDouble() * 1000);
            curlProcess.push_back(processMs);
        }
    }

    std::printf("lookup round trip, %d runs (ms)       median    mean\n", runs);
    std::printf("  MusicDownLoad::RequestMusicParse   %7.3f %7.3f\n", median(ours), sum(ours) / ours.size());
    std::printf("  curl time_total                    %7.3f %7.3f\n", median(curlTransfer),
                sum(curlTransfer) / curlTransfer.size());
    std::printf("  curl whole process                 %7.3f %7.3f\n", median(curlProcess),
                sum(curlProcess) / curlProcess.size());
    std::printf("  ratio to curl time_total: %.3f (sum over the runs), %.3f (medians); target <= 1.05\n",
                sum(ours) / sum(curlTransfer), median(ours) / median(curlTransfer));
    if (failures)
        std::printf("  %d failed exchanges\n", failures);
    return failures ? 1 : 0;
}
