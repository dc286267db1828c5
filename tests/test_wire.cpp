// Every kind of request the program sends, as the stand-ins record it off the wire: HTTP/1.1 on the request
// line and in the TLS handshake, and exactly the headers the program means to send (Host first, the body's
// length when one goes out, and nothing the HTTP client would add on its own). Then every answer the program
// reads into memory against the size cap: an answer that announces more than 64 MiB fails at once, with the
// failure that request has.
#include "checkupdate.h"
#include "config_service.h"
#include "downloader/KuGou_DownLoader.h"
#include "downloader/MiGu_DownLoader.h"
#include "downloader/MusicDownLoad.h"
#include "downloader/Music_Thread.h"
#include "platform/log.h"
#include "playlist_sites.h"
#include "share_link.h"
#include "share_service.h"
#include "support/support.h"
#include "update.h"

#include <QApplication>
#include <QtTest>

#include <cstdio>
#include <memory>

using Headers = QList<QPair<QByteArray, QByteArray>>;

Q_DECLARE_METATYPE(Headers)

namespace {

const QByteArray kLookupAgent = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like "
                                "Gecko) Chrome/94.0.4606.71 Safari/537.36 Edg/94.0.992.38";
const QByteArray kReaderAgent = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
                                "Chrome/91.0.4472.114 Safari/537.36";
const QByteArray kShareAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/97.0.4692.99 Safari/537.36 Edg/97.0.1072.69";
const QByteArray kAcceptLanguage = "zh-CN,zh;q=0.9,en;q=0.8,en-GB;q=0.7,en-US;q=0.6";

// The installer's download step on its own.
class PackageWindow : public UpdateWindow
{
public:
    using UpdateWindow::download_package;
    using UpdateWindow::UpdateWindow;
};

// An answer that announces one byte more than the cap, sends a little of it and then nothing for ten minutes:
// only the cap can end the request before the test's own time-out.
void oversized(const httplib::Request &, httplib::Response &res)
{
    standin::stalledBody(res, std::string(size_t(platform::kMaxBodyBytes) + 1, '{'), 100, 600, 200,
                         "application/json");
}

} // namespace

class TestWire : public QObject
{
    Q_OBJECT

    // Runs the request of `kind` against stand-ins on `server`; returns the requests the server recorded.
    QList<standin::RecordedRequest> run(const QString &kind, standin::Server &server, QString *replaceHost)
    {
        *replaceHost = QStringLiteral("127.0.0.1:%1").arg(server.port());
        if (kind == "lookup") {
            standin::LookupService lookup(server);
            lookup.queueAnswer(200, standin::lookupSuccessBody(standin::Json::array()));
            MusicDownLoad client;
            client.req_url = lookup.url();
            client.SetMusicUrl("name", "qq", QStringLiteral("月光"));
            const QPair<int, QString> result = client.RequestMusicParse("name", "qq");
            if (result.first != 1)
                qWarning() << result.second;
        } else if (kind == "song") {
            support::TempFolder folder;
            MusicDownLoad client;
            client.SetDownLoadPath(folder.path());
            MusicRow row;
            row.title = "t";
            row.author = "a";
            row.download_url = standin::serveBytes(server, "/s.mp3", "mp3");
            row.lrc = false;
            client.DownLoadMusic(row);
        } else if (kind == "KuGou page") {
            standin::KuGouSite site(server);
            site.setPage("9", 200, standin::kugouPage({"1"}));
            qputenv("SONVIRE_KUGOU_URL", site.url().toUtf8());
            KuGou_DownLoader().GetSpecial_SongsList(9);
        } else if (kind == "MiGu page") {
            standin::MiGuSite site(server);
            site.setPage("9", 1, 200, standin::miguPage("9", {"1"}));
            qputenv("SONVIRE_MIGU_URL", site.url().toUtf8());
            MiGu_DownLoader().GetSpecial_SongsList(9);
        } else if (kind.startsWith("configuration")) {
            standin::ConfigService config(server);
            qputenv("SONVIRE_CONFIG_URL", config.baseUrl().toUtf8());
            if (kind.endsWith("GET"))
                get_product_list(config.appId(), config.appSecret());
            else
                set_remote_config(config.appId(), config.appSecret(), "s", "p",
                                  platform::json::Json{{"version", "1"}});
        } else if (kind.startsWith("share")) {
            standin::ShareService share(server);
            qputenv("SONVIRE_SHARE_URL", share.baseUrl().toUtf8());
            const QString link = share.shareFile("w1", "package");
            get_file_download_url(link);
            *replaceHost = share.baseUrl().mid(int(qstrlen("https://")));
        } else if (kind == "package") {
            support::TempFolder folder;
            const QString previous = QDir::currentPath();
            QDir::setCurrent(folder.path());
            PackageWindow window(QStringLiteral("1.0.3.0"), QString(), QString());
            window.path = standin::serveBytes(server, "/p.zip", "PK", 200, "application/zip");
            window.download_package();
            QDir::setCurrent(previous);
        }
        return server.requests();
    }

private Q_SLOTS:
    void initTestCase() { standin::trustTestCa(); }

