// The playlist readers against the loopback KuGou and MiGu sites: patterns, page counts, addresses, faults.
#include "downloader/KuGou_DownLoader.h"
#include "downloader/MiGu_DownLoader.h"
#include "playlist_sites.h"

#include <QtTest>
#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <sstream>
#include <thread>

using standin::KuGouSite;
using standin::MiGuSite;
using standin::Server;

namespace {

const QByteArray userAgent = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
                             "Chrome/91.0.4472.114 Safari/537.36";

// What the readers write to standard output while it lives.
class CoutCapture
{
public:
    CoutCapture() : old_(std::cout.rdbuf(text_.rdbuf())) {}
    ~CoutCapture() { std::cout.rdbuf(old_); }
    QString text() const { return QString::fromStdString(text_.str()); }

private:
    std::ostringstream text_;
    std::streambuf *old_;
};

// A MiGu page as a test row gives it: its status and body.
struct MiguPage
{
    int status = 200;
    std::string body;
};
using MiguPages = QList<MiguPage>;

QStringList pagesRequested(const Server &server)
{
    QStringList pages;
    for (const auto &r : server.requests())
        pages.append(r.param(QStringLiteral("page")).value_or(QStringLiteral("?")));
    return pages;
}

QStringList numbered(const QString &prefix, int count)
{
    QStringList ids;
    for (int i = 1; i <= count; ++i)
        ids.append(prefix + QString::number(i));
    return ids;
}

// The exact headers the readers must send: Host and the one of their own, with its value; no cookie that a
// page set, nothing the HTTP client would add.
void checkHeaders(const standin::RecordedRequest &request)
{
    QCOMPARE(request.headerNames(), (QStringList{"host", "user-agent"}));
    QCOMPARE(request.header("user-agent"), std::optional<QByteArray>(userAgent));
    QCOMPARE(request.version, QByteArray("HTTP/1.1"));
}

} // namespace

Q_DECLARE_METATYPE(MiguPages)

class TestPlaylist : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void kugouPatterns_data();
    void kugouPatterns();
    void kugouStatus_data();
    void kugouStatus();
    void addresses_data();
    void addresses();

    void miguPages_data();
    void miguPages();

    void miguFirstPageUnusable_data();
    void miguFirstPageUnusable();
    void faults_data();
    void faults();
    void stalledPageFails();
    void stalledLaterPageDropsEarlierIds();
    void slowButSteadyPageIsRead();
    void tricklingPageFails();

private:
    std::unique_ptr<Server> kugouServer_;
    std::unique_ptr<Server> miguServer_;
    std::unique_ptr<KuGouSite> kugou_;
    std::unique_ptr<MiGuSite> migu_;
};

void TestPlaylist::initTestCase()
{
    standin::trustTestCa();
}

// Fresh sites for every test, on two servers, so that a reader asking the wrong site finds nothing.
void TestPlaylist::init()
{
    kugouServer_ = std::make_unique<Server>();
    miguServer_ = std::make_unique<Server>();
    kugou_ = std::make_unique<KuGouSite>(*kugouServer_);
    migu_ = std::make_unique<MiGuSite>(*miguServer_);
    qputenv("SONVIRE_KUGOU_URL", kugou_->url().toUtf8());
    qputenv("SONVIRE_MIGU_URL", migu_->url().toUtf8());
}

void TestPlaylist::cleanup()
{
    kugou_.reset();
    migu_.reset();
    kugouServer_.reset();
    miguServer_.reset();
}

// ---- KuGou -----------------------------------------------------------------------------------------------

