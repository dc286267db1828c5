// The share-link resolver against the file-sharing stand-in. Resolutions that succeed run in this process;
// those that must end the process run in a child: this test executable started again with
// SONVIRE_TEST_RESOLVE naming the share link, which resolves it (SONVIRE_TEST_RESOLVE_TIMES times) and prints
// each address.
#include "share_link.h"
#include "share_service.h"
#include "support/support.h"

#include <QRegularExpression>
#include <QtTest>

#include <cstdio>
#include <string>

namespace {

const QByteArray kAcceptLanguage = "zh-CN,zh;q=0.9,en;q=0.8,en-GB;q=0.7,en-US;q=0.6";
const QByteArray kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/97.0.4692.99 Safari/537.36 Edg/97.0.1072.69";

std::string frameTag(const std::string &name, const std::string &src)
{
    return "<iframe class=\"ifr2\" name=\"" + name + "\" src=\"" + src +
           "\" frameborder=\"0\" scrolling=\"no\"></iframe>";
}

std::string values(const QString &sign)
{
    return "'action':'downprocess','signs':ajaxdata,'sign':'" + sign.toStdString() + "','ves':1";
}

// "LEVEL: message" of every log line in a child's standard error.
QStringList levelMessages(const QByteArray &err)
{
    static const QRegularExpression line(QStringLiteral(
        "^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d,\\d{3}  share_link\\.cpp\\[line:\\d+\\]  ([A-Z]+: .*)$"));
    QStringList out;
    for (const QString &text : QString::fromUtf8(err).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch m = line.match(text);
        out << (m.hasMatch() ? m.captured(1) : QStringLiteral("UNFORMATTED: ") + text);
    }
    return out;
}

// The three headers of the module, in the order sent.
QList<QPair<QByteArray, QByteArray>> ownHeaders(const standin::RecordedRequest &r)
{
    QList<QPair<QByteArray, QByteArray>> out;
    for (const auto &h : r.headers)
        if (h.first == "accept-language" || h.first == "referer" || h.first == "user-agent")
            out << h;
    return out;
}

} // namespace

class TestShareLink : public QObject
{
    Q_OBJECT

    std::unique_ptr<standin::Server> server;
    std::unique_ptr<standin::ShareService> share;

    support::ProcessResult resolveInChild(const QString &link, int times = 1)
    {
        return support::runProcess(QCoreApplication::applicationFilePath(), {}, {},
                                   {{"SONVIRE_TEST_RESOLVE", link},
                                    {"SONVIRE_TEST_RESOLVE_TIMES", QString::number(times)},
                                    {"SONVIRE_SHARE_URL", share->baseUrl()}});
    }

private Q_SLOTS:
    void initTestCase() { standin::trustTestCa(); }

    void init()
    {
        server = std::make_unique<standin::Server>();
        share = std::make_unique<standin::ShareService>(*server);
        qputenv("SONVIRE_SHARE_URL", share->baseUrl().toUtf8());
    }

    void cleanup()
    {
        share.reset();
        server.reset();
    }

    void fourRequestsInOrderWithTheirHeaders()
    {
        standin::ShareOptions options;
        options.redirects = 3;
        const QString link = share->shareFile("iAbc", "PK package", options);
        const QString frameUrl = share->baseUrl() + share->framePath("iAbc");

        QCOMPARE(get_web_data_sign(link), share->framePath("iAbc"));
        const RealSign real = get_real_sign(link);
        QCOMPARE(real.action, QStringLiteral("downprocess"));
        QCOMPARE(real.sign, share->sign("iAbc"));
        QCOMPARE(real.frame_url, frameUrl);
        server->clearRequests();

        QCOMPARE(get_file_download_url(link), share->finalUrl("iAbc"));
        const auto requests = server->requests();
        QStringList seen;
        for (const auto &r : requests)
            seen << QString::fromLatin1(r.method + ' ' + r.target);
        const QString fileTarget = share->fileUrl("iAbc").mid(share->baseUrl().size());
        QCOMPARE(seen, QStringList({"GET /iAbc", "GET " + share->framePath("iAbc"), "POST /ajaxm.php",
                                    "GET " + fileTarget, "GET " + fileTarget + "&hop=1",
                                    "GET " + fileTarget + "&hop=2", "GET /files/iAbc.zip"}));

        using H = QList<QPair<QByteArray, QByteArray>>;
        QCOMPARE(ownHeaders(requests[0]),
                 H({{"accept-language", kAcceptLanguage}, {"user-agent", kUserAgent}}));
        QCOMPARE(ownHeaders(requests[1]), H({{"accept-language", kAcceptLanguage},
                                             {"referer", link.toUtf8()},
                                             {"user-agent", kUserAgent}}));
        const H framed = {
            {"accept-language", kAcceptLanguage}, {"referer", frameUrl.toUtf8()}, {"user-agent", kUserAgent}};
        QCOMPARE(ownHeaders(requests[2]), framed);
        QCOMPARE(ownHeaders(requests[3]), framed);
        // The sign holds "+", "/" and "=", which the form encoding must escape.
        QCOMPARE(requests[2].body, "action=downprocess&sign=" + QUrl::toPercentEncoding(share->sign("iAbc")));
        QCOMPARE(requests[2].header("content-type"),
                 std::optional<QByteArray>("application/x-www-form-urlencoded"));
    }