    void exactHeaders_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("request"); // which of the recorded requests
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<Headers>("expected"); // "HOST" stands for the server's address

        const QByteArray form = "input=%E6%9C%88%E5%85%89&filter=name&type=qq&page=1";
        QTest::newRow("lookup: form POST")
            << "lookup" << 0 << QByteArray("POST")
            << Headers{{"host", "HOST"},
                       {"content-type", "application/x-www-form-urlencoded; charset=UTF-8"},
                       {"x-requested-with", "XMLHttpRequest"},
                       {"user-agent", kLookupAgent},
                       {"content-length", QByteArray::number(form.size())}};
        QTest::newRow("song file: plain GET")
            << "song" << 0 << QByteArray("GET") << Headers{{"host", "HOST"}};
        QTest::newRow("KuGou page") << "KuGou page" << 0 << QByteArray("GET")
                                    << Headers{{"host", "HOST"}, {"user-agent", kReaderAgent}};
        QTest::newRow("MiGu page") << "MiGu page" << 0 << QByteArray("GET")
                                   << Headers{{"host", "HOST"}, {"user-agent", kReaderAgent}};
        QTest::newRow("configuration: GET")
            << "configuration GET" << 0 << QByteArray("GET") << Headers{{"host", "HOST"}};
        QTest::newRow("configuration: POST without a body")
            << "configuration POST" << 0 << QByteArray("POST")
            << Headers{{"host", "HOST"}, {"content-length", "0"}};
        // The resolver keeps the session cookie the share page set; it goes out right after Host.
        QTest::newRow("share page") << "share" << 0 << QByteArray("GET")
                                    << Headers{{"host", "HOST"},
                                               {"accept-language", kAcceptLanguage},
                                               {"user-agent", kShareAgent}};
        const QByteArray sharePage = "https://HOST/w1";
        QTest::newRow("share: frame page") << "share" << 1 << QByteArray("GET")
                                           << Headers{{"host", "HOST"},
                                                      {"cookie", "COOKIE"},
                                                      {"accept-language", kAcceptLanguage},
                                                      {"referer", sharePage},
                                                      {"user-agent", kShareAgent}};
        QTest::newRow("share: ajax form POST")
            << "share" << 2 << QByteArray("POST")
            << Headers{{"host", "HOST"},
                       {"cookie", "COOKIE"},
                       {"accept-language", kAcceptLanguage},
                       {"referer", "FRAME"},
                       {"user-agent", kShareAgent},
                       {"content-type", "application/x-www-form-urlencoded"},
                       {"content-length", "LENGTH"}};
        QTest::newRow("share: file address") << "share" << 3 << QByteArray("GET")
                                             << Headers{{"host", "HOST"},
                                                        {"cookie", "COOKIE"},
                                                        {"accept-language", kAcceptLanguage},
                                                        {"referer", "FRAME"},
                                                        {"user-agent", kShareAgent}};
        QTest::newRow("update package: plain GET")
            << "package" << 0 << QByteArray("GET") << Headers{{"host", "HOST"}};
    }

    void exactHeaders()
    {
        QFETCH(QString, kind);
        QFETCH(int, request);
        QFETCH(QByteArray, method);
        QFETCH(Headers, expected);

        standin::Server server;
        QString host;
        const QList<standin::RecordedRequest> requests = run(kind, server, &host);
        QVERIFY(requests.size() > request);
        const standin::RecordedRequest &r = requests[request];
        QCOMPARE(r.method, method);
        QCOMPARE(r.version, QByteArray("HTTP/1.1"));
        QCOMPARE(r.alpn, QList<QByteArray>{"http/1.1"});
        // Placeholders: values that only the exchange itself decides.
        for (auto &h : expected) {
            h.second.replace("HOST", host.toLatin1());
            if (h.second == "COOKIE" || h.second == "LENGTH")
                h.second = r.header(h.first).value_or("(missing)");
            if (h.second == "FRAME")
                h.second = "https://" + host.toLatin1() + requests[1].target;
        }
        QCOMPARE(r.headers, expected);
    }

    // A status-200 answer of more than 64 MiB: each request that reads its answer into memory fails at once,
    // as it fails when the service cannot be reached, with no byte beyond the cap read.
    void oversizedAnswers_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("lookup") << "lookup";
        QTest::newRow("KuGou page") << "KuGou page";
        QTest::newRow("MiGu page") << "MiGu page";
    }

    void oversizedAnswers()
    {
        QFETCH(QString, kind);
        standin::Server server;
        server.any(".*", oversized);
        qputenv("SONVIRE_KUGOU_URL", server.baseUrl().toUtf8());
        qputenv("SONVIRE_MIGU_URL", server.baseUrl().toUtf8());
        if (kind == "lookup") {
            MusicDownLoad client;
            client.req_url = server.url("/");
            client.SetMusicUrl("name", "qq", "x");
            const QPair<int, QString> result = client.RequestMusicParse("name", "qq");
            QCOMPARE(result.first, 0);
            QCOMPARE(result.second, QStringLiteral("歌曲查询服务的应答无法识别"));
            QVERIFY(client.music_title.isEmpty());
            return;
        }
        const PlaylistResult result = kind == "KuGou page" ? KuGou_DownLoader().GetSpecial_SongsList(1)
                                                           : MiGu_DownLoader().GetSpecial_SongsList(1);
        QVERIFY(!result.ok());
        QVERIFY(result.ids.isEmpty());
        QVERIFY2(result.error->reason.contains("67108864"), qPrintable(result.error->message()));
    }

    // The self-update path ends the process on such an answer, with the line of the request's failure.
    void oversizedAnswersEndTheUpdatePath_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<QString>("line");
        QTest::newRow("product list") << "config"
                                      << "ERROR: Please check the net, can not connect the api!";
        QTest::newRow("share page") << "share"
                                    << "ERROR: Please check the net, Can not connect to %1/big";
    }

    void oversizedAnswersEndTheUpdatePath()
    {
        QFETCH(QString, step);
        QFETCH(QString, line);
        standin::Server server;
        server.any(".*", oversized);
        const support::ProcessResult run = support::runProcess(
            QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), step}, {},
            {{"SONVIRE_CONFIG_URL", server.baseUrl()},
             {"SONVIRE_SHARE_URL", server.baseUrl()},
             {"SONVIRE_TEST_LINK", server.url("/big")}},
            20000); // shorter than the requests' own 30-second bounds, which must not be what ends them
        QVERIFY(run.started && !run.timedOut);
        QCOMPARE(run.exitCode, 1);
        const QStringList lines = QString::fromUtf8(run.err).split('\n', Qt::SkipEmptyParts);
        QVERIFY(!lines.isEmpty());
        if (line.contains("%1"))
            line = line.arg(server.baseUrl());
        QVERIFY2(lines.constLast().endsWith(line), run.err.constData());
        QVERIFY(!run.out.contains("returned"));
    }
};

// `<test> --child config|share`: one request of the self-update path, which ends the process on a failure.
int main(int argc, char **argv)
{
    if (argc >= 3 && qstrcmp(argv[1], "--child") == 0) {
        QCoreApplication app(argc, argv);
        platform::log::configure();
        if (qstrcmp(argv[2], "config") == 0)
            get_product_list(QStringLiteral("id"), QStringLiteral("secret"));
        else
            get_file_download_url(qEnvironmentVariable("SONVIRE_TEST_LINK"));
        std::printf("returned\n");
        return 0;
    }
    QApplication app(argc, argv);
    TestWire test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_wire.moc"
