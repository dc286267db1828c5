// The song lookup client against the loopback stand-in of the lookup service: what goes over the wire, how
// every kind of answer ends, and what the record lists hold afterwards.
#include "downloader/MusicDownLoad.h"
#include "platform/log.h"
#ifndef Q_OS_WIN
#include "standin/chaos.h" // the raw server, native only
#endif
#include "standin/standin.h"

#include <QMutex>
#include <QTextCodec>
#include <QtTest>

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

using standin::Json;

namespace {

const QByteArray kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/94.0.4606.71 Safari/537.36 Edg/94.0.992.38";

// Log lines of this process, as (level, message) pairs.
class LogLines
{
public:
    LogLines()
    {
        platform::log::setSink([this](QtMsgType type, const QString &line) {
            static const QRegularExpression shape(
                QStringLiteral("^\\S+ \\S+  (\\S+)\\[line:\\d+\\]  (\\w+): (.*)$"));
            const auto m = shape.match(line);
            QMutexLocker lock(&mutex);
            // The mutex is this object's first member, so QMutexLocker's null check of its address makes the
            // analyser assume `this` may be null.
            // NOLINTBEGIN(clang-analyzer-core.CallAndMessage)
            if (m.hasMatch())
                lines.append({m.captured(2), m.captured(3)});
            else
                lines.append({QStringLiteral("?"), line});
            // NOLINTEND(clang-analyzer-core.CallAndMessage)
            Q_UNUSED(type)
        });
    }
    ~LogLines() { platform::log::setSink({}); }
    QList<QPair<QString, QString>> take()
    {
        QMutexLocker lock(&mutex);
        return std::exchange(lines, {});
    }

private:
    QMutex mutex;
    QList<QPair<QString, QString>> lines;
};

using Lines = QList<QPair<QString, QString>>;

std::string dump(const Json &j)
{
    return j.dump();
}

} // namespace