    // The src of the second matching frame is used; tags that differ from the pattern do not count.
    void frameChoice_data()
    {
        QTest::addColumn<int>("frames");
        QTest::addColumn<bool>("oddTags");
        QTest::newRow("two frames") << 2 << false;
        QTest::newRow("three frames") << 3 << false;
        QTest::newRow("odd tags between") << 0 << true;
    }
    void frameChoice()
    {
        QFETCH(int, frames);
        QFETCH(bool, oddTags);
        standin::ShareOptions options;
        options.frames = frames;
        const QString link = share->shareFile("iFr", "data", options);
        if (oddTags) {
            // Only the first and the last tag match: other attribute order, single quotes, upper case, a
            // blank.
            const std::string real = share->framePath("iFr").toStdString();
            options.sharePage =
                frameTag("1", "/fn?decoy0") + "\n" +
                "<iframe class=\"ifr2\" src=\"/fn?decoy1\" name=\"2\" frameborder=\"0\" "
                "scrolling=\"no\"></iframe>\n" +
                "<iframe class='ifr2' name='3' src='/fn?decoy2' frameborder='0' scrolling='no'></iframe>\n" +
                "<IFRAME class=\"ifr2\" name=\"4\" src=\"/fn?decoy3\" frameborder=\"0\" "
                "scrolling=\"no\"></IFRAME>\n" +
                "<iframe class=\"ifr2\"  name=\"5\" src=\"/fn?decoy4\" frameborder=\"0\" "
                "scrolling=\"no\"></iframe>\n" +
                frameTag("6", real) + "\n";
            share->shareFile("iFr", "data", options);
        }
        QCOMPARE(get_file_download_url(link), share->finalUrl("iFr"));
        QCOMPARE(server->requests().at(1).target, share->framePath("iFr").toUtf8());
    }

    // The frame page is cut from its first "action" to its end, its last character left out.
    void framePageCut_data()
    {
        QTest::addColumn<QString>("page"); // %1 stands for the values with the right sign
        QTest::newRow("action in unrelated text first")
            << "<form action=\"/go\" method=\"post\">action</form>\n<script>data : { %1 },</script>\n";
        QTest::newRow("match ends one before the last character") << "<script>%1}";
        QTest::newRow("first of two matches") << "%1\n'action':'other','signs':x,'sign':'WRONG','ves':1\n";
        QTest::newRow("sign split from action by a line") << "'action':'x',\n%1 ";
    }
    void framePageCut()
    {
        QFETCH(QString, page);
        standin::ShareOptions options;
        const QString link = share->shareFile("iCut", "data", options);
        options.framePage = page.arg(QString::fromStdString(values(share->sign("iCut")))).toStdString();
        share->shareFile("iCut", "data", options);
        QCOMPARE(get_file_download_url(link), share->finalUrl("iCut"));
    }

    // Pages are bytes: a NUL byte before the frames or the values ends neither page.
    void nulBytesInPages()
    {
        using namespace std::string_literals;
        standin::ShareOptions options;
        const QString link = share->shareFile("iNul", "data", options);
        options.sharePage = "<p>\0</p>\n"s + frameTag("1", "/fn?decoy0") + "\n" +
                            frameTag("2", share->framePath("iNul").toStdString()) + "\n";
        options.framePage = "<b>\0</b>\n"s + values(share->sign("iNul")) + "\n";
        share->shareFile("iNul", "data", options);
        QCOMPARE(get_file_download_url(link), share->finalUrl("iNul"));
    }

