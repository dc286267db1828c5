// The playlist-ids command as a child process, against the loopback KuGou and MiGu sites.
#include "playlist_sites.h"

#include <QtTest>
#include <memory>

using standin::KuGouSite;
using standin::MiGuSite;
using standin::Server;

namespace {

struct Run
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

Run runPlaylistIds(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral(SONVIRE_BIN_DIR "/playlist-ids"), arguments);
    Run run;
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

} // namespace

class TestPlaylistIds : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void printsIds_data();
    void printsIds();
    void badArguments_data();
    void badArguments();
    void failedRead();
    void failedReadHidesPassword_data();
    void failedReadHidesPassword();

private:
    Server server_;
    std::unique_ptr<KuGouSite> kugou_;
    std::unique_ptr<MiGuSite> migu_;
};

void TestPlaylistIds::initTestCase()
{
    standin::trustTestCa(); // the child trusts the test authority through SONVIRE_CA_BUNDLE
    kugou_ = std::make_unique<KuGouSite>(server_);
    migu_ = std::make_unique<MiGuSite>(server_);
    qputenv("SONVIRE_KUGOU_URL", kugou_->url().toUtf8());
    qputenv("SONVIRE_MIGU_URL", migu_->url().toUtf8());

    kugou_->setPage("100", 200, standin::kugouPage({"31", "32", "33"}));
    kugou_->setPage("404", 404, standin::kugouPage({"1"}));
    migu_->setPage("200", 1, 200, standin::miguPage("200", {"m1", "m2"}, {"1", "2"}));
    migu_->setPage("200", 2, 200, standin::miguPage("200", {"m3"}, {"1", "2"}));
}

// Standard output holds the ids and nothing else; the readers' debug lines go to standard error.
void TestPlaylistIds::printsIds_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("out");

    QTest::newRow("kugou") << QStringList{"kugou", "100"} << QByteArray("31\n32\n33\n");
    QTest::newRow("migu, two pages") << QStringList{"migu", "200"} << QByteArray("m1\nm2\nm3\n");
    QTest::newRow("site name in any case") << QStringList{"KuGou", "100"} << QByteArray("31\n32\n33\n");
    QTest::newRow("404 page: no ids, still a success") << QStringList{"kugou", "404"} << QByteArray();
}

void TestPlaylistIds::printsIds()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, out);
    const Run run = runPlaylistIds(arguments);
    QCOMPARE(run.exitCode, 0);
#ifdef Q_OS_WIN
    out.replace("\n", "\r\n"); // Windows' C runtime writes standard output in text mode
#endif
    QCOMPARE(run.out, out);
    if (!out.isEmpty())
        QVERIFY2(run.err.contains("数据状态正常!"), run.err.constData());
}

void TestPlaylistIds::badArguments_data()
{
    QTest::addColumn<QStringList>("arguments");

    QTest::newRow("none") << QStringList{};
    QTest::newRow("site only") << QStringList{"kugou"};
    QTest::newRow("unknown site") << QStringList{"qq", "100"};
    QTest::newRow("empty id") << QStringList{"migu", ""};
    QTest::newRow("extra argument") << QStringList{"kugou", "100", "200"};
}

void TestPlaylistIds::badArguments()
{
    QFETCH(QStringList, arguments);
    const int before = server_.requestCount();
    const Run run = runPlaylistIds(arguments);
    QCOMPARE(run.exitCode, 2);
    QVERIFY(run.out.isEmpty());
    QVERIFY2(run.err.startsWith("usage: playlist-ids kugou ID"), run.err.constData());
    QCOMPARE(server_.requestCount(), before);
}

void TestPlaylistIds::failedRead()
{
    const QString root = standin::refusedUrl();
    qputenv("SONVIRE_MIGU_URL", root.toUtf8());
    const Run run = runPlaylistIds({"migu", "200"});
    qputenv("SONVIRE_MIGU_URL", migu_->url().toUtf8());
    QCOMPARE(run.exitCode, 1);
    QVERIFY(run.out.isEmpty());
    QString site = root;
    while (site.endsWith('/'))
        site.chop(1);
    const QByteArray address = (site + "/v3/music/playlist/200?page=1").toUtf8();
    QVERIFY2(run.err.contains(address), run.err.constData());
}

// A site address of the environment with a password in it: the error names the page, its password replaced.
void TestPlaylistIds::failedReadHidesPassword_data()
{
    QTest::addColumn<QString>("site");
    QTest::addColumn<QByteArray>("variable");
    QTest::newRow("kugou") << "kugou" << QByteArray("SONVIRE_KUGOU_URL");
    QTest::newRow("migu") << "migu" << QByteArray("SONVIRE_MIGU_URL");
}

void TestPlaylistIds::failedReadHidesPassword()
{
    QFETCH(QString, site);
    QFETCH(QByteArray, variable);
    const QByteArray before = qgetenv(variable.constData());
    const QString root =
        standin::refusedUrl().replace(QLatin1String("://"), QLatin1String("://fan:s3cret%40pw@"));
    qputenv(variable.constData(), root.toUtf8());
    const Run run = runPlaylistIds({site, "200"});
    qputenv(variable.constData(), before);
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains("cannot read https://fan:***@"), run.err.constData());
    QVERIFY2(!run.err.contains("s3cret"), run.err.constData());
}

QTEST_GUILESS_MAIN(TestPlaylistIds)
#include "test_playlist_ids.moc"