void TestPlaylist::kugouPatterns_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QStringList>("ids");

    const auto entry = [](const QString &id, const QString &title = QStringLiteral("歌手 - 歌名")) {
        return QString::fromStdString(standin::kugouEntry(id, title));
    };
    const QString one = entry(QStringLiteral("111"));

    QTest::newRow("three entries, page order")
        << QString::fromStdString(standin::kugouPage({"30", "10", "20"})) << QStringList{"30", "10", "20"};
    QTest::newRow("no entries") << QString::fromStdString(standin::kugouPage({})) << QStringList{};
    QTest::newRow("two entries on one line: lazy groups, no overlap")
        << entry("1") + entry("2") << QStringList{"1", "2"};
    QTest::newRow("one blank before class")
        << QString(one).replace("\"  class=", "\" class=") << QStringList{};
    QTest::newRow("three blanks before class")
        << QString(one).replace("\"  class=", "\"   class=") << QStringList{};
    QTest::newRow("entry spread over two lines, next entry found")
        << QString(one).replace("\"  class=", "\"\n  class=") + "\n" + entry("222") << QStringList{"222"};
    QTest::newRow("line feed in the title") << entry("333", "上\n下") << QStringList{};
    QTest::newRow("carriage return in the title is crossed") << entry("444", "上\r下") << QStringList{"444"};
    QTest::newRow("CRLF line ends") << entry("5") + "\r\n" + entry("6") + "\r\n" << QStringList{"5", "6"};
    // Between two fixed parts an extra attribute breaks the entry; after a lazy group the group takes it in.
    QTest::newRow("other attribute between type and class")
        << QString(one).replace("type=\"checkbox\"", "type=\"checkbox\" name=\"x\"") << QStringList{};
    QTest::newRow("other attribute between a and title")
        << QString(one).replace("<a title=", "<a rel=\"x\" title=") << QStringList{};
    QTest::newRow("other attribute after data, taken in by its group")
        << QString(one).replace("\"><input", "\" class=\"x\"><input") << QStringList{"111"};
    QTest::newRow("letters match case-sensitively")
        << QString(one).replace("checked=\"true\"", "CHECKED=\"true\"") << QStringList{};
    QTest::newRow("non-ASCII id") << entry("歌单一") << QStringList{"歌单一"};
}

void TestPlaylist::kugouPatterns()
{
    QFETCH(QString, page);
    QFETCH(QStringList, ids);
    kugou_->setPage("9001", 200, page.toStdString());

    CoutCapture out;
    const PlaylistResult result = KuGou_DownLoader().GetSpecial_SongsList(QStringLiteral("9001"));
    QVERIFY(result.ok());
    QCOMPARE(result.ids, ids);
    QCOMPARE(out.text(), QStringLiteral("数据状态正常!\n"));

    const auto requests = kugouServer_->requests();
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests[0].method, QByteArray("GET"));
    QCOMPARE(requests[0].target, QByteArray("/yy/special/single/9001.html"));
    checkHeaders(requests[0]);
}

void TestPlaylist::kugouStatus_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<QString>("stdoutText");

    QTest::newRow("404 with entries in the body") << 404 << QStringList{} << QString();
    QTest::newRow("500") << 500 << QStringList{} << QString();
    QTest::newRow("203: only 200 counts") << 203 << QStringList{} << QString();
    QTest::newRow("302 to the page, followed")
        << 302 << QStringList{"1", "2"} << QStringLiteral("数据状态正常!\n");
}

void TestPlaylist::kugouStatus()
{
    QFETCH(int, status);
    QFETCH(QStringList, ids);
    QFETCH(QString, stdoutText);
    const std::string page = standin::kugouPage({"1", "2"});
    if (status == 302) {
        kugou_->setPage("42", [this](const httplib::Request &, httplib::Response &res) {
            standin::redirect(res, 302, kugou_->url().toStdString() + "/yy/special/single/moved.html");
        });
        kugou_->setPage("moved", 200, page);
    } else {
        kugou_->setPage("42", status, page);
    }

    CoutCapture out;
    const PlaylistResult result = KuGou_DownLoader().GetSpecial_SongsList(42);
    QVERIFY2(result.ok(), qPrintable(result.error ? result.error->message() : QString()));
    QCOMPARE(result.ids, ids);
    QCOMPARE(out.text(), stdoutText);
    for (const auto &r : kugouServer_->requests())
        checkHeaders(r);
}