    // The readers return what the steps take, or say what is missing, without ending the process.
    void readersReturn()
    {
        QCOMPARE(frame_sources(QString::fromStdString(frameTag("a", "/1") + frameTag("b", "/2") + "\n" +
                                                      frameTag("c", "/3"))),
                 QStringList({"/1", "/2", "/3"}));
        QString lack;
        QCOMPARE(frame_values(QStringLiteral("<p>no form</p>"), &lack), std::nullopt);
        QCOMPARE(lack, QStringLiteral("has no \"action\""));
        const std::optional<FrameValues> found =
            frame_values(QString::fromStdString(values("s+/=")) + ' ', nullptr);
        QVERIFY(found);
        QCOMPARE(found->action, QStringLiteral("downprocess"));
        QCOMPARE(found->sign, QStringLiteral("s+/="));

        const struct
        {
            QByteArray answer;
            std::optional<QString> address;
            QString lack;
        } cases[] = {
            {"{\"dom\": \"https://d.example\", \"url\": \"?a=1\", \"zt\": 1}",
             QStringLiteral("https://d.example/file/?a=1"),
             {}},
            {"[\"dom\", \"url\"]", std::nullopt, QStringLiteral("is not a JSON object.")},
            {"{\"dom\": 7, \"url\": \"x\"}", std::nullopt, QStringLiteral("has no text \"dom\".")},
            {"{\"dom\": \"d\", \"url\": null}", std::nullopt, QStringLiteral("has no text \"url\".")},
            {"{\"dom\": \"d\", \"url\": \"x\", \"zt\": " + QByteArray(100000, '[') + QByteArray(100000, ']') +
                 "}",
             std::nullopt, QStringLiteral("nests deeper than 64 levels.")},
        };
        for (const auto &c : cases) {
            QString said;
            QCOMPARE(file_address(c.answer, &said), c.address);
            QCOMPARE(said, c.lack);
            QCOMPARE(file_address(c.answer, nullptr), c.address);
        }
    }

    void finalAddressAfterAllRedirects_data()
    {
        QTest::addColumn<int>("redirects");
        QTest::addColumn<bool>("elsewhere");
        QTest::newRow("one") << 1 << false;
        QTest::newRow("five") << 5 << false;
        QTest::newRow("to another server") << 2 << true;
    }
    void finalAddressAfterAllRedirects()
    {
        QFETCH(int, redirects);
        QFETCH(bool, elsewhere);
        standin::ShareOptions options;
        options.redirects = redirects;
        standin::Server files;
        QString link;
        QString expected;
        if (elsewhere) {
            expected = standin::serveBytes(files, "/pkg/1.0.3.0.zip", "PK data", 200, "application/zip");
            link = share->shareTarget("iRe", expected, options);
        } else {
            link = share->shareFile("iRe", "PK data", options);
            expected = share->baseUrl() + "/files/iRe.zip";
        }
        QCOMPARE(get_file_download_url(link), expected);
        int hops = 0;
        for (const auto &r : server->requests())
            hops += r.path == "/file/";
        QCOMPARE(hops, redirects);
    }

    // Steps 2 and 3 go to the fixed base address even when the share link names another host of the service.
    void fixedBaseAddress()
    {
        share->shareFile("iHost", "data");
        standin::Server other;
        const QString link = share->mirrorSharePage(other, "iHost");
        QVERIFY(!link.startsWith(share->baseUrl()));
        QCOMPARE(get_file_download_url(link), share->finalUrl("iHost"));
        QCOMPARE(other.requestCount(), 1);
        QCOMPARE(server->requests().at(0).target, share->framePath("iHost").toUtf8());
        QCOMPARE(server->requests().at(0).header("referer"), std::optional<QByteArray>(link.toUtf8()));
    }

    // A fresh process: the cookie the share page sets goes with every later request and the next resolution.
    void cookiesLastForTheProcess()
    {
        const QString link = share->shareFile("iCk", "data");
        const auto r = resolveInChild(link, 2);
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(QString::fromUtf8(r.out).split('\n', Qt::SkipEmptyParts),
                 QStringList({share->finalUrl("iCk"), share->finalUrl("iCk")}));
        QCOMPARE(share->sessionsIssued(), 1);
        const auto requests = server->requests();
        QCOMPARE(requests.size(), 2 * 6);
        QVERIFY(!requests[0].header("cookie"));
        for (int i = 1; i < requests.size(); ++i)
            QCOMPARE(requests[i].header("cookie"), std::optional<QByteArray>("sid=1"));
        QCOMPARE(levelMessages(r.err).count("INFO: The real url request success!"), 2);
    }

