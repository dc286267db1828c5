// The playlist import without the window: what the dialog's input is read as, and the worker on a thread of
// its own against the loopback sites and lookup service (a 1,000-song playlist of each site, failed lookups,
// an unreadable playlist, cancelling while a page or a lookup is in flight).
#include "playlist_import.h"
#ifndef Q_OS_WIN
#include "standin/chaos.h" // the raw server, native only
#endif
#include "test_playlist_import_fixture.h"

#include <QThread>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// One import run on a thread of its own, as the dialog runs it; what the worker reported, in order. The
// reports are recorded on the worker's thread under a std::mutex (direct connections): a queued call would
// hand them over under Qt's own lock, which ThreadSanitizer cannot see in Debian's Qt.
class Run : public QObject
{
public:
    Run(const PlaylistSource &source, int interruptAfter = -1, int atOnce = 4, long lookupTimeoutMs = 30000)
        : interruptAfter_(interruptAfter)
    {
        MusicDownLoad lookup; // the lookup address from the settings
        lookup.concurrent_lookups = atOnce;
        lookup.lookup_timeout_ms = lookupTimeoutMs;
        worker_ = std::make_unique<PlaylistImportWorker>(source, lookup);
        worker_->moveToThread(&thread_);
        connect(&thread_, &QThread::started, worker_.get(), &PlaylistImportWorker::run);
        PlaylistImportWorker *worker = worker_.get();
        connect(
            worker, &PlaylistImportWorker::ids_read, worker,
            [this](int count) {
                const std::lock_guard<std::mutex> lock(mutex_);
                reports_ << QStringLiteral("ids %1").arg(count);
            },
            Qt::DirectConnection);
        connect(
            worker, &PlaylistImportWorker::progress, worker,
            [this](int done, int total, int failed) {
                {
                    const std::lock_guard<std::mutex> lock(mutex_);
                    lastProgress_ = QStringLiteral("%1/%2 %3").arg(done).arg(total).arg(failed);
                    ++progressCount_;
                }
                // Exactly between two lookups.
                if (done == interruptAfter_)
                    thread_.requestInterruption();
            },
            Qt::DirectConnection);
        connect(
            worker, &PlaylistImportWorker::done, worker,
            [this](const PlaylistImportResult &r) {
                const std::lock_guard<std::mutex> lock(mutex_);
                result_ = r;
                ++doneCount_;
            },
            Qt::DirectConnection);
        // As the dialog ends it: from within, before the thread's event loop could start.
        connect(worker, &PlaylistImportWorker::done, &thread_, &QThread::quit, Qt::DirectConnection);
        thread_.start();
    }
    ~Run() override
    {
        thread_.requestInterruption();
        thread_.wait();
    }

    bool wait(int timeoutMs = 60000)
    {
        const bool ok = QTest::qWaitFor([this] { return doneCount() > 0; }, timeoutMs);
        if (!ok)
            thread_.requestInterruption();
        thread_.wait();
        return ok && doneCount() == 1;
    }
    void interrupt() { thread_.requestInterruption(); }

    QStringList reports() const { return locked(reports_); }
    QString lastProgress() const { return locked(lastProgress_); }
    int progressCount() const { return locked(progressCount_); }
    int doneCount() const { return locked(doneCount_); }
    PlaylistImportResult result() const { return locked(result_); }

private:
    template <typename T> T locked(const T &value) const
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        return value;
    }

    const int interruptAfter_;
    mutable std::mutex mutex_;
    QStringList reports_;
    QString lastProgress_;
    int progressCount_ = 0;
    int doneCount_ = 0;
    PlaylistImportResult result_;
    QThread thread_;
    std::unique_ptr<PlaylistImportWorker> worker_;
};

} // namespace

Q_DECLARE_METATYPE(PlaylistSite)

class TestPlaylistImport : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<pi::Standins> standins;