class TestLookup : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        platform::log::configure();
        standin::trustTestCa();
    }

    void constructedFromTheSetting()
    {
        qputenv("SONVIRE_LOOKUP_URL", "https://127.0.0.1:9/");
        MusicDownLoad client;
        qunsetenv("SONVIRE_LOOKUP_URL");
        QCOMPARE(client.req_url, QStringLiteral("https://127.0.0.1:9/"));
        QVERIFY(client.music_url.isNull());
        QVERIFY(client.Download_path.isNull());
        QCOMPARE(client.music_page, 1);
        QVERIFY(client.music_title.isEmpty());
    }

    void requestOnTheWire_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("type");
        QTest::addColumn<int>("page");
        QTest::addColumn<QByteArray>("body");

        QTest::newRow("chinese") << QStringLiteral("月光 林小雨") << "name"
                                 << "qq" << 1
                                 << QByteArray("input=%E6%9C%88%E5%85%89+%E6%9E%97%E5%B0%8F%E9%9B%A8"
                                               "&filter=name&type=qq&page=1");
        QTest::newRow("reserved")
            << QStringLiteral("a&b=c+d%e/f?g#h") << "name"
            << "netease" << 12
            << QByteArray("input=a%26b%3Dc%2Bd%25e%2Ff%3Fg%23h&filter=name&type=netease&page=12");
        QTest::newRow("unreserved kept")
            << QStringLiteral("Az09-._~") << "id"
            << "kugou" << 1 << QByteArray("input=Az09-._~&filter=id&type=kugou&page=1");
        QTest::newRow("blanks at the ends")
            << QStringLiteral("  two  blanks ") << "name"
            << "kuwo" << 2 << QByteArray("input=++two++blanks+&filter=name&type=kuwo&page=2");
        QTest::newRow("address unchanged")
            << QStringLiteral("https://y.example.com/song?id=7&x=\"1\"") << "url"
            << "_" << 1
            << QByteArray("input=https%3A%2F%2Fy.example.com%2Fsong%3Fid%3D7%26x%3D%221%22&filter=url&type=_&"
                          "page=1");
        QTest::newRow("empty input") << QString() << "id"
                                     << "migu" << 1 << QByteArray("input=&filter=id&type=migu&page=1");
    }

    void requestOnTheWire()
    {
        QFETCH(QString, input);
        QFETCH(QString, filter);
        QFETCH(QString, type);
        QFETCH(int, page);
        QFETCH(QByteArray, body);

        standin::Server server;
        standin::LookupService service(server);
        service.queueAnswer(200, standin::lookupSuccessBody(Json::array()));
        MusicDownLoad client;
        client.req_url = service.url();
        client.music_page = page;
        client.SetMusicUrl(filter, type, input);
        QCOMPARE(client.music_url, input);
        QCOMPARE(client.RequestMusicParse(filter, type), qMakePair(1, QString()));

        const auto requests = server.requests();
        QCOMPARE(requests.size(), 1);
        const standin::RecordedRequest &r = requests.first();
        QCOMPARE(r.method, QByteArray("POST"));
        QCOMPARE(r.target, QByteArray("/"));
        QCOMPARE(r.body, body);
        QCOMPARE(r.header("content-type"),
                 std::optional<QByteArray>("application/x-www-form-urlencoded; charset=UTF-8"));
        QCOMPARE(r.header("x-requested-with"), std::optional<QByteArray>("XMLHttpRequest"));
        QCOMPARE(r.header("user-agent"), std::optional<QByteArray>(kUserAgent));
        QCOMPARE(r.header("content-length"), std::optional<QByteArray>(QByteArray::number(body.size())));
        QVERIFY(!r.header("cookie"));
        QVERIFY(!r.header("transfer-encoding"));
        // The four headers of the protocol go out once each, in their order.
        QStringList ours;
        for (const QString &name : r.headerNames())
            if (name == "content-type" || name == "x-requested-with" || name == "user-agent" ||
                name == "content-length")
                ours << name;
        QCOMPARE(ours, QStringList({"content-type", "x-requested-with", "user-agent", "content-length"}));
    }

    // A search and its further pages, and the copies of the window's client that other lookups run on, keep
    // their connection to the service; no cookie goes from one lookup to the next.
    void lookupsKeepTheirConnection()
    {
        standin::Server server;
        server.post("/", [](const httplib::Request &, httplib::Response &res) {
            res.set_header("Set-Cookie", "session=abc; Path=/");
            standin::reply(res, 200, standin::lookupSuccessBody(Json::array()), "application/json");
        });
        MusicDownLoad client;
        client.req_url = server.url("/");
        client.SetMusicUrl("name", "qq", "x");
        QCOMPARE(client.RequestMusicParse("name", "qq").first, 1);
        client.music_page += 1;
        QCOMPARE(client.RequestMusicParse("name", "qq").first, 1);
        MusicDownLoad copy = client.LookupClient();
        copy.SetMusicUrl("id", "qq", "7");
        QCOMPARE(copy.RequestMusicParse("id", "qq").first, 1);
        const auto requests = server.requests();
        QCOMPARE(requests.size(), 3);
        QVERIFY(!requests[1].header("cookie"));
        QVERIFY(!requests[2].header("cookie"));
        QCOMPARE(server.connectionCount(), 1);
        QCOMPARE(requests[1].formField("page"), std::optional<QString>("2"));

        // Two lookups at once on two threads each have a connection; both are kept for later ones.
        std::atomic<int> ok{0};
        std::thread other([&] {
            MusicDownLoad c = client.LookupClient();
            c.SetMusicUrl("id", "qq", "8");
            for (int i = 0; i < 20; ++i)
                ok += c.RequestMusicParse("id", "qq").first;
        });
        for (int i = 0; i < 20; ++i)
            ok += client.RequestMusicParse("name", "qq").first;
        other.join();
        QCOMPARE(ok.load(), 40);
        QVERIFY2(server.connectionCount() <= 3, qPrintable(QString::number(server.connectionCount())));
    }

    // A kept connection that the service closed while idle is no failure: the next lookup (a further page)
    // opens another. The service says so in its first answer, or closes every connection after its answer
    // without a word, so that the client finds the kept one gone only when it comes back to it.
    void closedConnectionReopened_data()
    {
        QTest::addColumn<bool>("silent");
        QTest::newRow("Connection: close") << false;
        QTest::newRow("closed without a word") << true;
    }
    void closedConnectionReopened()
    {
        QFETCH(bool, silent);
        standin::Server server;
        std::atomic<int> answered{0};
        server.post("/", [&answered](const httplib::Request &, httplib::Response &res) {
            // The first answer closes its connection after it.
            if (answered++ == 0)
                res.set_header("Connection", "close");
            standin::reply(res, 200, standin::lookupSuccessBody(Json::array()), "application/json");
        });
#ifdef Q_OS_WIN
        if (silent)
            QSKIP("the raw server is native only");
        const QString droppingUrl;
#else
        standin::RawServer dropping([](standin::RawServer::Connection &c) {
            const std::string body =
                standin::lookupSuccessBody(Json::array({standin::lookupHit("t", "a", false, nullptr)}));
            c.send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                   std::to_string(body.size()) + "\r\n\r\n" + body);
        });
        const QString droppingUrl = dropping.url("/");