// The id is one path segment: whatever it holds, the request reaches that id's page and no other.
void TestPlaylist::addresses_data()
{
    QTest::addColumn<QString>("root"); // appended to the server's address to make the site setting
    QTest::addColumn<QString>("id");
    QTest::addColumn<QByteArray>("kugouTarget");
    QTest::addColumn<QByteArray>("miguTarget");

    QTest::newRow("digits go out unchanged") << ""
                                             << "3456789" << QByteArray("/yy/special/single/3456789.html")
                                             << QByteArray("/v3/music/playlist/3456789?page=1");
    QTest::newRow("root with a trailing slash")
        << "/"
        << "12" << QByteArray("/yy/special/single/12.html") << QByteArray("/v3/music/playlist/12?page=1");
    QTest::newRow("slash, query and fragment characters")
        << ""
        << "a/b?page=7#x" << QByteArray("/yy/special/single/a%2Fb%3Fpage%3D7%23x.html")
        << QByteArray("/v3/music/playlist/a%2Fb%3Fpage%3D7%23x?page=1");
    QTest::newRow("percent and blank") << ""
                                       << "50% off" << QByteArray("/yy/special/single/50%25%20off.html")
                                       << QByteArray("/v3/music/playlist/50%25%20off?page=1");
    QTest::newRow("dot segment") << ""
                                 << ".." << QByteArray("/yy/special/single/%2E%2E.html")
                                 << QByteArray("/v3/music/playlist/%2E%2E?page=1");
    QTest::newRow("non-ASCII as UTF-8") << ""
                                        << "歌" << QByteArray("/yy/special/single/%E6%AD%8C.html")
                                        << QByteArray("/v3/music/playlist/%E6%AD%8C?page=1");
}

void TestPlaylist::addresses()
{
    QFETCH(QString, root);
    QFETCH(QString, id);
    QFETCH(QByteArray, kugouTarget);
    QFETCH(QByteArray, miguTarget);
    qputenv("SONVIRE_KUGOU_URL", (kugou_->url() + root).toUtf8());
    qputenv("SONVIRE_MIGU_URL", (migu_->url() + root).toUtf8());
    kugou_->setPage(id, 200, standin::kugouPage({"k1"}));
    migu_->setPage(id, 1, 200, standin::miguPage(id, {"m1"}));

    CoutCapture out;
    const PlaylistResult k = KuGou_DownLoader().GetSpecial_SongsList(id);
    const PlaylistResult m = MiGu_DownLoader().GetSpecial_SongsList(id);
    QVERIFY(k.ok() && m.ok());
    QCOMPARE(k.ids, QStringList{"k1"});
    QCOMPARE(m.ids, QStringList{"m1"});
    QCOMPARE(kugouServer_->requests().value(0).target, kugouTarget);
    QCOMPARE(miguServer_->requests().value(0).target, miguTarget);
}

// ---- MiGu ------------------------------------------------------------------------------------------------

