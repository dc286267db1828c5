// The HTTP client against the loopback stand-ins: what goes over the wire, redirects, trust, refused schemes,
// cookies, streaming and the failures a transfer can meet.
#include "platform/http.h"
#include "standin/chaos.h"
#include "standin/standin.h"

#include <QtTest>

using platform::HttpClient;
using platform::HttpHeaders;
using platform::HttpRequest;
using platform::HttpResponse;
using Headers = QList<QPair<QByteArray, QByteArray>>;

Q_DECLARE_METATYPE(Headers)
Q_DECLARE_METATYPE(platform::HttpFailure)

namespace {

QByteArray patternedBytes(int size)
{
    QByteArray data(size, '\0');
    quint32 x = 2463534242u;
    for (int i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        data[i] = char(x & 0xff);
    }
    return data;
}

// One exchange through send(), or through stream() with the body's bytes counted in `streamedBytes`.
HttpResponse exchange(HttpClient &client, const HttpRequest &request, bool streamed, qsizetype &streamedBytes)
{
    if (!streamed)
        return client.send(request);
    return client.stream(
        request, [](const HttpResponse &) { return true; },
        [&](const char *, qsizetype size) {
            streamedBytes += size;
            return true;
        });
}

HttpRequest get(const QString &url)
{
    HttpRequest r;
    r.url = url;
    return r;
}

// Every header but Host (which HTTP/1.1 requires, checked on its own), as sent.
Headers ownHeaders(const standin::RecordedRequest &r)
{
    Headers out;
    for (const auto &h : r.headers)
        if (h.first != "host")
            out.append(h);
    return out;
}

} // namespace

