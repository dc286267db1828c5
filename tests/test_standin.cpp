// The stand-ins themselves, as far as other tests and the demo rely on them: the demo catalogue's answers and
// songs, the request record, and the sonvire-standin program's life cycle.
#include "platform/http.h"
#include "platform/json.h"
#include "standin/standin.h"
#include "support/support.h"

#include <QtTest>
#include <unistd.h>

using platform::HttpRequest;
using platform::HttpResponse;
using standin::Json;

namespace {

HttpResponse lookup(const QString &url, const QString &input, const QString &filter, const QString &type,
                    int page)
{
    HttpRequest r;
    r.method = "POST";
    r.url = url;
    r.headers = {{"Content-Type", "application/x-www-form-urlencoded; charset=UTF-8"}};
    r.body = "input=" + QUrl::toPercentEncoding(input) + "&filter=" + filter.toUtf8() +
             "&type=" + type.toUtf8() + "&page=" + QByteArray::number(page);
    return platform::httpOnce(r);
}

// Size of the ID3v2 tag at the start of `data` (0 when there is none).
int id3Size(const QByteArray &data)
{
    if (!data.startsWith("ID3"))
        return 0;
    const auto b = [&](int i) { return int(quint8(data[i])); };
    return 10 + (b(6) << 21 | b(7) << 14 | b(8) << 7 | b(9));
}

} // namespace