private Q_SLOTS:
    void initTestCase() { standin::trustTestCa(); }
    void init() { standins = std::make_unique<pi::Standins>(); }
    void cleanup() { standins.reset(); }

    void input_data()
    {
        QTest::addColumn<PlaylistSite>("chosen");
        QTest::addColumn<QString>("text");
        QTest::addColumn<PlaylistSite>("site");
        QTest::addColumn<QString>("id");
        const auto kugou = PlaylistSite::KuGou;
        const auto migu = PlaylistSite::MiGu;
        QTest::newRow("id") << kugou << "547134" << kugou << "547134";
        QTest::newRow("id with blanks around") << migu << "  12345\t" << migu << "12345";
        QTest::newRow("id of letters") << kugou << "gcid_3zf0a" << kugou << "gcid_3zf0a";
        QTest::newRow("kugou address")
            << kugou << "https://www.kugou.com/yy/special/single/547134.html" << kugou << "547134";
        QTest::newRow("kugou address with query and fragment")
            << kugou << "https://www.kugou.com/yy/special/single/547134.html?from=share#top" << kugou
            << "547134";
        QTest::newRow("kugou address without scheme")
            << kugou << "www.kugou.com/yy/special/single/9.html" << kugou << "9";
        QTest::newRow("kugou address of the stand-in")
            << kugou << "https://127.0.0.1:4443/yy/special/single/77.html" << kugou << "77";
        QTest::newRow("kugou percent-encoded id")
            << kugou << "https://www.kugou.com/yy/special/single/%67cid_%33z.html" << kugou << "gcid_3z";
        QTest::newRow("migu address with page")
            << migu << "https://music.migu.cn/v3/music/playlist/1789?page=3" << migu << "1789";
        QTest::newRow("migu address without page")
            << migu << "music.migu.cn/v3/music/playlist/1789" << migu << "1789";
        QTest::newRow("migu address ending in a slash")
            << migu << "https://music.migu.cn/v3/music/playlist/1789/" << migu << "1789";
        QTest::newRow("migu address ending in a slash, with page")
            << kugou << "music.migu.cn/v3/music/playlist/1789/?page=2" << migu << "1789";
        QTest::newRow("migu address while kugou is chosen")
            << kugou << "https://music.migu.cn/v3/music/playlist/1789?page=1" << migu << "1789";
        QTest::newRow("kugou address while migu is chosen")
            << migu << "https://www.kugou.com/yy/special/single/5.html" << kugou << "5";
    }
    void input()
    {
        QFETCH(PlaylistSite, chosen);
        QFETCH(QString, text);
        QString why = QStringLiteral("untouched");
        const std::optional<PlaylistSource> source = parse_playlist_input(chosen, text, &why);
        QVERIFY2(source, qPrintable(why));
        QTEST(source->site, "site");
        QTEST(source->id, "id");
    }

    void badInput_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("reason");
        QTest::newRow("empty") << ""
                               << "请输入歌单ID或歌单页面地址";
        QTest::newRow("blanks") << " \t "
                                << "请输入歌单ID或歌单页面地址";
        QTest::newRow("song page") << "https://www.kugou.com/song/#hash=1"
                                   << "无法识别的歌单地址";
        QTest::newRow("kugou address without id") << "https://www.kugou.com/yy/special/single/.html"
                                                  << "无法识别的歌单地址";
        QTest::newRow("migu address without id") << "https://music.migu.cn/v3/music/playlist/?page=1"
                                                 << "无法识别的歌单地址";
        QTest::newRow("migu song address") << "https://music.migu.cn/v3/music/song/1789"
                                           << "无法识别的歌单地址";
        QTest::newRow("id with a slash") << "12/34"
                                         << "无法识别的歌单地址";
        QTest::newRow("id of full-width digits") << "１２３４５"
                                                 << "无法识别的歌单ID：１２３４５\n歌单ID由半角数字";
        QTest::newRow("id of Arabic-Indic digits") << "١٢٣"
                                                   << "无法识别的歌单ID";
        QTest::newRow("id with an inner blank") << "123 456"
                                                << "无法识别的歌单ID";
        QTest::newRow("id with an inner tab") << "123\t456"
                                              << "无法识别的歌单ID";
        QTest::newRow("address with an id of blanks and Chinese")
            << "https://www.kugou.com/yy/special/single/%E6%AD%8C%20a.html"
            << "无法识别的歌单ID：歌 a";
        QTest::newRow("migu address with an id of full-width digits")
            << "https://music.migu.cn/v3/music/playlist/%EF%BC%91%EF%BC%92"
            << "无法识别的歌单ID：１２";
        // A pasted text of any length is echoed by its two ends, so that the message stays short.
        QTest::newRow("long address")
            << "https://www.kugou.com/yy" + QString(300, 'a') + "/rank.html?page=2"
            << "无法识别的歌单地址：https://www.kugou.com/yy…aaaaaa/rank.html?page=2\n酷狗歌单的地址形如";
        QTest::newRow("long id") << QString(150, '7') + " 8"
                                 << "无法识别的歌单ID：" + QString(24, '7') + "…" + QString(21, '7') + " 8\n";
    }
    void badInput()
    {
        QFETCH(QString, text);
        QFETCH(QString, reason);
        for (const PlaylistSite chosen : {PlaylistSite::KuGou, PlaylistSite::MiGu}) {
            QString why;
            QVERIFY(!parse_playlist_input(chosen, text, &why));
            QVERIFY2(why.startsWith(reason), qPrintable(why));
        }
    }

    // Every id of a 1,000-song playlist is looked up once, in playlist order, in the "id" mode of the site's
    // platform, and every record comes back in that order.
    void thousandSongs_data()
    {
        QTest::addColumn<PlaylistSite>("site");
        QTest::addColumn<QString>("type");
        QTest::newRow("kugou") << PlaylistSite::KuGou << "kugou";
        QTest::newRow("migu, 9 pages") << PlaylistSite::MiGu << "migu";
    }
    void thousandSongs()
    {
        QFETCH(PlaylistSite, site);
        QFETCH(QString, type);
        const QStringList ids = pi::ids(QStringLiteral("s"), 1000);
        standins->know(ids);
        if (site == PlaylistSite::KuGou)
            standins->publishKugou("3000", ids);
        else
            standins->publishMigu("3000", ids);

        Run run({site, "3000"});
        // A bound against a hang only: 1,000 lookups under Wine's heap checking on a busy machine can take
        // more than the minute that the other runs get.
        QVERIFY(run.wait(300000));
        const PlaylistImportResult r = run.result();
        QVERIFY(!r.read_error);
        QVERIFY(!r.cancelled);
        QCOMPARE(r.id_count, 1000);
        QCOMPARE(r.failures.size(), 0);
        QCOMPARE(run.reports(), QStringList{"ids 1000"});
        QCOMPARE(run.progressCount(), 1000);
        QCOMPARE(run.lastProgress(), QStringLiteral("1000/1000 0"));
        // Four in flight at once answer in any order; each id once, over four kept connections at most.
        QStringList queries = standins->queries(), expected = pi::expectedQueries(type, ids);
        queries.sort();
        expected.sort();
        QCOMPARE(queries, expected);
        QVERIFY2(standins->lookupServer->connectionCount() <= 4,
                 qPrintable(QString::number(standins->lookupServer->connectionCount())));
        QCOMPARE(r.songs.size(), 1000);
        QCOMPARE(r.songs.author.size(), 1000);
        QCOMPARE(r.songs.lrc.size(), 1000);
        QCOMPARE(r.songs.download_url.size(), 1000);
        QCOMPARE(r.songs.pic_url.size(), 1000);
        for (int i = 0; i < 1000; ++i)
            QCOMPARE(r.songs.title[i], pi::title(ids[i])); // the playlist's order
        for (int i : {0, 1, 499, 999}) {
            QCOMPARE(r.songs.author[i], pi::author(ids[i]));
            QCOMPARE(r.songs.lrc[i].toString(), "[00:00.00]" + pi::title(ids[i]));
            QCOMPARE(r.songs.download_url[i].toString(),
                     standins->lookupServer->url("/songs/" + ids[i].toStdString() + ".mp3"));
        }
        QCOMPARE(r.problems(), QString());
    }

    // A failed id does not stop the run: the rest are looked up and kept in order, and the failures are
    // counted, grouped by reason, with their ids.
    void failedLookupsKeepTheRest()
    {
        const QStringList ids = pi::ids(QStringLiteral("f"), 12);
        QStringList known = ids;
        for (const char *gone : {"f4", "f5", "f6", "f7", "f8", "f9", "f12"})
            known.removeOne(QString(gone));
        standins->know(known);
        standins->publishKugou("12", ids);
        // f1 gets a hit list that is empty, f2 a refusal of the service's own, whenever they are asked.
        standins->lookup->answerInput("f1", 200, standin::lookupSuccessBody(standin::Json::array()));
        standins->lookup->answerInput("f2", 200, standin::lookupFailureBody(500, QStringLiteral("服务繁忙")));

        Run run({PlaylistSite::KuGou, "12"});
        QVERIFY(run.wait());
        const PlaylistImportResult r = run.result();
        QCOMPARE(standins->queries().size(), 12);
        QCOMPARE(r.songs.title, (QStringList{pi::title("f3"), pi::title("f10"), pi::title("f11")}));
        QCOMPARE(r.failures.size(), 9);
        QCOMPARE(run.lastProgress(), QStringLiteral("12/12 9"));
        QCOMPARE(r.failures[0].id, QStringLiteral("f1"));
        QCOMPARE(r.failures[0].reason, QStringLiteral("查询服务没有找到这首歌"));
        QCOMPARE(r.failures[1].reason, QStringLiteral("服务繁忙"));
        QCOMPARE(r.failures[2].reason, QStringLiteral("没有找到 ID 为“f4”的歌曲"));

        const QStringList lines = r.problems().split('\n');
        QCOMPARE(lines.value(0), QStringLiteral("酷狗歌单 12 共 12 首，已导入 3 首，9 首查询失败："));
        QCOMPARE(lines.value(1), QStringLiteral("查询服务没有找到这首歌（1 首，ID：f1）"));
        QCOMPARE(lines.value(2), QStringLiteral("服务繁忙（1 首，ID：f2）"));
        QCOMPARE(lines.value(3), QStringLiteral("没有找到 ID 为“f4”的歌曲（1 首，ID：f4）"));
        // Six reasons at most, then how many more there are.
        QCOMPARE(lines.size(), 1 + 6 + 1);
        QCOMPARE(lines.last(), QStringLiteral("另有 3 种原因未列出。"));
    }

    // A service that fails every id alike makes one line, its ids cut short.
    void oneReasonForMany()
    {
        const QStringList ids = pi::ids(QStringLiteral("d"), 8);
        standins->publishMigu("8", ids);
        standins->lookup.reset(); // its route now answers 503 with no body
        Run run({PlaylistSite::MiGu, "8"});
        QVERIFY(run.wait());
        QCOMPARE(run.result().failures.size(), 8);
        QCOMPARE(run.result().problems(),
                 QStringLiteral("咪咕歌单 8 共 8 首，已导入 0 首，8 首查询失败：\n"
                                "歌曲查询服务的应答无法识别（8 首，ID：d1, d2, d3, d4, d5 等）"));
    }

    // A playlist that cannot be read is reported with its page; nothing is looked up.
    void unreadablePlaylist()
    {
        qputenv("SONVIRE_KUGOU_URL", standin::refusedUrl().toUtf8());
        Run run({PlaylistSite::KuGou, "41"});
        QVERIFY(run.wait());
        const PlaylistImportResult r = run.result();
        QVERIFY(r.read_error);
        QString root = standin::refusedUrl();
        while (root.endsWith('/'))
            root.chop(1);
        QVERIFY2(r.read_error->startsWith(root + "/yy/special/single/41.html（"), qPrintable(*r.read_error));
        QVERIFY(r.songs.isEmpty());
        QCOMPARE(run.reports(), QStringList{});
        QCOMPARE(standins->queries(), QStringList{});
        QVERIFY2(r.problems().startsWith(QStringLiteral("无法读取酷狗歌单 41：")), qPrintable(r.problems()));
    }

    // A playlist page that answers 404 (a wrong id) lists nothing, and the user is told so.
    void emptyPlaylist()
    {
        Run run({PlaylistSite::KuGou, "404"});
        QVERIFY(run.wait());
        QCOMPARE(run.result().id_count, 0);
        QVERIFY(!run.result().read_error);
        QCOMPARE(run.result().problems(),
                 QStringLiteral("酷狗歌单 404 中没有找到歌曲，请检查歌单ID或地址。"));
        QCOMPARE(standins->queries(), QStringList{});
    }

    // Interrupted between two lookups: the run ends there and keeps what it found.
    void cancelBetweenLookups()
    {
        const QStringList ids = pi::ids(QStringLiteral("c"), 1000);
        standins->know(ids);
        standins->publishKugou("9", ids);
        Run run({PlaylistSite::KuGou, "9"}, 250);
        QVERIFY(run.wait());
        const PlaylistImportResult r = run.result();
        QVERIFY(r.cancelled);
        QCOMPARE(r.songs.size(), 250);
        QCOMPARE(run.lastProgress(), QStringLiteral("250/1000 0"));
        // The 250 that had answered, in playlist order; the three others in flight were stopped, and no
        // further one was asked.
        QStringList titles = r.songs.title;
        std::sort(titles.begin(), titles.end(),
                  [](const QString &a, const QString &b) { return a.mid(3).toInt() < b.mid(3).toInt(); });
        QCOMPARE(r.songs.title, titles);
        QCOMPARE(QSet<QString>(titles.begin(), titles.end()).size(), 250);
        const int asked = standins->queries().size();
        QVERIFY2(asked >= 250 && asked <= 253, qPrintable(QString::number(asked)));
        QVERIFY(r.failures.isEmpty());
        QCOMPARE(r.problems(), QString()); // a cancel is no problem to report
    }

    // Interrupted while lookups wait for their answers (60 s away) or while the playlist page sends nothing:
    // every transfer in flight stops at once, which is no failure of an id.
    void cancelInFlight_data()
    {
        QTest::addColumn<bool>("duringLookup");
        QTest::newRow("lookups") << true;
        QTest::newRow("page") << false;
    }
    void cancelInFlight()
    {
        QFETCH(bool, duringLookup);
        const QStringList ids = pi::ids(QStringLiteral("w"), 8);
        standins->know(ids);
        if (duringLookup) {
            standins->publishKugou("5", ids);
            // The first two answer; the four after them, all in flight at once, stall.
            standins->lookup->stallQueries(3, 60);
        } else {
            const std::string page = standin::kugouPage(ids);
            standins->kugou->setPage("5", [page](const httplib::Request &, httplib::Response &res) {
                standin::stalledBody(res, page, 10, 60, 200, "text/html; charset=utf-8");
            });
        }
        Run run({PlaylistSite::KuGou, "5"});
        if (duringLookup)
            QVERIFY(QTest::qWaitFor([&] { return run.lastProgress() == "2/8 0"; }, 20000));
        else
            QVERIFY(standins->sites->waitForRequests(1));
        QVERIFY(QTest::qWaitFor([&] { return standins->queries().size() == (duringLookup ? 6 : 0); }, 20000));
        run.interrupt();
        // Well before any stalled answer would come.
        QVERIFY(run.wait(30000));
        const PlaylistImportResult r = run.result();
        QVERIFY(r.cancelled);
        QVERIFY(!r.read_error);
        QVERIFY(r.failures.isEmpty());
        QCOMPARE(r.songs.size(), duringLookup ? 2 : 0);
        QCOMPARE(standins->queries().size(), duringLookup ? 6 : 0);
        QCOMPARE(run.lastProgress(), duringLookup ? QStringLiteral("2/8 0") : QString());
        if (duringLookup)
            QCOMPARE(r.problems(), QString());
    }

    // Up to the setting's number of lookups are in flight at once, never more, over as many kept
    // connections; the songs keep the playlist's order.
    void lookupsAtOnce_data()
    {
        QTest::addColumn<int>("atOnce");
        QTest::newRow("1") << 1;
        QTest::newRow("4") << 4;
        QTest::newRow("8") << 8;
    }
    void lookupsAtOnce()
    {
        QFETCH(int, atOnce);
        const QStringList ids = pi::ids(QStringLiteral("n"), 30);
        standins->know(ids);
        standins->publishKugou("30", ids);
        // The first `atOnce` answer only once all of them have been asked.
        standins->lookup->holdNext(atOnce);
        Run run({PlaylistSite::KuGou, "30"}, -1, atOnce);
        QVERIFY(run.wait());
        const PlaylistImportResult r = run.result();
        QCOMPARE(r.songs.title.size(), 30);
        for (int i = 0; i < 30; ++i)
            QCOMPARE(r.songs.title[i], pi::title(ids[i]));
        QCOMPARE(standins->lookup->peakInFlight(), atOnce);
        QVERIFY2(standins->lookupServer->peakConnections() <= atOnce,
                 qPrintable(QString::number(standins->lookupServer->peakConnections())));
        QVERIFY2(standins->lookupServer->connectionCount() <= atOnce,
                 qPrintable(QString::number(standins->lookupServer->connectionCount())));
        QCOMPARE(run.progressCount(), 30);
        QCOMPARE(run.lastProgress(), QStringLiteral("30/30 0"));
    }

    // Eight lookups at once, each answered with a body far larger than any answer for one id (announced
    // under the general cap of an answer, or chunked without end): each fails as an answer that cannot be
    // read once it passes what one id's answer may hold, so that the eight together hold little, and the run
    // ends. The service counts what it got to send of each.
    void hugeAnswersAtOnce_data()
    {
        QTest::addColumn<bool>("announced");
        QTest::newRow("60 MiB announced") << true;
        QTest::newRow("chunked without end") << false;
    }
    void hugeAnswersAtOnce()
    {
        QFETCH(bool, announced);
        constexpr int kAtOnce = 8;
        constexpr qint64 kMiB = qint64(1) << 20;
        const QStringList ids = pi::ids(QStringLiteral("h"), kAtOnce);
        standins->publishKugou("8", ids);
        struct Sent
        {
            std::mutex mutex;
            std::condition_variable all;
            int arrived = 0;
            std::vector<qint64> bytes;
        };
        auto sent = std::make_shared<Sent>();
        standins->lookupServer->post("/", [sent, announced](const httplib::Request &,
                                                            httplib::Response &res) {
            size_t slot = 0;
            {
                std::unique_lock<std::mutex> lock(sent->mutex);
                slot = size_t(sent->arrived++);
                sent->bytes.push_back(0);
                sent->all.notify_all();
                sent->all.wait_for(lock, std::chrono::seconds(20), [&] { return sent->arrived >= kAtOnce; });
            }
            // A JSON value that never ends: its start, then blanks.
            auto start = std::make_shared<std::string>("{\"code\":200,\"data\":[" + std::string(65516, ' '));
            auto blanks = std::make_shared<std::string>(65536, ' ');
            // Bounded for the test's own sake: well past what one answer may hold, 60 MiB at most.
            const auto provide = [sent, slot, start, blanks](size_t offset, httplib::DataSink &sink) {
                const std::string &piece = offset == 0 ? *start : *blanks;
                {
                    const std::lock_guard<std::mutex> lock(sent->mutex);
                    if (sent->bytes[slot] >= 60 * kMiB)
                        return false;
                    sent->bytes[slot] += qint64(piece.size());
                }
                return sink.write(piece.data(), piece.size());
            };
            if (announced)
                res.set_content_provider(size_t(60 * kMiB), "application/json",
                                         [provide](size_t offset, size_t, httplib::DataSink &sink) {
                                             return provide(offset, sink);
                                         });
            else
                res.set_chunked_content_provider(
                    "application/json",
                    [provide](size_t offset, httplib::DataSink &sink) { return provide(offset, sink); });
        });
        Run run({PlaylistSite::KuGou, "8"}, -1, kAtOnce);
        QVERIFY(run.wait(120000));
        const PlaylistImportResult r = run.result();
        QCOMPARE(r.failures.size(), kAtOnce);
        for (const PlaylistLookupFailure &failure : r.failures)
            QCOMPARE(failure.reason, QStringLiteral("歌曲查询服务的应答无法识别"));
        const std::lock_guard<std::mutex> lock(sent->mutex);
        QCOMPARE(sent->arrived, kAtOnce);
        // What one answer may hold, plus what the loopback connections' buffers take in before the client
        // leaves: far below the general cap of 64 MiB an answer, which eight at once would make 512 MiB.
        for (const qint64 bytes : sent->bytes)
            QVERIFY2(bytes <= 24 * kMiB, qPrintable(QString::number(bytes)));
    }

    // A playlist that lists an id more than once: each listing is looked up and kept in its place, the
    // repeats included, as the playlist has them.
    void repeatedIds()
    {
        const QStringList listed = {"r1", "r2", "r1", "r3", "r1", "r2", "r4", "r1"};
        standins->know({"r1", "r2", "r3", "r4"});
        standins->publishKugou("7", listed);
        Run run({PlaylistSite::KuGou, "7"});
        QVERIFY(run.wait());
        const PlaylistImportResult r = run.result();
        QCOMPARE(r.id_count, listed.size());
        QStringList titles;
        for (const QString &id : listed)
            titles << pi::title(id);
        QCOMPARE(r.songs.title, titles);
        QCOMPARE(r.failures.size(), 0);
        QCOMPARE(standins->queries().size(), listed.size());
    }

    // One lookup whose answer never comes, among 20: the others go on around it and land in their places.
    // Cancel then ends it at once, which is no failure of its id; without Cancel, the lookup's time bound
    // fails that id alone.
    void oneLookupStalls_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::newRow("cancelled") << true;
        QTest::newRow("time bound") << false;
    }
    void oneLookupStalls()
    {
        QFETCH(bool, cancel);
        const QStringList ids = pi::ids(QStringLiteral("t"), 20);
        standins->know(ids);
        standins->publishKugou("20", ids);
        standins->lookup->stallQuery(2, 600);
        Run run({PlaylistSite::KuGou, "20"}, -1, 4, cancel ? 600000 : 1500);
        if (cancel) {
            QVERIFY(QTest::qWaitFor([&] { return run.lastProgress() == "19/20 0"; }, 30000));
            run.interrupt();
        }
        QVERIFY(run.wait(30000)); // far sooner than the stalled answer
        const PlaylistImportResult r = run.result();
        const QString stalled = standins->lookup->queries().value(1).input;
        QStringList titles;
        for (const QString &id : ids)
            if (id != stalled)
                titles << pi::title(id);
        QCOMPARE(r.songs.title, titles);
        QCOMPARE(r.cancelled, cancel);
        if (cancel) {
            QVERIFY(r.failures.isEmpty());
        } else {
            QCOMPARE(r.failures.size(), 1);
            QCOMPARE(r.failures[0].id, stalled);
            QCOMPARE(r.failures[0].reason, QStringLiteral("歌曲查询服务响应超时，请稍后再试"));
        }
    }

    // A service that closes every connection after its answer, without saying so: each lookup after the
    // first on a connection finds it gone and goes on over a new one, failing no id.
    void connectionsClosedBetweenLookups()
    {
#ifdef Q_OS_WIN
        QSKIP("the byte-by-byte fault server (tests/standin/chaos.cpp) is built natively only");
#else
        const QStringList ids = pi::ids(QStringLiteral("k"), 40);
        standins->publishKugou("40", ids);
        standin::RawServer service([](standin::RawServer::Connection &c) {
            QString input;
            const QStringList fields = QString::fromStdString(c.requestBody).split('&');
            for (const QString &field : fields)
                if (field.startsWith(QLatin1String("input=")))
                    input = field.mid(6);
            const std::string body = standin::lookupSuccessBody(standin::Json::array(
                {standin::lookupHit(pi::title(input), pi::author(input), "[00:00.00]", "https://h/a.mp3")}));
            c.send("HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " +
                   std::to_string(body.size()) + "\r\n\r\n" + body);
        });
        qputenv("SONVIRE_LOOKUP_URL", service.url("/").toUtf8());
        Run run({PlaylistSite::KuGou, "40"});
        QVERIFY(run.wait());
        const PlaylistImportResult r = run.result();
        QCOMPARE(r.failures.size(), 0);
        QStringList titles;
        for (const QString &id : ids)
            titles << pi::title(id);
        QCOMPARE(r.songs.title, titles);
        QVERIFY2(service.connectionCount() >= 40, qPrintable(QString::number(service.connectionCount())));
#endif
    }

    // Answers of "too many requests" and "unavailable" fail their ids alone; the rest go on.
    void busyAnswers()
    {
        const QStringList ids = pi::ids(QStringLiteral("b"), 10);
        standins->know(ids);
        standins->publishKugou("10", ids);
        standins->lookup->answerInput("b3", 429, "Too Many Requests");
        standins->lookup->answerInput("b7", 503, "<html>busy</html>");
        Run run({PlaylistSite::KuGou, "10"});
        QVERIFY(run.wait());
        const PlaylistImportResult r = run.result();
        QCOMPARE(r.songs.size(), 8);
        QCOMPARE(r.failures.size(), 2);
        QCOMPARE(r.failures[0].id, QStringLiteral("b3"));
        QCOMPARE(r.failures[1].id, QStringLiteral("b7"));
        QCOMPARE(run.lastProgress(), QStringLiteral("10/10 2"));
    }

    // The demo's two playlists (what the README offers to try) against the demo catalogue.
    void demoPlaylists_data()
    {
        QTest::addColumn<PlaylistSite>("site");
        QTest::addColumn<int>("found");
        QTest::addColumn<QStringList>("failed");
        QTest::newRow("kugou") << PlaylistSite::KuGou << 26 << QStringList{};
        QTest::newRow("migu") << PlaylistSite::MiGu << 12 << QStringList{"100099"};
    }
    void demoPlaylists()
    {
        QFETCH(PlaylistSite, site);
        QFETCH(int, found);
        QFETCH(QStringList, failed);
        standin::installDemo(*standins->lookup);
        standin::installDemoPlaylists(*standins->kugou, *standins->migu);
        Run run({site, "2026"});
        QVERIFY(run.wait());
        QCOMPARE(run.result().songs.size(), found);
        QCOMPARE(run.result().songs.title.first(), QStringLiteral("月光下的小路"));
        QStringList failedIds;
        const QList<PlaylistLookupFailure> failures = run.result().failures;
        for (const PlaylistLookupFailure &failure : failures)
            failedIds << failure.id;
        QCOMPARE(failedIds, failed);
    }

    // The records become the client's own, replacing what it held; its page counter starts again.
    // The import takes the window's client while a download worker may be writing that client's download
    // state (its folder, under qmut_1 only): it copies the lookup settings alone, so
    // ThreadSanitizer sees no race here, and the copy holds no records and no folder.
    void lookupSettingsTakenWhileADownloadRuns()
    {
        MusicDownLoad window;
        window.req_url = QStringLiteral("https://lookup.example/api");
        window.lookup_connect_timeout_ms = 1234;
        window.lookup_timeout_ms = 5678;
        window.concurrent_lookups = 7;
        window.music_title = QStringList{"shown"};
        window.SetDownLoadPath(QStringLiteral("/music/"));
        std::atomic<bool> done{false};
        std::thread download([&] {
            for (int i = 0; !done; ++i) {
                window.SetDownLoadPath(QStringLiteral("/music/%1/").arg(i));
            }
        });
        for (int i = 0; i < 2000; ++i) {
            const MusicDownLoad copy = window.LookupClient();
            if (copy.req_url != window.req_url || copy.lookup_connect_timeout_ms != 1234 ||
                copy.lookup_timeout_ms != 5678 || copy.concurrent_lookups != 7 ||
                !copy.music_title.isEmpty() || !copy.Download_path.isNull()) {
                done = true;
                download.join();
                QFAIL("the copy is not the lookup settings alone");
            }
        }
        done = true;
        download.join();
    }

    void recordsReplaceTheClients()
    {
        ImportedSongs songs;
        MusicDownLoad source;
        source.music_title = QStringList{"a", "b"};
        source.music_author = QStringList{"x", "y"};
        source.music_lrc = QVariantList{QVariant(false), QStringLiteral("[00:01]")};
        source.music_download_url = QVariantList{QVariant(), QStringLiteral("https://h/b.mp3")};
        source.music_pic_url = QVariantList{1, 2};
        songs.append_records_of(source);
        songs.append_records_of(source);

        MusicDownLoad client;
        client.music_title = QStringList{"old"};
        client.music_author = QStringList{"old"};
        client.music_lrc = QVariantList{QVariant()};
        client.music_download_url = QVariantList{QVariant()};
        client.music_pic_url = QVariantList{QVariant()};
        client.music_page = 4;
        songs.replace_records_of(client);
        QCOMPARE(client.music_title, (QStringList{"a", "b", "a", "b"}));
        QCOMPARE(client.music_author, (QStringList{"x", "y", "x", "y"}));
        QCOMPARE(client.music_lrc.size(), 4);
        QCOMPARE(client.music_lrc[2], QVariant(false));
        QCOMPARE(client.music_download_url[3], QVariant(QStringLiteral("https://h/b.mp3")));
        QVERIFY(client.music_download_url[0].isNull());
        QCOMPARE(client.music_pic_url, (QVariantList{1, 2, 1, 2}));
        QCOMPARE(client.music_page, 1);
    }
};

QTEST_GUILESS_MAIN(TestPlaylistImport)
#include "test_worker_playlist_import.moc"