class TestHttp : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { standin::trustTestCa(); }

    void sendsExactlyWhatIsGiven_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<Headers>("headers");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<Headers>("expected"); // every header but host, in order on the wire

        const Headers custom = {{"X-Second", "2"}, {"X-First", "1"}, {"Cookie", "a=b"}};
        QTest::newRow("GET, headers in the order given")
            << QByteArray("GET") << custom << QByteArray()
            << Headers{{"x-second", "2"}, {"x-first", "1"}, {"cookie", "a=b"}};

        const QByteArray form = "input=%E6%9C%88%E5%85%89+%E6%9E%97&filter=name&type=qq&page=1";
        const QByteArray agent =
            "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
            "Chrome/94.0.4606.71 Safari/537.36 Edg/94.0.992.38";
        QTest::newRow("POST form with its own Content-Length")
            << QByteArray("POST")
            << Headers{{"Content-Type", "application/x-www-form-urlencoded; charset=UTF-8"},
                       {"X-Requested-With", "XMLHttpRequest"},
                       {"User-Agent", agent},
                       {"Content-Length", QByteArray::number(form.size())}}
            << form
            << Headers{{"content-type", "application/x-www-form-urlencoded; charset=UTF-8"},
                       {"x-requested-with", "XMLHttpRequest"},
                       {"user-agent", agent},
                       {"content-length", QByteArray::number(form.size())}};

        QTest::newRow("GET without headers: nothing of the client's own")
            << QByteArray("GET") << Headers{} << QByteArray() << Headers{};
        QTest::newRow("POST with an empty body: its length only")
            << QByteArray("POST") << Headers{} << QByteArray() << Headers{{"content-length", "0"}};
        QTest::newRow("POST form without a type: none is added")
            << QByteArray("POST") << Headers{{"user-agent", "x"}} << QByteArray("a=1")
            << Headers{{"user-agent", "x"}, {"content-length", "3"}};
        const QByteArray large = patternedBytes(2 << 20); // large enough that curl would ask "Expect"
        QTest::newRow("POST of 2 MiB: no Expect")
            << QByteArray("POST") << Headers{{"Content-Type", "application/octet-stream"}} << large
            << Headers{{"content-type", "application/octet-stream"},
                       {"content-length", QByteArray::number(large.size())}};
        const QByteArray binary = patternedBytes(70000); // large enough that no "Expect" round trip may start
        QTest::newRow("POST binary body")
            << QByteArray("POST") << Headers{{"Content-Type", "application/octet-stream"}} << binary
            << Headers{{"content-type", "application/octet-stream"},
                       {"content-length", QByteArray::number(binary.size())}};
    }

    void sendsExactlyWhatIsGiven()
    {
        QFETCH(QByteArray, method);
        QFETCH(Headers, headers);
        QFETCH(QByteArray, body);
        QFETCH(Headers, expected);

        standin::Server server;
        server.any("/echo",
                   [](const httplib::Request &, httplib::Response &res) { standin::reply(res, 200, "ok"); });
        HttpRequest request;
        request.method = method;
        request.url = server.url("/echo?a=1&b=%E6%9C%88");
        request.headers = headers;
        request.body = body;
        const HttpResponse response = HttpClient().send(request);

        QVERIFY2(response.transportOk, qPrintable(response.error));
        QCOMPARE(response.status, 200L);
        QCOMPARE(response.body, QByteArray("ok"));
        QVERIFY(server.waitForRequests(1));
        const standin::RecordedRequest r = server.requests().first();
        QCOMPARE(r.method, method);
        QCOMPARE(r.version, QByteArray("HTTP/1.1"));
        // HTTP/1.1 only, even to a server that would take HTTP/2.
        QCOMPARE(r.alpn, QList<QByteArray>{"http/1.1"});
        QCOMPARE(r.target, QByteArray("/echo?a=1&b=%E6%9C%88"));
        QCOMPARE(r.headers.value(0),
                 qMakePair(QByteArray("host"), "127.0.0.1:" + QByteArray::number(server.port())));
        QCOMPARE(ownHeaders(r), expected);
        QCOMPARE(r.body, body);
        QCOMPARE(server.requestCount(), 1);
    }

    void encodesIllegalUrlChars_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QByteArray>("encoded");

        QTest::newRow("reserved characters kept")
            << "https://h/p/a+b=c&d%20e?x=1&y=%2F#f" << QByteArray("https://h/p/a+b=c&d%20e?x=1&y=%2F#f");
        QTest::newRow("blank") << "https://h/a b" << QByteArray("https://h/a%20b");
        QTest::newRow("Chinese") << QString::fromUtf8("https://h/月光?q=林")
                                 << QByteArray("https://h/%E6%9C%88%E5%85%89?q=%E6%9E%97");
        QTest::newRow("quotes, brackets, backslash")
            << "https://h/\"<>\\^`{|}" << QByteArray("https://h/%22%3C%3E%5C%5E%60%7B%7C%7D");
        QTest::newRow("controls") << "https://h/a\tb\nc\x7f" << QByteArray("https://h/a%09b%0Ac%7F");
    }

    void encodesIllegalUrlChars()
    {
        QFETCH(QString, url);
        QFETCH(QByteArray, encoded);
        QCOMPARE(platform::encodeIllegalUrlChars(url), encoded);
    }

    void sendsAnAddressWithBlanksAndChinese()
    {
        standin::Server server;
        server.get(".*",
                   [](const httplib::Request &, httplib::Response &res) { standin::reply(res, 200, "ok"); });
        const HttpResponse response = platform::httpOnce(get(server.url("/歌 曲.mp3?t=月 光+1")));
        QVERIFY2(response.transportOk, qPrintable(response.error));
        QVERIFY(server.waitForRequests(1));
        QCOMPARE(server.requests().first().target,
                 QByteArray("/%E6%AD%8C%20%E6%9B%B2.mp3?t=%E6%9C%88%20%E5%85%89+1"));
    }

    void followsRedirects_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("hops");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("finalMethod");

        QTest::newRow("301 once") << 301 << 1 << QByteArray("GET") << QByteArray("GET");
        QTest::newRow("302 chain of 3") << 302 << 3 << QByteArray("GET") << QByteArray("GET");
        QTest::newRow("301 after POST becomes GET") << 301 << 1 << QByteArray("POST") << QByteArray("GET");
        QTest::newRow("302 after POST becomes GET") << 302 << 2 << QByteArray("POST") << QByteArray("GET");
        QTest::newRow("303 after POST becomes GET") << 303 << 2 << QByteArray("POST") << QByteArray("GET");
        QTest::newRow("307 keeps POST") << 307 << 2 << QByteArray("POST") << QByteArray("POST");
        QTest::newRow("308 keeps POST") << 308 << 1 << QByteArray("POST") << QByteArray("POST");
    }

    void followsRedirects()
    {
        QFETCH(int, status);
        QFETCH(int, hops);
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, finalMethod);

        standin::Server first;
        standin::Server last; // the chain ends on another server, so finalUrl must name its port
        last.any("/end", [](const httplib::Request &req, httplib::Response &res) {
            standin::reply(res, 200, "end:" + req.body);
        });
        for (int i = 0; i < hops; ++i) {
            const std::string target = i + 1 < hops ? first.url("/hop" + std::to_string(i + 1)).toStdString()
                                                    : last.url("/end").toStdString();
            first.any("/hop" + std::to_string(i),
                      [status, target](const httplib::Request &, httplib::Response &res) {
                          standin::redirect(res, status, target);
                      });
        }
        HttpRequest request = get(first.url("/hop0"));
        request.method = method;
        const QByteArray type = "application/x-www-form-urlencoded; charset=UTF-8";
        if (method == "POST") {
            request.body = "k=v";
            request.headers = {{"Content-Type", type}, {"X-Kept", "1"}};
        }
        const HttpResponse response = HttpClient().send(request);

        QVERIFY2(response.transportOk, qPrintable(response.error));
        QCOMPARE(response.status, 200L);
        QCOMPARE(response.finalUrl, last.url("/end"));
        QCOMPARE(response.body, QByteArray("end:") + (finalMethod == "POST" ? "k=v" : ""));
        QVERIFY(last.waitForRequests(1));
        QCOMPARE(first.requestCount(), hops);
        const standin::RecordedRequest end = last.requests().first();
        QCOMPARE(end.method, finalMethod);
        // A GET carries no body, so none of a body's headers either; the request's other headers stay.
        const bool withBody = finalMethod == "POST";
        QCOMPARE(end.header("content-type"), withBody ? std::optional<QByteArray>(type) : std::nullopt);
        QCOMPARE(end.header("content-length"), withBody ? std::optional<QByteArray>("3") : std::nullopt);
        QCOMPARE(end.header("x-kept"), method == "POST" ? std::optional<QByteArray>("1") : std::nullopt);
    }

    void redirectNotFollowedWhenAskedNotTo()
    {
        standin::Server server;
        server.get("/from", [&](const httplib::Request &, httplib::Response &res) {
            standin::redirect(res, 302, "/to");
        });
        HttpRequest request = get(server.url("/from"));
        request.followRedirects = false;
        const HttpResponse response = HttpClient().send(request);
        QVERIFY(response.transportOk);
        QCOMPARE(response.status, 302L);
        QCOMPARE(response.header("location"), std::optional<QByteArray>("/to"));
        QCOMPARE(response.finalUrl, server.url("/from"));
        QCOMPARE(server.requestCount(), 1);
    }

    // A redirect that never ends is given up after 30 hops, as a failed exchange, not a 3xx answer.
    void endlessRedirectsFail()
    {
        standin::Server server;
        server.get("/loop", [](const httplib::Request &, httplib::Response &res) {
            standin::redirect(res, 302, "/loop");
        });
        const HttpResponse response = HttpClient().send(get(server.url("/loop")));
        QVERIFY(!response.transportOk);
        QCOMPARE(response.failure, platform::HttpFailure::BadAnswer);
        QVERIFY2(response.error.contains("30"), qPrintable(response.error));
        QCOMPARE(server.requestCount(), 31);
    }

    // A redirect's body is read only to be dropped, so at most 64 KiB of it: one that holds more ends the
    // exchange as a failure that says so, whether it announces its length or sends it without end; one of
    // 64 KiB is followed.
    void redirectBodyBounded_data()
    {
        QTest::addColumn<quint64>("announced"); // 0: chunked, without end
        QTest::addColumn<int>("bodyBytes");     // of a whole body, when not endless (-1)
        QTest::addColumn<bool>("followed");
        QTest::newRow("64 KiB") << quint64(0) << 65536 << true;
        QTest::newRow("64 KiB and one byte") << quint64(0) << 65537 << false;
        QTest::newRow("endless, chunked") << quint64(0) << -1 << false;
        QTest::newRow("endless, 1 TiB announced") << (quint64(1) << 40) << -1 << false;
    }
    void redirectBodyBounded()
    {
        QFETCH(quint64, announced);
        QFETCH(int, bodyBytes);
        QFETCH(bool, followed);
        standin::Server server;
        server.get("/end",
                   [](const httplib::Request &, httplib::Response &res) { standin::reply(res, 200, "e"); });
        server.get("/from", [&](const httplib::Request &, httplib::Response &res) {
            if (bodyBytes < 0) {
                standin::endlessBody(res, 302, announced, "/end");
            } else {
                res.status = 302;
                res.set_header("Location", "/end");
                res.set_content(std::string(size_t(bodyBytes), 'r'), "text/html");
            }
        });
        for (const bool streamed : {false, true}) {
            const HttpRequest request = get(server.url("/from"));
            const HttpResponse response = streamed ? HttpClient().stream(
                                                         request, [](const HttpResponse &) { return true; },
                                                         [](const char *, qsizetype) { return true; })
                                                   : HttpClient().send(request);
            QCOMPARE(response.transportOk, followed);
            if (followed) {
                QCOMPARE(response.status, 200L);
                continue;
            }
            QCOMPARE(response.failure, platform::HttpFailure::BadAnswer);
            QCOMPARE(response.error, QStringLiteral("the body of a redirect is larger than 65536 bytes"));
        }
    }

    // Credentials given as headers follow a redirect on the same origin, never to another one.
    void credentialsStayWithTheirOrigin()
    {
        standin::Server first;
        standin::Server other;
        for (standin::Server *s : {&first, &other})
            s->get("/end",
                   [](const httplib::Request &, httplib::Response &res) { standin::reply(res, 200, "e"); });
        const std::string away = other.url("/end").toStdString();
        first.get("/here", [](const httplib::Request &, httplib::Response &res) {
            standin::redirect(res, 302, "/end");
        });
        first.get("/away", [away](const httplib::Request &, httplib::Response &res) {
            standin::redirect(res, 302, away);
        });
        for (const char *path : {"/here", "/away"}) {
            HttpRequest request = get(first.url(path));
            request.headers = {{"Authorization", "Bearer t"}, {"Cookie", "s=1"}, {"X-Kept", "1"}};
            QVERIFY(HttpClient(HttpClient::Cookies::None).send(request).transportOk);
        }
        QVERIFY(other.waitForRequests(1));
        const standin::RecordedRequest same = first.requests().at(1);
        const standin::RecordedRequest moved = other.requests().first();
        QCOMPARE(same.header("authorization"), std::optional<QByteArray>("Bearer t"));
        QCOMPARE(same.header("cookie"), std::optional<QByteArray>("s=1"));
        QCOMPARE(moved.header("authorization"), std::nullopt);
        QCOMPARE(moved.header("cookie"), std::nullopt);
        QCOMPARE(moved.header("x-kept"), std::optional<QByteArray>("1"));
    }

    void refusesUntrustedCertificate()
    {
        standin::Server untrusted(standin::Server::Transport::HttpsUntrusted);
        untrusted.get(
            "/", [](const httplib::Request &, httplib::Response &res) { standin::reply(res, 200, "x"); });
        const HttpResponse response = HttpClient().send(get(untrusted.url("/")));
        QVERIFY(!response.transportOk);
        QVERIFY(!response.error.isEmpty());
        QCOMPARE(response.failure, platform::HttpFailure::Certificate);
        QCOMPARE(untrusted.requestCount(), 0);
    }

    void trustsTheTestAuthorityOnlyThroughTheSetting()
    {
        standin::Server server;
        server.get("/",
                   [](const httplib::Request &, httplib::Response &res) { standin::reply(res, 200, "x"); });
        qunsetenv("SONVIRE_CA_BUNDLE");
        const HttpResponse without = platform::httpOnce(get(server.url("/")));
        standin::trustTestCa();
        const HttpResponse with = platform::httpOnce(get(server.url("/")));
        QVERIFY(!without.transportOk);
        QVERIFY2(with.transportOk, qPrintable(with.error));
        QCOMPARE(with.body, QByteArray("x"));
    }

    // The authority file is read wherever it lies (a Chinese folder name with blanks, & and %); a missing one
    // trusts nothing more, and the server is never spoken to.
    void readsTheAuthorityFileFromAnyFolder()
    {
        standin::Server server;
        server.get("/",
                   [](const httplib::Request &, httplib::Response &res) { standin::reply(res, 200, "x"); });
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("证书 & 100% 测试")));
        const QString file = dir.filePath(QStringLiteral("证书 & 100% 测试/根证书.pem"));
        QVERIFY(standin::writeCaFile(file));

        qputenv("SONVIRE_CA_BUNDLE", QFile::encodeName(file));
        const HttpResponse found = platform::httpOnce(get(server.url("/")));
        qputenv("SONVIRE_CA_BUNDLE",
                QFile::encodeName(dir.filePath(QStringLiteral("证书 & 100% 测试/无.pem"))));
        const HttpResponse missing = platform::httpOnce(get(server.url("/")));
        standin::trustTestCa();

        QVERIFY2(found.transportOk, qPrintable(found.error));
        QCOMPARE(found.body, QByteArray("x"));
        QVERIFY(!missing.transportOk);
        QCOMPARE(missing.failure, platform::HttpFailure::Certificate);
        QCOMPARE(server.requestCount(), 1);
    }

    void refusesOtherSchemes_data()
    {
        QTest::addColumn<QString>("address"); // %1: the port of a loopback server that would answer
        QTest::addColumn<bool>("asRedirect");

        for (const bool redirect : {false, true}) {
            const char *how = redirect ? "redirect to " : "";
            QTest::newRow(qPrintable(QString("%1file").arg(how))) << "file:///etc/hostname" << redirect;
            QTest::newRow(qPrintable(QString("%1FILE upper case").arg(how)))
                << "FILE:///etc/hostname" << redirect;
            QTest::newRow(qPrintable(QString("%1ftp").arg(how))) << "ftp://127.0.0.1:%1/x" << redirect;
        }
    }

    void refusesOtherSchemes()
    {
        QFETCH(QString, address);
        QFETCH(bool, asRedirect);

        standin::Server server;
        // A refused scheme must not even connect: an ftp address pointing here leaves this server untouched.
        standin::Server other(standin::Server::Transport::Http);
        const QString target = address.contains("%1") ? address.arg(other.port()) : address;
        const std::string location = target.toStdString();
        server.get("/away", [location](const httplib::Request &, httplib::Response &res) {
            standin::redirect(res, 302, location);
        });
        HttpRequest request = get(asRedirect ? server.url("/away") : target);
        request.leastRate = {1, 2000};
        const HttpResponse response = HttpClient().send(request);
        QVERIFY(!response.transportOk);
        QCOMPARE(response.failure, platform::HttpFailure::BadAddress);
        QVERIFY(response.body.isEmpty());
        QCOMPARE(server.requestCount(), asRedirect ? 1 : 0);
        QCOMPARE(other.connectionCount(), 0);
    }

    void plainHttpIsFetched()
    {
        standin::Server server(standin::Server::Transport::Http);
        server.get(
            "/", [](const httplib::Request &, httplib::Response &res) { standin::reply(res, 200, "plain"); });
        QVERIFY(server.baseUrl().startsWith("http://"));
        const HttpResponse response = platform::httpOnce(get(server.url("/")));
        QVERIFY2(response.transportOk, qPrintable(response.error));
        QCOMPARE(response.body, QByteArray("plain"));
    }

    void clientKeepsCookiesAndConnectionsButHttpOnceDoesNot()
    {
        standin::Server server;
        server.get("/set", [](const httplib::Request &, httplib::Response &res) {
            res.set_header("Set-Cookie", "session=abc123; Path=/");
            standin::reply(res, 200, "set");
        });
        server.get("/next",
                   [](const httplib::Request &, httplib::Response &res) { standin::reply(res, 200, "n"); });

        {
            HttpClient client;
            QVERIFY(client.send(get(server.url("/set"))).transportOk);
            QVERIFY(client.send(get(server.url("/next"))).transportOk);
        }
        QVERIFY(platform::httpOnce(get(server.url("/set"))).transportOk);
        QVERIFY(platform::httpOnce(get(server.url("/next"))).transportOk);
        {
            HttpClient client(HttpClient::Cookies::None);
            QVERIFY(client.send(get(server.url("/set"))).transportOk);
            QVERIFY(client.send(get(server.url("/next"))).transportOk);
        }

        QVERIFY(server.waitForRequests(6));
        const QList<standin::RecordedRequest> r = server.requests();
        QCOMPARE(r[1].header("cookie"), std::optional<QByteArray>("session=abc123"));
        QCOMPARE(r[1].connection, r[0].connection);
        QCOMPARE(r[3].header("cookie"), std::nullopt);
        QVERIFY(r[3].connection != r[2].connection);
        // Without a cookie store: the connection is kept, the cookie is not.
        QCOMPARE(r[5].header("cookie"), std::nullopt);
        QCOMPARE(r[5].connection, r[4].connection);
    }

    void streamsInPiecesOfAtMost1024Bytes_data()
    {
        QTest::addColumn<bool>("slow");
        QTest::newRow("whole body at once") << false;
        QTest::newRow("trickling in odd pieces") << true;
    }

    void streamsInPiecesOfAtMost1024Bytes()
    {
        QFETCH(bool, slow);
        const QByteArray data = patternedBytes(slow ? 40000 : 300001);
        standin::Server server;
        server.get("/song.mp3", [&](const httplib::Request &, httplib::Response &res) {
            if (slow)
                standin::slowBody(res, data.toStdString(), 3001, 5);
            else
                standin::reply(res, 200, data.toStdString(), "audio/mpeg");
        });

        QByteArray received;
        int heads = 0;
        long headStatus = 0;
        qsizetype largest = 0;
        bool pieceBeforeHead = false;
        const HttpResponse response = HttpClient().stream(
            get(server.url("/song.mp3")),
            [&](const HttpResponse &head) {
                ++heads;
                headStatus = head.status;
                return true;
            },
            [&](const char *piece, qsizetype size) {
                pieceBeforeHead |= heads == 0;
                largest = std::max(largest, size);
                received.append(piece, size);
                return true;
            });

        QVERIFY2(response.transportOk, qPrintable(response.error));
        QCOMPARE(heads, 1);
        QCOMPARE(headStatus, 200L);
        QVERIFY(!pieceBeforeHead);
        QVERIFY2(largest <= 1024, qPrintable(QString::number(largest)));
        QVERIFY(largest > 0);
        QCOMPARE(received.size(), data.size());
        QVERIFY(received == data);
        QVERIFY(response.body.isEmpty());
    }

    void streamStopsWhenAPieceSaysSo()
    {
        standin::Server server;
        const std::string data = patternedBytes(200000).toStdString();
        server.get("/big",
                   [&](const httplib::Request &, httplib::Response &res) { standin::reply(res, 200, data); });
        qsizetype got = 0;
        const HttpResponse response = HttpClient().stream(
            get(server.url("/big")), [](const HttpResponse &) { return true; },
            [&](const char *, qsizetype size) {
                got += size;
                return got < 5000;
            });
        QVERIFY(!response.transportOk);
        QVERIFY(response.aborted);
        QCOMPARE(response.failure, platform::HttpFailure::Stopped);
        QVERIFY(got >= 5000 && got < 6024);
    }

    void transferFailures_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<platform::HttpFailure>("failure");
        QTest::newRow("body cut mid-way") << "cut" << platform::HttpFailure::ConnectionLost;
        QTest::newRow("body stalled beyond the stall time-out") << "stall" << platform::HttpFailure::TimedOut;
        QTest::newRow("connection refused") << "refused" << platform::HttpFailure::CannotConnect;
    }

    void transferFailures()
    {
        QFETCH(QString, fault);
        QFETCH(platform::HttpFailure, failure);
        standin::Server server;
        const QByteArray data = patternedBytes(50000);
        const QString cut = standin::serveCutBody(server, "/cut.mp3", data, 20000);
        // Stalls far longer than the test may take; the server's destruction wakes it.
        const QString stalled = standin::serveStalledBody(server, "/stall.mp3", data, 1000, 600);

        HttpRequest request = get(fault == "cut" ? cut : fault == "stall" ? stalled : standin::refusedUrl());
        request.leastRate = {1, 2000};
        // The stall case waits out its bound, so it runs once.
        const QList<bool> modes = fault == "stall" ? QList<bool>{true} : QList<bool>{false, true};
        for (const bool streamed : modes) {
            HttpClient client;
            qsizetype got = 0;
            const HttpResponse response = exchange(client, request, streamed, got);
            QVERIFY2(!response.transportOk, qPrintable(fault));
            QVERIFY(!response.aborted);
            QVERIFY(!response.error.isEmpty());
            QCOMPARE(response.timedOut, fault == "stall");
            QCOMPARE(response.failure, failure);
            if (fault == "cut")
                QVERIFY(got == 0 || got == 20000);
        }
    }

    // The bounds every request starts with are the program's.
    void defaultBounds()
    {
        const HttpRequest r;
        QCOMPARE(r.headTimeoutMs, 30000L);
        QCOMPARE(r.leastRate.bytes, qint64(1024));
        QCOMPARE(r.leastRate.windowMs, 30000L);
        QCOMPARE(r.maxBodyBytes, qint64(64) * 1024 * 1024);
        QCOMPARE(platform::kWaitPassMs, 100L);
    }

    // A server that keeps sending, but too little or never the end of the head, is cut off by the bounds;
    // one that sends enough is not. Shortened bounds: a head within 1.5 s, 1,024 bytes in every second.
    void answersThatTrickle_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("error"); // the start of the error when not ok

        QTest::newRow("head lines keep coming, the head never ends")
            << "endless head" << false << "no complete answer head within 1500 ms";
        QTest::newRow("head slower than its bound, each line in time")
            << "slow head" << false << "no complete answer head within 1500 ms";
        QTest::newRow("body of 100 bytes every 200 ms")
            << "slow body" << false << "fewer than 1024 bytes received in 1000 ms";
        QTest::newRow("body stops after its first bytes")
            << "stalled body" << false << "fewer than 1024 bytes";
        QTest::newRow("body of 1,024 bytes every 400 ms") << "steady body" << true << QString();
    }

    void answersThatTrickle()
    {
        QFETCH(QString, kind);
        QFETCH(bool, ok);
        QFETCH(QString, error);

        const QByteArray data = patternedBytes(8192);
        // Heads written line by line, each line big enough for the least rate: a line every 100 ms for 10 s
        // without the blank line, or a line every 700 ms with the blank line after the sixth (at 4.2 s).
        standin::RawServer raw([kind](standin::RawServer::Connection &c) {
            const bool endless = kind == "endless head";
            if (!c.send("HTTP/1.1 200 OK\r\n"))
                return;
            for (int i = 0; i < (endless ? 100 : 6); ++i)
                if (!c.pause(endless ? 100 : 700) || !c.send("X-Pad: " + std::string(1991, 'p') + "\r\n"))
                    return;
            c.send("Content-Length: 0\r\n\r\n");
        });
        standin::Server server;
        server.get("/slow", [&](const httplib::Request &, httplib::Response &res) {
            standin::slowBody(res, data.toStdString(), 100, 200);
        });
        server.get("/steady", [&](const httplib::Request &, httplib::Response &res) {
            standin::slowBody(res, data.toStdString(), 1024, 400);
        });
        const QString stalled = standin::serveStalledBody(server, "/stalled", data, 500, 600);
        const QString url = kind.endsWith("head")   ? raw.url("/")
                            : kind == "slow body"   ? server.url("/slow")
                            : kind == "steady body" ? server.url("/steady")
                                                    : stalled;

        HttpRequest request = get(url);
        request.headTimeoutMs = 1500;
        request.leastRate = {1024, 1000};
        const HttpResponse response = HttpClient().send(request);
        QCOMPARE(response.transportOk, ok);
        if (ok) {
            QVERIFY(response.body == data);
            return;
        }
        QVERIFY2(response.error.startsWith(error), qPrintable(response.error));
        QVERIFY(response.timedOut);
        QVERIFY(!response.aborted);
    }

    // While nothing comes, the caller is still asked whether to go on, at least every 100 ms: over a 3-second
    // stall that is about 30 times (once a second would be 3).
    void callerAskedOftenWhileTheServerSendsNothing()
    {
        standin::Server server;
        const QString stalled = standin::serveStalledBody(server, "/stall", patternedBytes(4000), 1000, 3);
        HttpRequest request = get(stalled);
        int asked = 0;
        request.keepGoing = [&] {
            ++asked;
            return true;
        };
        const HttpResponse response = HttpClient().send(request);
        QVERIFY2(response.transportOk, qPrintable(response.error));
        QCOMPARE(response.body.size(), 4000);
        QVERIFY2(asked >= 10, qPrintable(QString::number(asked)));
    }

    // An answer read into memory stops at the cap: at once when its Content-Length announces more, as soon
    // as the body passes it otherwise. A streamed answer is the caller's to bound.
    void answerSizeCap_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("streamed");
        QTest::addColumn<bool>("ok");

        QTest::newRow("announced above the cap, then nothing more") << "announced" << false << false;
        QTest::newRow("chunked, passes the cap, then nothing more") << "chunked" << false << false;
        QTest::newRow("exactly the cap") << "exact" << false << true;
        QTest::newRow("above the cap, streamed") << "announced" << true << true;
    }

    void answerSizeCap()
    {
        QFETCH(QString, kind);
        QFETCH(bool, streamed);
        QFETCH(bool, ok);

        constexpr int cap = 65536;
        standin::Server server;
        const QByteArray big = patternedBytes(200000);
        // Both oversized answers then stall far beyond the test's life: only the cap can end them at once.
        const QString announced =
            standin::serveStalledBody(server, "/announced", big, streamed ? 200000 : 1000, 600);
        server.get("/chunked", [&](const httplib::Request &, httplib::Response &res) {
            const std::string data = big.toStdString();
            res.set_chunked_content_provider("application/octet-stream",
                                             [data](size_t offset, httplib::DataSink &sink) {
                                                 if (offset < 100000)
                                                     return sink.write(data.data() + offset, 4096);
                                                 // Then nothing more, as long as the client stays.
                                                 std::this_thread::sleep_for(std::chrono::milliseconds(50));
                                                 return sink.is_writable();
                                             });
        });
        const QString exact = standin::serveBytes(server, "/exact", big.left(cap));
        const QString url = kind == "announced" ? announced
                            : kind == "chunked" ? server.url("/chunked")
                                                : exact;

        HttpRequest request = get(url);
        request.maxBodyBytes = cap;
        request.leastRate = {1, 20000};
        HttpClient client;
        qsizetype streamedBytes = 0;
        const HttpResponse response = exchange(client, request, streamed, streamedBytes);
        QCOMPARE(response.transportOk, ok);
        QCOMPARE(response.tooLarge, !ok);
        QVERIFY(!response.timedOut);
        if (streamed)
            QCOMPARE(streamedBytes, qsizetype(big.size()));
        else if (ok)
            QCOMPARE(response.body.size(), cap);
        else
            QVERIFY2(response.error.contains(QString::number(cap)), qPrintable(response.error));
    }
};

QTEST_GUILESS_MAIN(TestHttp)
#include "test_http.moc"