    // Every failure ends the real process with status 1 after its line; the lines of the steps done come
    // first.
    void failuresEndTheProcess_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("stepsDone");
        QTest::addColumn<QString>(
            "line"); // %1 share link, %2 frame address, %3 ajax address, %4 file address
        const QString net = QStringLiteral("Please check the net, Can not connect to ");
        QTest::newRow("share page 500") << "share 500" << 0 << "ERROR: " + net + "%1";
        QTest::newRow("share page refused") << "refused" << 0 << "ERROR: " + net + "%1";
        QTest::newRow("one frame")
            << "one frame" << 0 << "ERROR: The share page has 1 matching frame(s), not the two it needs: %1";
        QTest::newRow("frame source naming another host")
            << "src @host" << 0
            << "ERROR: The share page's frame source is not a path on the service (@127.0.0.2/x): %1";
        QTest::newRow("frame source with two slashes")
            << "src //host" << 0
            << "ERROR: The share page's frame source is not a path on the service (//127.0.0.2/x): %1";
        QTest::newRow("relative frame source")
            << "src relative" << 0
            << "ERROR: The share page's frame source is not a path on the service (fn?x): %1";
        QTest::newRow("frame page 404") << "frame 404" << 1 << "INFO: " + net + "%2";
        QTest::newRow("frame page without action")
            << "no action" << 1 << "ERROR: The frame page has no \"action\": %2";
        QTest::newRow("match on the last character")
            << "last char" << 1 << "ERROR: The frame page has no action and sign values: %2";
        QTest::newRow("ajax 500") << "ajax 500" << 2 << "ERROR: " + net + "%3";
        QTest::newRow("ajax not json") << "ajax html" << 2 << "ERROR: The answer of %3 is not a JSON object.";
        QTest::newRow("ajax without url")
            << "ajax no url" << 2 << "ERROR: The answer of %3 has no text \"url\".";
        QTest::newRow("file 404 after redirects") << "file 404" << 2 << "ERROR: " + net + "%4";
    }
    void failuresEndTheProcess()
    {
        QFETCH(QString, fault);
        QFETCH(int, stepsDone);
        QFETCH(QString, line);
        standin::ShareOptions options;
        QString link = share->shareFile("iErr", "data");
        if (fault == "share 500")
            options.sharePageStatus = 500;
        else if (fault == "one frame")
            options.frames = 1;
        else if (fault.startsWith("src "))
            options.sharePage =
                frameTag("a", "/first") + frameTag("b", fault == "src @host"    ? "@127.0.0.2/x"
                                                        : fault == "src //host" ? "//127.0.0.2/x"
                                                                                : "fn?x");
        else if (fault == "frame 404")
            options.framePageStatus = 404;
        else if (fault == "no action")
            options.framePage = "<html><body>文件不存在</body></html>";
        else if (fault == "last char")
            options.framePage = "<script>" + values(share->sign("iErr"));
        else if (fault == "ajax 500")
            options.ajaxStatus = 500;
        else if (fault == "ajax html")
            options.ajaxAnswer = "<html>busy</html>";
        else if (fault == "ajax no url")
            options.ajaxAnswer =
                "{\"zt\": 1, \"dom\": \"" + share->baseUrl().toStdString() + "\", \"inf\": 0}";
        else if (fault == "file 404")
            options.fileStatus = 404;
        share->shareFile("iErr", "data", options);
        if (fault == "refused")
            link = standin::refusedUrl() + "/iErr";

        const auto r = resolveInChild(link);
        QCOMPARE(r.exitCode, 1);
        QVERIFY(r.out.isEmpty());
        const QStringList done =
            QStringList({"INFO: The first sign get success!", "INFO: The second sign get success!"})
                .mid(0, stepsDone);
        const QString expected = QString(line)
                                     .replace("%1", link)
                                     .replace("%2", share->baseUrl() + share->framePath("iErr"))
                                     .replace("%3", share->baseUrl() + "/ajaxm.php")
                                     .replace("%4", share->fileUrl("iErr"));
        QCOMPARE(levelMessages(r.err), done + QStringList{expected});
    }
};

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QString link = qEnvironmentVariable("SONVIRE_TEST_RESOLVE");
    if (!link.isEmpty()) {
        const int times = qMax(1, qEnvironmentVariableIntValue("SONVIRE_TEST_RESOLVE_TIMES"));
        for (int i = 0; i < times; ++i) {
            const QByteArray url = get_file_download_url(link).toUtf8() + '\n';
            std::fwrite(url.constData(), 1, static_cast<size_t>(url.size()), stdout);
        }
        return 0;
    }
    TestShareLink test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_share_link.moc"