void TestPlaylist::miguPages_data()
{
    QTest::addColumn<MiguPages>("pages"); // pages 1, 2, ... of playlist "77"; the rest answer 404
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<QStringList>("requested");
    QTest::addColumn<QString>("stdoutText");

    const QString ok = QStringLiteral("数据状态正常!\n");
    const auto page = [](const QStringList &ids, const QStringList &pager = {}) {
        return MiguPage{200, standin::miguPage("77", ids, pager)};
    };
    // Twelve pages and a thirteenth that must not be read; page 1's pager varies.
    const QStringList allTwelve = numbered("", 12);
    MiguPages twelve;
    for (int i = 1; i <= 13; ++i)
        twelve.append(page({QStringLiteral("p%1").arg(i)}));
    MiguPages wholePager = twelve;
    wholePager[0].body = standin::miguPage("77", {"p1"}, allTwelve + QStringList{"下一页"});
    MiguPages shortPager = twelve;
    shortPager[0].body = standin::miguPage("77", {"p1"}, {"1", "2", "3", "…", "12", "下一页"});

    QTest::newRow("pages 1 to 3, page 1 first")
        << MiguPages{page({"a1", "a2"}, {"1", "2", "3", "下一页"}), page({"b1"}, {"1", "2", "3"}),
                     page({"c1", "c2"})}
        << QStringList{"a1", "a2", "b1", "c1", "c2"} << QStringList{"1", "2", "3"} << ok + "3\n" + ok + ok;
    QTest::newRow("no page link: page 1 only")
        << MiguPages{page({"a1"}), page({"b1"})} << QStringList{"a1"} << QStringList{"1"} << ok + "1\n";
    QTest::newRow("pager of 12 pages: all 12 read")
        << wholePager << numbered("p", 12) << allTwelve << ok + "12\n" + ok.repeated(11);
    QTest::newRow("pager 1 2 3 … 12: all 12 read")
        << shortPager << numbered("p", 12) << allTwelve << ok + "12\n" + ok.repeated(11);
    QTest::newRow("only link 0: page 1 only") << MiguPages{page({"a1"}, {"0"}), page({"b1"})}
                                              << QStringList{"a1"} << QStringList{"1"} << ok + "0\n";
    QTest::newRow("leading zeros") << MiguPages{page({"a1"}, {"1", "002"}), page({"b1"}), page({"c1"})}
                                   << QStringList{"a1", "b1"} << QStringList{"1", "2"} << ok + "2\n" + ok;
    QTest::newRow("the largest number on the page sets the count, wherever it stands")
        << MiguPages{{200, standin::miguPage("77", {"a1"}, {"1", "2", "3", "4"}) +
                               standin::miguPager("77", {"1", "2"})},
                     page({"b1"}),
                     page({"c1"})}
        << QStringList{"a1", "b1", "c1"} << QStringList{"1", "2", "3", "4"} << ok + "4\n" + ok + ok;
    QTest::newRow("a link with another attribute counts")
        << MiguPages{{200, standin::miguPage("77", {"a1"}) +
                               "<a href=\"/v3/music/playlist/77?page=2\" class=\"on\">2</a>\n"},
                     page({"b1"})}
        << QStringList{"a1", "b1"} << QStringList{"1", "2"} << ok + "2\n" + ok;
    QTest::newRow("a later page answering 404 adds nothing")
        << MiguPages{page({"a1"}, {"1", "2", "3"}), {404, standin::miguPage("77", {"b1"})}, page({"c1"})}
        << QStringList{"a1", "c1"} << QStringList{"1", "2", "3"} << ok + "3\n" + ok;
    // Each page of this playlist sets a cookie (see miguPages).
    QTest::newRow("cookies that pages set are not sent back")
        << MiguPages{page({"a1"}, {"1", "2", "3"}), page({"b1"}), page({"c1"})}
        << QStringList{"a1", "b1", "c1"} << QStringList{"1", "2", "3"} << ok + "3\n" + ok + ok;
    QTest::newRow("a page link broken over two lines is not counted")
        << MiguPages{{200,
                      standin::miguPage("77", {"a1"}) + "<a href=\"/v3/music/playlist/77?page=5\n\">5</a>\n"},
                     page({"b1"})}
        << QStringList{"a1"} << QStringList{"1"} << ok + "1\n";
}

void TestPlaylist::miguPages()
{
    QFETCH(MiguPages, pages);
    QFETCH(QStringList, ids);
    QFETCH(QStringList, requested);
    QFETCH(QString, stdoutText);
    const bool cookies = QByteArray(QTest::currentDataTag()).startsWith("cookies");
    for (int i = 0; i < pages.size(); ++i) {
        const MiguPage p = pages[i];
        if (!cookies)
            migu_->setPage("77", i + 1, p.status, p.body);
        else
            migu_->setPage("77", i + 1, [p, i](const httplib::Request &, httplib::Response &res) {
                res.set_header("Set-Cookie", "page" + std::to_string(i + 1) + "=seen; Path=/");
                standin::reply(res, p.status, p.body, "text/html; charset=utf-8");
            });
    }

    CoutCapture out;
    const PlaylistResult result = MiGu_DownLoader().GetSpecial_SongsList(77);
    QVERIFY(result.ok());
    QCOMPARE(result.ids, ids);
    QCOMPARE(pagesRequested(*miguServer_), requested);
    QCOMPARE(out.text(), stdoutText);
    for (const auto &r : miguServer_->requests()) {
        QCOMPARE(r.path, QByteArray("/v3/music/playlist/77"));
        checkHeaders(r);
    }
}

// ---- Failures --------------------------------------------------------------------------------------------

// Without a readable page 1 the number of pages is unknown: the reading ends with an error naming page 1, and
// no later page is asked for. So does a pager number that no count can hold.
void TestPlaylist::miguFirstPageUnusable_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("pager");
    QTest::newRow("500") << 500 << QStringList{"1", "2", "3"};
    QTest::newRow("404") << 404 << QStringList{};
    QTest::newRow("203: only 200 counts") << 203 << QStringList{"1", "2"};
    QTest::newRow("page number beyond any count") << 200 << QStringList{"1", "2", "99999999999"};
    // Each page is a request: a pager of two billion pages would be read for ever.
    QTest::newRow("more pages than any playlist") << 200 << QStringList{"1", "2", "10001"};
}