class TestStandin : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { standin::trustTestCa(); }

    void demoCatalogueAnswers_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("type");
        QTest::addColumn<int>("page");
        QTest::addColumn<int>("code");
        QTest::addColumn<QStringList>("titles"); // all of them, or the first ones when ending with "..."

        const QStringList page1 = {"月光下的小路", "\"月光\"来信", "月光海岸", "..."};
        QTest::newRow("name page 1") << "月光"
                                     << "name"
                                     << "qq" << 1 << 200 << page1;
        QTest::newRow("name page 2 of another platform")
            << "月光"
            << "name"
            << "netease" << 2 << 200 << QStringList{"月光遥远", "月光小夜曲", "..."};
        QTest::newRow("name page 3") << " 月光 "
                                     << "name"
                                     << "qq" << 3 << 200
                                     << QStringList{"\"月光\"之歌", "月光深处 (Live: 现场版)",
                                                    "月光旅人",     "月光如水",
                                                    "月光不语",     "晚安，月光"};
        QTest::newRow("name past the end") << "月光"
                                           << "name"
                                           << "qq" << 4 << 200 << QStringList{};
        QTest::newRow("artist") << "林小雨"
                                << "name"
                                << "kugou" << 1 << 200
                                << QStringList{"月光下的小路", "月光与你", "借一束月光",
                                               "秋日月光",     "月光码头", "月光不语"};
        QTest::newRow("id") << "100008"
                            << "id"
                            << "qq" << 1 << 200 << QStringList{"月光的\"秘密\""};
        QTest::newRow("page address") << "https://music.example.com/song/100026"
                                      << "url"
                                      << "_" << 1 << 200 << QStringList{"晚安，月光"};
        QTest::newRow("unknown name") << "不存在的歌"
                                      << "name"
                                      << "qq" << 1 << 404 << QStringList{};
        QTest::newRow("unknown id") << "999"
                                    << "id"
                                    << "qq" << 1 << 404 << QStringList{};
        QTest::newRow("page address with a platform") << "https://music.example.com/song/100026"
                                                      << "url"
                                                      << "qq" << 1 << 400 << QStringList{};
        QTest::newRow("empty input") << ""
                                     << "name"
                                     << "qq" << 1 << 400 << QStringList{};
    }

    void demoCatalogueAnswers()
    {
        QFETCH(QString, input);
        QFETCH(QString, filter);
        QFETCH(QString, type);
        QFETCH(int, page);
        QFETCH(int, code);
        QFETCH(QStringList, titles);

        standin::Server server;
        standin::LookupService service(server);
        standin::installDemo(service);
        const HttpResponse response = lookup(service.url(), input, filter, type, page);
        QVERIFY2(response.transportOk, qPrintable(response.error));
        QCOMPARE(response.status, 200L);
        const std::optional<Json> answer = platform::json::parse(response.body);
        QVERIFY(answer && answer->is_object());
        QCOMPARE(answer->value("code", 0), code);
        QStringList got;
        for (const Json &hit : answer->at("data"))
            got.append(QString::fromStdString(hit.at("title").get<std::string>()));
        if (titles.endsWith("...")) {
            titles.removeLast();
            QCOMPARE(got.size(), 10);
            got = got.mid(0, titles.size());
        }
        QCOMPARE(got, titles);
        if (code != 200) {
            const QString error = QString::fromStdString(answer->at("error").get<std::string>());
            QVERIFY(error.contains(QRegularExpression("[\\x{4e00}-\\x{9fff}]")));
        }
        QCOMPARE(service.queries().size(), 1);
        QCOMPARE(service.queries().first().input, input);
    }

    // Every address a hit names answers on the same stand-in: an MP3 song, except the one that is missing.
    void demoSongsAreServed()
    {
        standin::Server server;
        standin::LookupService service(server);
        standin::installDemo(service);
        int songs = 0, missing = 0, noAddress = 0, noLyrics = 0, nullLyrics = 0;
        for (int page = 1; page <= 3; ++page) {
            const std::optional<Json> answer =
                platform::json::parse(lookup(service.url(), "月光", "name", "qq", page).body);
            QVERIFY(answer);
            for (const Json &hit : answer->at("data")) {
                QCOMPARE(hit.size(), size_t(5));
                noLyrics += hit.at("lrc") == Json(false);
                nullLyrics += hit.at("lrc").is_null();
                if (hit.at("url").is_null()) {
                    ++noAddress;
                    continue;
                }
                const QString url = QString::fromStdString(hit.at("url").get<std::string>());
                QVERIFY2(url.startsWith(server.baseUrl() + "/"), qPrintable(url));
                HttpRequest get;
                get.url = url;
                const HttpResponse song = platform::httpOnce(get);
                QVERIFY2(song.transportOk, qPrintable(song.error));
                if (song.status == 404) {
                    ++missing;
                    continue;
                }
                QCOMPARE(song.status, 200L);
                const int tag = id3Size(song.body);
                QVERIFY(tag > 10);
                QVERIFY(song.body.mid(10, tag - 10).contains(hit.at("title").get<std::string>().c_str()));
                // Whole frames only, each with the same MPEG-1 Layer III header.
                QCOMPARE((song.body.size() - tag) % 417, 0);
                for (int at = tag; at < song.body.size(); at += 417)
                    QCOMPARE(song.body.mid(at, 4), QByteArray("\xff\xfb\x90\xc0"));
                ++songs;
            }
        }
        QCOMPARE(missing, 1);
        QCOMPARE(noAddress, 2);
        QCOMPARE(songs, 23);
        QVERIFY(noLyrics > 0 && nullLyrics > 0);
    }

    void songFileHelpers()
    {
        standin::Server server;
        const QByteArray song = standin::silentMp3(3);
        const QString target = standin::serveBytes(server, "/files/a(1).mp3", song);
        const QString chain = standin::serveRedirectChain(server, "/r", 3, target, 301);
        const QString missing = standin::serveNotFound(server, "/files/gone.mp3");
        HttpRequest get;
        get.url = chain;
        const HttpResponse followed = platform::httpOnce(get);
        QVERIFY2(followed.transportOk, qPrintable(followed.error));
        QCOMPARE(followed.status, 200L);
        QCOMPARE(followed.finalUrl, target);
        QCOMPARE(followed.body, song);
        QCOMPARE(server.requestCount(), 4);
        QCOMPARE(server.requests().at(1).path, QByteArray("/r/1"));
        get.url = missing;
        QCOMPARE(platform::httpOnce(get).status, 404L);
        get.url = server.url("/files/a1.mp3"); // the pattern is literal: "(" and ")" are not groups
        QCOMPARE(platform::httpOnce(get).status, 404L);
    }

    // Requests are recorded as sent, including a chunked body and several requests on one connection.
    void recordsChunkedBodiesAndKeptAliveConnections()
    {
        standin::Server server;
        server.post("/up", [](const httplib::Request &req, httplib::Response &res) {
            standin::reply(res, 200, std::to_string(req.body.size()));
        });
        httplib::Client client(server.baseUrl().toStdString());
        client.set_ca_cert_path(standin::caFile().toStdString());
        client.set_keep_alive(true);
        const std::string part(5000, 'x');
        const auto provider = [&](size_t, httplib::DataSink &sink) {
            sink.write(part.data(), part.size());
            sink.write("END", 3);
            sink.done();
            return true;
        };
        auto first = client.Post("/up", provider, "application/octet-stream");
        auto second = client.Post("/up", "a=1", "application/x-www-form-urlencoded");
        QVERIFY(first && second);
        QCOMPARE(first->body, std::string("5003"));

        QVERIFY(server.waitForRequests(2));
        const QList<standin::RecordedRequest> r = server.requests();
        QCOMPARE(r[0].header("transfer-encoding"), std::optional<QByteArray>("chunked"));
        QCOMPARE(r[0].body, QByteArray::fromStdString(part + "END"));
        QCOMPARE(r[1].formField("a"), std::optional<QString>("1"));
        QCOMPARE(r[1].connection, r[0].connection);
    }

    void demoProgramEndsOnSignalAndWithItsParent()
    {
        support::TempFolder folder;
        const QString program = QStringLiteral(SONVIRE_BIN_DIR "/sonvire-standin");

        // Watched parent: a child of ours that ends when its input is closed, once the demo has answered (a
        // parent that ended after a fixed time could end before the answer on a slow machine).
        QProcess parent;
        parent.start("cat", QStringList{});
        QVERIFY(parent.waitForStarted());
        for (const bool bySignal : {true, false}) {
            const QString ca = folder.filePath(bySignal ? "a.pem" : "b.pem");
            const QString urlFile = folder.filePath(bySignal ? "a.url" : "b.url");
            QProcess demo;
            demo.start(program, {"--demo", "--ca-file", ca, "--url-file", urlFile, "--parent",
                                 QString::number(bySignal ? getpid() : parent.processId())});
            QVERIFY(demo.waitForStarted());
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(urlFile).size() > 0, 30000);
            QFile f(urlFile);
            QVERIFY(f.open(QIODevice::ReadOnly));
            const QString url = QString::fromUtf8(f.readAll()).trimmed();
            QVERIFY(url.startsWith("https://127.0.0.1:") && url.endsWith("/"));

            qputenv("SONVIRE_CA_BUNDLE", QFile::encodeName(ca)); // the demo's own authority, not ours
            const HttpResponse answer = lookup(url, "100001", "id", "qq", 1);
            standin::trustTestCa();
            QVERIFY2(answer.transportOk, qPrintable(answer.error));
            QVERIFY(answer.body.contains("月光下的小路"));

            if (bySignal)
                demo.terminate();
            else
                parent.closeWriteChannel();
            QVERIFY(demo.waitForFinished(60000));
            QCOMPARE(demo.exitStatus(), QProcess::NormalExit);
            QCOMPARE(demo.exitCode(), 0);
        }
        QVERIFY(parent.waitForFinished());
    }

    // With --untrusted the demo answers with a certificate of an authority that its own CA file does not
    // hold: the TLS handshake is refused for that reason, not for want of a server.
    void demoProgramUntrustedIsRefusedForItsCertificate()
    {
        support::TempFolder folder;
        const QString ca = folder.filePath("ca.pem");
        const QString urlFile = folder.filePath("url");
        QProcess demo;
        demo.start(QStringLiteral(SONVIRE_BIN_DIR "/sonvire-standin"),
                   {"--demo", "--untrusted", "--ca-file", ca, "--url-file", urlFile, "--parent",
                    QString::number(getpid())});
        QVERIFY(demo.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(urlFile).size() > 0, 30000);
        QFile f(urlFile);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString url = QString::fromUtf8(f.readAll()).trimmed();

        qputenv("SONVIRE_CA_BUNDLE", QFile::encodeName(ca));
        const HttpResponse answer = lookup(url, "100001", "id", "qq", 1);
        standin::trustTestCa();
        QVERIFY(!answer.transportOk);
        QVERIFY2(answer.error.contains("certificate", Qt::CaseInsensitive), qPrintable(answer.error));
        demo.terminate();
        QVERIFY(demo.waitForFinished(60000));
        QCOMPARE(demo.exitCode(), 0);
    }

    void demoProgramRefusesBadArguments()
    {
        const support::ProcessResult r =
            support::runProcess(QStringLiteral(SONVIRE_BIN_DIR "/sonvire-standin"), {"--demo", "--ca-file"});
        QVERIFY(r.started);
        QCOMPARE(r.exitCode, 2);
        QVERIFY(r.err.contains("usage"));
    }
};

QTEST_GUILESS_MAIN(TestStandin)
#include "test_standin.moc"