#endif
        MusicDownLoad client;
        client.req_url = silent ? droppingUrl : server.url("/");
        client.SetMusicUrl("name", "qq", "x");
        QCOMPARE(client.RequestMusicParse("name", "qq"), qMakePair(1, QString()));
        QTest::qWait(100); // the close has reached the client
        client.music_page = 2;
        QCOMPARE(client.RequestMusicParse("name", "qq"), qMakePair(1, QString()));
        if (silent) {
            QCOMPARE(client.music_title, (QStringList{"t", "t"}));
#ifndef Q_OS_WIN
            QCOMPARE(dropping.connectionCount(), 2);
#endif
        } else {
            QCOMPARE(server.requests().size(), 2);
            QCOMPARE(server.connectionCount(), 2);
        }
    }

    // The debug line after each record names that record and the count held, whatever the page's size:
    // a page costs its rows, not their square.
    void debugLinePerRecord()
    {
        standin::Server server;
        standin::LookupService service(server);
        Json hits = Json::array();
        for (const char *t : {"甲", "乙", "丙"})
            hits.push_back(standin::lookupHit(t, "歌手", nullptr, nullptr));
        service.queueAnswer(200, standin::lookupSuccessBody(hits));
        MusicDownLoad client;
        client.req_url = service.url();
        client.music_title = QStringList{"earlier"};
        client.music_author = QStringList{"a"};
        client.music_lrc = client.music_download_url = client.music_pic_url = QVariantList{QVariant()};
        client.SetMusicUrl("name", "qq", "x");

        // Standard output into a file for the lookup's time (a descriptor of the C library: one on Windows
        // too).
        QTemporaryFile out;
        QVERIFY(out.open());
        const int fd = ::open(QFile::encodeName(out.fileName()).constData(), O_WRONLY | O_TRUNC);
        QVERIFY(fd >= 0);
        std::fflush(stdout);
        const int saved = dup(1);
        dup2(fd, 1);
        close(fd);
        const QPair<int, QString> answer = client.RequestMusicParse("name", "qq");
        std::fflush(stdout);
        dup2(saved, 1);
        close(saved);
        QCOMPARE(answer.first, 1);
        out.seek(0);
        QCOMPARE(QString::fromUtf8(out.readAll()).remove('\r').split('\n', Qt::SkipEmptyParts),
                 (QStringList{"     2: '甲'-'歌手'     ", "     3: '乙'-'歌手'     ",
                              "     4: '丙'-'歌手'     "}));
    }

    void redirectFollowed()
    {
        standin::Server server;
        standin::LookupService service(server, "/moved");
        service.queueAnswer(
            200, standin::lookupSuccessBody(Json::array({standin::lookupHit("甲", "乙", "词", nullptr)})));
        server.post("/", [&](const httplib::Request &, httplib::Response &res) {
            standin::redirect(res, 307, server.url("/moved").toStdString());
        });
        MusicDownLoad client;
        client.req_url = server.url("/");
        client.SetMusicUrl("name", "qq", "甲");
        QCOMPARE(client.RequestMusicParse("name", "qq"), qMakePair(1, QString()));
        QCOMPARE(client.music_title, QStringList{"甲"});
        QCOMPARE(service.queries().size(), 1);
        QCOMPARE(service.queries().first().input, QStringLiteral("甲"));
    }

    // Every answer of the service, after one earlier record ("旧歌"), which must survive every failure.
    void answers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<int>("flag");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<QStringList>("authors");
        QTest::addColumn<Lines>("log");

        const QByteArray js = "application/json; charset=utf-8";
        const Json two =
            Json::array({standin::lookupHit("月光", "林小雨", "[00:01]月", "https://x/1.mp3", "p1"),
                         standin::lookupHit("星河", "阿木", false, nullptr, nullptr)});
        auto body = [](const std::string &s) { return QByteArray::fromStdString(s); };
        auto warn = [](const QString &m) { return Lines{{"WARNING", m}}; };

        QTest::newRow("success") << 200 << body(standin::lookupSuccessBody(two)) << js << 1 << QString()
                                 << QStringList{"旧歌", "月光", "星河"}
                                 << QStringList{"老人", "林小雨", "阿木"} << Lines{{"INFO", "3"}};
        QTest::newRow("empty data") << 200 << body(standin::lookupSuccessBody(Json::array())) << js << 1
                                    << QString() << QStringList{"旧歌"} << QStringList{"老人"}
                                    << Lines{{"INFO", "1"}};
        QTest::newRow("http 500 with code 200")
            << 500 << body(standin::lookupSuccessBody(two)) << js << 1 << QString()
            << QStringList{"旧歌", "月光", "星河"} << QStringList{"老人", "林小雨", "阿木"}
            << Lines{{"INFO", "3"}};
        QTest::newRow("quotes removed")
            << 200
            << body(standin::lookupSuccessBody(
                   Json::array({standin::lookupHit("\"Hi\" 你/好:", "A\"B'C", nullptr, nullptr)})))
            << js << 1 << QString() << QStringList{"旧歌", "Hi 你/好:"} << QStringList{"老人", "AB'C"}
            << Lines{{"INFO", "2"}};
        QTest::newRow("no charset is utf-8")
            << 200
            << body(standin::lookupSuccessBody(
                   Json::array({standin::lookupHit("晴天", "周", nullptr, nullptr)})))
            << QByteArray("application/json") << 1 << QString() << QStringList{"旧歌", "晴天"}
            << QStringList{"老人", "周"} << Lines{{"INFO", "2"}};
        QTest::newRow("declared charset")
            << 200
            << QTextCodec::codecForName("GBK")->fromUnicode(QStringLiteral(
                   "{\"code\": 200, \"data\": [{\"title\": \"晴天\", \"author\": \"周\", \"lrc\": "
                   "null, \"url\": null, \"pic\": null}]}"))
            << QByteArray("application/json; charset=GBK") << 1 << QString() << QStringList{"旧歌", "晴天"}
            << QStringList{"老人", "周"} << Lines{{"INFO", "2"}};

        QTest::newRow("failed answer")
            << 200 << body(standin::lookupFailureBody(404, "未找到相关歌曲")) << js << 0 << "未找到相关歌曲"
            << QStringList{"旧歌"} << QStringList{"老人"} << warn("未找到相关歌曲");
        QTest::newRow("code as text")
            << 200 << body(dump({{"code", "200"}, {"data", two}, {"error", "服务繁忙"}})) << js << 0
            << "服务繁忙" << QStringList{"旧歌"} << QStringList{"老人"} << warn("服务繁忙");
        QTest::newRow("code true") << 200 << body(dump({{"code", true}, {"error", "坏"}})) << js << 0 << "坏"
                                   << QStringList{"旧歌"} << QStringList{"老人"} << warn("坏");

        Json fourth = Json::array({standin::lookupHit("一", "甲", nullptr, nullptr),
                                   standin::lookupHit("二", "乙", nullptr, nullptr),
                                   standin::lookupHit("三", "丙", nullptr, nullptr),
                                   standin::lookupHit("四", "丁", nullptr, nullptr)});
        fourth[2].erase("pic");
        const Lines wrong{{"ERROR", "anything wrong"}};
        QTest::newRow("third lacks pic")
            << 200 << body(standin::lookupSuccessBody(fourth)) << js << 0 << "anything wrong"
            << QStringList{"旧歌", "一", "二"} << QStringList{"老人", "甲", "乙"} << wrong;
        Json numberTitle = Json::array({standin::lookupHit("一", "甲", nullptr, nullptr)});
        numberTitle.push_back(
            {{"title", 7}, {"author", "乙"}, {"lrc", nullptr}, {"url", nullptr}, {"pic", nullptr}});
        QTest::newRow("title not text")
            << 200 << body(standin::lookupSuccessBody(numberTitle)) << js << 0 << "anything wrong"
            << QStringList{"旧歌", "一"} << QStringList{"老人", "甲"} << wrong;
        QTest::newRow("element not object")
            << 200 << body(dump({{"code", 200}, {"data", Json::array({"x"})}})) << js << 0 << "anything wrong"
            << QStringList{"旧歌"} << QStringList{"老人"} << wrong;
        QTest::newRow("data missing") << 200 << body(dump({{"code", 200}})) << js << 0 << "anything wrong"
                                      << QStringList{"旧歌"} << QStringList{"老人"} << wrong;

        const QString notJson = QStringLiteral("歌曲查询服务的应答无法识别");
        QTest::newRow("not json") << 502 << QByteArray("<html>Bad Gateway</html>") << QByteArray("text/html")
                                  << 0 << notJson << QStringList{"旧歌"} << QStringList{"老人"}
                                  << warn(notJson + " (HTTP 502)");
        QTest::newRow("json not object")
            << 200 << QByteArray("[200]") << js << 0 << notJson << QStringList{"旧歌"} << QStringList{"老人"}
            << warn(notJson + " (HTTP 200)");
        QTest::newRow("empty body") << 200 << QByteArray() << js << 0 << notJson << QStringList{"旧歌"}
                                    << QStringList{"老人"} << warn(notJson + " (HTTP 200)");
        QTest::newRow("code missing")
            << 200 << body(dump({{"data", two}})) << js << 0 << QStringLiteral("歌曲查询服务的应答缺少状态码")
            << QStringList{"旧歌"} << QStringList{"老人"}
            << warn(QStringLiteral("歌曲查询服务的应答缺少状态码"));
        QTest::newRow("error empty") << 200 << body(dump({{"code", 400}, {"error", ""}})) << js << 0
                                     << QStringLiteral("查询失败，服务未说明原因") << QStringList{"旧歌"}
                                     << QStringList{"老人"}
                                     << warn(QStringLiteral("查询失败，服务未说明原因"));
        // Outside JSON nests at most 64 levels: the answer's object, "data" and the hit take three, so a
        // "pic" of 61 arrays is the deepest answer read. Deeper is refused before it is read; 100,000 levels
        // once overflowed the stack of the thread that read it.
        const auto deepPic = [](int levels) {
            return QByteArray("{\"code\": 200, \"data\": [{\"title\": \"深\", \"author\": \"层\", "
                              "\"lrc\": null, \"url\": null, \"pic\": ") +
                   QByteArray(levels, '[') + QByteArray(levels, ']') + "}]}";
        };
        const QString tooDeep = QStringLiteral("歌曲查询服务的应答嵌套超过 64 层，无法识别");
        QTest::newRow("pic 61 levels deep")
            << 200 << deepPic(61) << js << 1 << QString() << QStringList{"旧歌", "深"}
            << QStringList{"老人", "层"} << Lines{{"INFO", "2"}};
        QTest::newRow("pic 62 levels deep") << 200 << deepPic(62) << js << 0 << tooDeep << QStringList{"旧歌"}
                                            << QStringList{"老人"} << warn(tooDeep);
        QTest::newRow("pic 100000 levels deep")
            << 200 << deepPic(100000) << js << 0 << tooDeep << QStringList{"旧歌"} << QStringList{"老人"}
            << warn(tooDeep);
        QTest::newRow("error missing")
            << 200 << body(dump({{"code", 500}})) << js << 0 << QStringLiteral("查询失败，服务未说明原因")
            << QStringList{"旧歌"} << QStringList{"老人"} << warn(QStringLiteral("查询失败，服务未说明原因"));
    }

    void answers()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentType);
        QFETCH(int, flag);
        QFETCH(QString, message);
        QFETCH(QStringList, titles);
        QFETCH(QStringList, authors);
        QFETCH(Lines, log);

        standin::Server server;
        standin::LookupService service(server);
        service.queueAnswer(200, standin::lookupSuccessBody(Json::array(
                                     {standin::lookupHit("旧歌", "老人", "old", "https://x/0.mp3", 0)})));
        service.queueAnswer({status, body.toStdString(), contentType.toStdString()});
        MusicDownLoad client;
        client.req_url = service.url();
        client.SetMusicUrl("name", "qq", "q");
        QCOMPARE(client.RequestMusicParse("name", "qq").first, 1);

        LogLines lines;
        client.music_page = 2;
        client.SetMusicUrl("name", "qq", "q");
        QCOMPARE(client.RequestMusicParse("name", "qq"), qMakePair(flag, message));
        QCOMPARE(lines.take(), log);
        QCOMPARE(client.music_title, titles);
        QCOMPARE(client.music_author, authors);
        QCOMPARE(client.music_lrc.size(), titles.size());
        QCOMPARE(client.music_download_url.size(), titles.size());
        QCOMPARE(client.music_pic_url.size(), titles.size());
        QCOMPARE(client.music_lrc.first(), QVariant(QStringLiteral("old")));
        QCOMPARE(client.music_page, 2);
    }

    void recordValues()
    {
        standin::Server server;
        standin::LookupService service(server);
        service.queueAnswer(
            200, standin::lookupSuccessBody(
                     Json::array({standin::lookupHit("a", "b", "[00:00]x\n", "https://s/1.mp3", {{"w", 300}}),
                                  standin::lookupHit("c", "d", false, nullptr, 42),
                                  standin::lookupHit("e", "f", nullptr, "", "p.jpg")})));
        MusicDownLoad client;
        client.req_url = service.url();
        client.SetMusicUrl("name", "qq", "x");
        QCOMPARE(client.RequestMusicParse("name", "qq").first, 1);

        QCOMPARE(client.music_lrc[0], QVariant(QStringLiteral("[00:00]x\n")));
        QCOMPARE(client.music_lrc[1].userType(), int(QMetaType::Bool));
        QCOMPARE(client.music_lrc[1].toBool(), false);
        QVERIFY(client.music_lrc[2].isNull());
        QCOMPARE(client.music_download_url[0], QVariant(QStringLiteral("https://s/1.mp3")));
        QVERIFY(client.music_download_url[1].isNull());
        QCOMPARE(client.music_download_url[2], QVariant(QString("")));
        QCOMPARE(client.music_pic_url[0].toMap().value("w").toInt(), 300);
        QCOMPARE(client.music_pic_url[1].toInt(), 42);
        QCOMPARE(client.music_pic_url[2], QVariant(QStringLiteral("p.jpg")));
    }

    // Failures of the exchange itself: flag 0, a message that says what went wrong, lists as they were.
    void transportFailures_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("no address") << "none"
                                    << QStringLiteral("未配置歌曲查询服务地址，无法查询。请在“设置”页的“歌曲"
                                                      "查询服务设置”中填写歌曲查询服务地址");
        QTest::newRow("unreachable") << "refused" << QStringLiteral("无法连接歌曲查询服务，请检查网络");
        // Each certificate that is refused, named with its own reason.
        const auto refused = [](const char *reason) {
            return QStringLiteral("歌曲查询服务的证书无法验证：%1。为安全起见，程序没有与它通信。")
                .arg(QString::fromUtf8(reason));
        };
        QTest::newRow("certificate of an unknown authority")
            << "untrusted" << refused("证书的颁发机构不受信任");
        QTest::newRow("expired certificate") << "expired" << refused("证书已过期，请检查电脑的日期和时间");
        QTest::newRow("certificate of another host") << "wrong name" << refused("证书不属于这个地址");
        QTest::newRow("self-signed certificate") << "self-signed" << refused("证书是自签名的，不受信任");
        QTest::newRow("time-out") << "stalled" << QStringLiteral("歌曲查询服务响应超时，请稍后再试");
    }

    void transportFailures()
    {
        QFETCH(QString, kind);
        QFETCH(QString, message);

        using Transport = standin::Server::Transport;
        standin::Server server(kind == "untrusted"     ? Transport::HttpsUntrusted
                               : kind == "expired"     ? Transport::HttpsExpired
                               : kind == "wrong name"  ? Transport::HttpsWrongName
                               : kind == "self-signed" ? Transport::HttpsSelfSigned
                                                       : Transport::Https);
        standin::LookupService service(server);
        service.queueAnswer(
            200, standin::lookupSuccessBody(Json::array({standin::lookupHit("新歌", "新人", "x", nullptr)})));
        if (kind == "stalled") {
            // A stall far longer than the bound: the answer can only come from the bound running out.
            server.post("/", [](const httplib::Request &, httplib::Response &res) {
                standin::stalledBody(res, standin::lookupSuccessBody(Json::array()), 2, 600, 200,
                                     "application/json");
            });
        }

        MusicDownLoad client;
        client.req_url = kind == "none"      ? QString()
                         : kind == "refused" ? standin::refusedUrl()
                                             : service.url();
        client.lookup_timeout_ms = 1500;
        client.music_title << "旧歌";
        client.music_author << "老人";
        client.music_lrc << false;
        client.music_download_url << QVariant();
        client.music_pic_url << 1;
        client.SetMusicUrl("name", "qq", "q");

        LogLines lines;
        QCOMPARE(client.RequestMusicParse("name", "qq"), qMakePair(0, message));
        QCOMPARE(client.music_title, QStringList{"旧歌"});
        QCOMPARE(client.music_author, QStringList{"老人"});
        QCOMPARE(client.music_lrc, QVariantList{false});
        QCOMPARE(client.music_download_url.size(), 1);
        QCOMPARE(client.music_pic_url.size(), 1);
        const auto logged = lines.take();
        QCOMPARE(logged.size(), 1);
        QCOMPARE(logged.first().first, QStringLiteral("WARNING"));
        QVERIFY2(logged.first().second.startsWith(message), qPrintable(logged.first().second));
        if (kind != "stalled")
            QCOMPARE(service.pendingAnswers(), 1); // the service never answered
        if (kind == "none")
            QCOMPARE(server.requestCount(), 0);
    }

    void pagesAppend()
    {
        standin::Server server;
        standin::LookupService service(server);
        service.setCatalogue(standin::demoCatalogue());
        MusicDownLoad client;
        client.req_url = service.url();

        LogLines lines;
        client.Clear();
        client.SetMusicUrl("name", "qq", "月光");
        QCOMPARE(client.RequestMusicParse("name", "qq"), qMakePair(1, QString()));
        const QStringList first = client.music_title;
        client.music_page += 1;
        client.SetMusicUrl("name", "qq", "月光");
        QCOMPARE(client.RequestMusicParse("name", "qq"), qMakePair(1, QString()));
        QCOMPARE(lines.take(), (Lines{{"INFO", "10"}, {"INFO", "20"}}));
        QCOMPARE(client.music_title.size(), 20);
        QCOMPARE(client.music_title.mid(0, 10), first);

        // Rows 10 to 19 are the second page: the catalogue's 11th to 20th match.
        standin::Server other;
        standin::LookupService single(other);
        single.setCatalogue(standin::demoCatalogue());
        MusicDownLoad pageTwo;
        pageTwo.req_url = single.url();
        pageTwo.music_page = 2;
        pageTwo.SetMusicUrl("name", "qq", "月光");
        QCOMPARE(pageTwo.RequestMusicParse("name", "qq").first, 1);
        QCOMPARE(client.music_title.mid(10), pageTwo.music_title);
        QCOMPARE(client.music_download_url.mid(10).size(), 10);

        const auto queries = service.queries();
        QCOMPARE(queries.size(), 2);
        QCOMPARE(queries[0].page, QStringLiteral("1"));
        QCOMPARE(queries[1].page, QStringLiteral("2"));

        client.music_page = 7;
        client.music_url = "kept";
        client.Download_path = "folder/";
        client.Clear();
        QCOMPARE(client.music_page, 1);
        QVERIFY(client.music_title.isEmpty() && client.music_author.isEmpty() && client.music_lrc.isEmpty() &&
                client.music_download_url.isEmpty() && client.music_pic_url.isEmpty());
        QCOMPARE(client.music_url, QStringLiteral("kept"));
        QCOMPARE(client.Download_path, QStringLiteral("folder/"));
    }
};

QTEST_GUILESS_MAIN(TestLookup)
#include "test_lookup.moc"