void TestPlaylist::miguFirstPageUnusable()
{
    QFETCH(int, status);
    QFETCH(QStringList, pager);
    migu_->setPage("78", 1, status, standin::miguPage("78", {"a1"}, pager));
    migu_->setPage("78", 2, 200, standin::miguPage("78", {"b1"}));

    CoutCapture out;
    const PlaylistResult result = MiGu_DownLoader().GetSpecial_SongsList(78);
    QVERIFY(!result.ok());
    QVERIFY(result.ids.isEmpty());
    QCOMPARE(result.error->url, migu_->url() + "/v3/music/playlist/78?page=1");
    QVERIFY(!result.error->reason.isEmpty());
    QCOMPARE(pagesRequested(*miguServer_), QStringList{"1"});
}

// A page that cannot be read ends the reading with an error naming its address, never with an empty list.
void TestPlaylist::faults_data()
{
    QTest::addColumn<QString>("reader");
    QTest::addColumn<QString>("fault");

    for (const char *reader : {"kugou", "migu"})
        for (const char *fault : {"refused", "untrusted certificate", "body cut short"})
            QTest::addRow("%s, %s", reader, fault)
                << QString::fromLatin1(reader) << QString::fromLatin1(fault);
}

void TestPlaylist::faults()
{
    QFETCH(QString, reader);
    QFETCH(QString, fault);
    const bool isKugou = reader == QLatin1String("kugou");
    const char *setting = isKugou ? "SONVIRE_KUGOU_URL" : "SONVIRE_MIGU_URL";
    const QString path =
        isKugou ? QStringLiteral("/yy/special/single/5.html") : QStringLiteral("/v3/music/playlist/5?page=1");

    Server untrusted(Server::Transport::HttpsUntrusted);
    QString root;
    if (fault == QLatin1String("refused")) {
        root = standin::refusedUrl();
        while (root.endsWith('/')) // the site setting may end with "/"; the page address has it once
            root.chop(1);
        qputenv(setting, (root + "/").toUtf8());
    } else if (fault == QLatin1String("untrusted certificate")) {
        root = untrusted.baseUrl(); // nothing served: a reader that skipped verification would get a 404
    } else {
        root = isKugou ? kugou_->url() : migu_->url();
        const std::string page =
            isKugou ? standin::kugouPage({"1", "2"}) : standin::miguPage("5", {"1", "2"});
        const standin::Handler cut = [page](const httplib::Request &, httplib::Response &res) {
            standin::cutBody(res, page, page.size() / 2, 200, "text/html; charset=utf-8");
        };
        kugou_->setPage("5", cut);
        migu_->setPage("5", 1, cut);
    }
    if (fault != QLatin1String("refused"))
        qputenv(setting, root.toUtf8());

    CoutCapture out;
    const PlaylistResult result =
        isKugou ? KuGou_DownLoader().GetSpecial_SongsList(5) : MiGu_DownLoader().GetSpecial_SongsList(5);
    QVERIFY(!result.ok());
    QVERIFY(result.ids.isEmpty());
    QCOMPARE(result.error->url, root + path);
    QVERIFY(!result.error->reason.isEmpty());
    if (fault == QLatin1String("untrusted certificate")) // named, and why, in the user's words
        QCOMPARE(
            result.error->reason,
            QStringLiteral(
                "网站 127.0.0.1 的证书无法验证：证书的颁发机构不受信任。为安全起见，程序没有与它通信。"));
    QVERIFY(result.error->message().contains(root + path));
    QVERIFY(result.error->message().contains(result.error->reason));
}

// The page stops for 8 seconds after its first bytes; the 5-second bound on each wait for data must end the
// reading first. Without the bound the page would complete and its ids come back.
void TestPlaylist::stalledPageFails()
{
    const std::string page = standin::kugouPage({"1", "2", "3"});
    kugou_->setPage("6", [page](const httplib::Request &, httplib::Response &res) {
        standin::stalledBody(res, page, 100, 8, 200, "text/html; charset=utf-8");
    });

    CoutCapture out;
    const PlaylistResult result = KuGou_DownLoader().GetSpecial_SongsList(6);
    QVERIFY2(!result.ok(), "the page was read although it sent nothing for 8 seconds");
    QVERIFY(result.ids.isEmpty());
    QCOMPARE(result.error->url, kugou_->url() + "/yy/special/single/6.html");
    QVERIFY(!result.error->reason.isEmpty());
}

// Page 1 is read, page 2 never answers: the error comes back and page 1's ids are not returned; page 3 is
// not asked for.
void TestPlaylist::stalledLaterPageDropsEarlierIds()
{
    migu_->setPage("8", 1, 200, standin::miguPage("8", {"a1", "a2"}, {"1", "2", "3"}));
    migu_->setPage("8", 2, [](const httplib::Request &, httplib::Response &res) {
        standin::stalledBody(res, standin::miguPage("8", {"b1"}), 0, 8, 200, "text/html; charset=utf-8");
    });
    migu_->setPage("8", 3, 200, standin::miguPage("8", {"c1"}));

    CoutCapture out;
    const PlaylistResult result = MiGu_DownLoader().GetSpecial_SongsList(8);
    QVERIFY(!result.ok());
    QVERIFY(result.ids.isEmpty());
    QCOMPARE(result.error->url, migu_->url() + "/v3/music/playlist/8?page=2");
    QCOMPARE(pagesRequested(*miguServer_), (QStringList{"1", "2"}));
}

// Each wait for data is bounded, not the average speed: a page whose last bytes come one at a time, 3 seconds
// apart, is read to its end.
void TestPlaylist::slowButSteadyPageIsRead()
{
    const std::string page = standin::kugouPage({"1", "2"});
    auto stop = std::make_shared<std::atomic_bool>(false);
    kugou_->setPage("7", [page, stop](const httplib::Request &, httplib::Response &res) {
        const size_t burst = page.size() - 4;
        res.set_content_provider(page.size(), "text/html; charset=utf-8",
                                 [page, stop, burst](size_t offset, size_t length, httplib::DataSink &sink) {
                                     if (offset < burst)
                                         return sink.write(page.data() + offset,
                                                           std::min(length, burst - offset));
                                     for (int i = 0; i < 30 && !*stop; ++i)
                                         std::this_thread::sleep_for(std::chrono::milliseconds(100));
                                     return !*stop && sink.write(page.data() + offset, 1);
                                 });
    });

    CoutCapture out;
    const PlaylistResult result = KuGou_DownLoader().GetSpecial_SongsList(7);
    *stop = true;
    QVERIFY2(result.ok(), qPrintable(result.error ? result.error->message() : QString()));
    QCOMPARE(result.ids, (QStringList{"1", "2"}));
}

// A page that sends one byte every 4 seconds never waits 5 seconds for data, but brings far fewer than the
// 1,024 bytes in 30 seconds that every request must: the reading fails instead of going on for hours. The
// stand-in gives up trickling after 60 seconds and sends the rest, so a reader without the bound succeeds.
void TestPlaylist::tricklingPageFails()
{
    const std::string page = standin::kugouPage({"1", "2"});
    auto stop = std::make_shared<std::atomic_bool>(false);
    kugou_->setPage("9", [page, stop](const httplib::Request &, httplib::Response &res) {
        const auto start = std::chrono::steady_clock::now();
        res.set_content_provider(page.size(), "text/html; charset=utf-8",
                                 [page, stop, start](size_t offset, size_t length, httplib::DataSink &sink) {
                                     if (std::chrono::steady_clock::now() - start > std::chrono::seconds(60))
                                         return sink.write(page.data() + offset, length);
                                     for (int i = 0; offset > 0 && i < 40 && !*stop; ++i)
                                         std::this_thread::sleep_for(std::chrono::milliseconds(100));
                                     return !*stop && sink.write(page.data() + offset, 1);
                                 });
    });

    CoutCapture out;
    const PlaylistResult result = KuGou_DownLoader().GetSpecial_SongsList(9);
    *stop = true;
    QVERIFY2(!result.ok(), "a page that trickles in was read to its end");
    QVERIFY(result.ids.isEmpty());
    QCOMPARE(result.error->url, kugou_->url() + "/yy/special/single/9.html");
    QVERIFY2(result.error->reason.contains("1024"), qPrintable(result.error->reason));
}

QTEST_GUILESS_MAIN(TestPlaylist)
#include "test_playlist.moc"
