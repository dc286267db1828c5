// Fault soak of the lookup client and the download worker, on loopback only.
//
// One seeded run makes thousands of lookups through MusicDownLoad::RequestMusicParse, as the search page
// makes them (a new search, or one more page), against stand-ins that now and then refuse the connection,
// present an untrusted certificate, cut the body, stall (briefly, or beyond the client's bound), answer 500
// or answer something that is not a lookup answer. Meanwhile, as the window does, it copies rows out of the
// client's lists and hands them to Music_Download_Thread workers, whose song addresses meet the same kinds of
// fault, writing into a fresh folder. Everything the stand-ins will do is decided up front by the seed, so
// every outcome is known before it happens:
// - after each lookup: the flag, the message, the five lists (equal length, and exactly the records that
//   should be there), the page number, and that the service got the request at all;
// - for each worker: its exact sequence of row statuses and progress values, and that no two workers'
//   reports interleave;
// - at the end: the folder holds exactly the files of the rows that reported 2, each byte for byte what was
//   served (so an earlier file of a name outlives a later failed download of that name), and nothing else:
//   no partial song, no temporary file; the download lock is free; no untrusted server was ever spoken to.
// A watchdog thread ends the run as a failure when nothing has progressed for a long while (a hang).
//
// Size and replay come from the environment: SOAK_SEED, SOAK_LOOKUPS (2000), SOAK_DOWNLOADS (150),
// SOAK_LONG_STALLS (1 lookup and 1 song stalled beyond the bound; each costs the bound, 30 s), and
// SOAK_CONCURRENT (4: the songs in flight at once in every other worker; the rest go one at a time), and
// SOAK_WATCHDOG_SEC (120), which is the only bound on the run: Qt Test's own time-out of a test function is
// lifted (see main). scripts/soak.sh runs the long form.
#include "downloader/MusicDownLoad.h"
#include "downloader/Music_Thread.h"
#include "platform/log.h"
#include "standin/chaos.h"
#include "standin/standin.h"
#include "support/recorder.h"
#include "support/support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QUrl>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <thread>

using standin::Json;

namespace {

int envCount(const char *name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value >= 0 ? value : fallback;
}

void report(const QString &line)
{
    const QByteArray bytes = "soak: " + line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

// Every random choice of the run comes from here, on the test's thread, in a fixed order: the seed replays
// it.
class Dice
{
public:
    explicit Dice(quint32 seed) : gen_(seed) {}
    int between(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen_); }
    int below(int n) { return n <= 1 ? 0 : between(0, n - 1); }
    bool chance(double p) { return std::uniform_real_distribution<double>(0.0, 1.0)(gen_) < p; }
    quint32 word() { return quint32(gen_()); }
    template <typename T> int weighted(const T &table)
    {
        int total = 0;
        for (const auto &row : table)
            total += row.weight;
        int roll = below(total);
        for (int i = 0; i < int(std::size(table)); ++i) {
            roll -= table[i].weight;
            if (roll < 0)
                return i;
        }
        return 0;
    }

private:
    std::mt19937 gen_;
};

// The bytes of a song: `size` bytes drawn from `seed`, made again wherever they are needed (server, check).
QByteArray songBytes(quint32 seed, int size)
{
    QByteArray out(size, Qt::Uninitialized);
    std::mt19937 gen(seed);
    for (int i = 0; i < size; i += 4) {
        const quint32 w = quint32(gen());
        for (int b = 0; b < 4 && i + b < size; ++b)
            out[i + b] = char((w >> (8 * b)) & 0xff);
    }
    return out;
}

// A value of a record as text, so that records compare and print plainly (numbers by value, whatever
// integer type they were read as).
QString valueText(const QVariant &v)
{
    if (!v.isValid())
        return QStringLiteral("null");
    switch (v.userType()) {
    case QMetaType::QString:
        return QStringLiteral("\"%1\"").arg(v.toString());
    case QMetaType::Bool:
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return QStringLiteral("n:%1").arg(v.toDouble());
    default:
        return QStringLiteral("<%1>").arg(QString::fromLatin1(v.typeName()));
    }
}

QString cleanName(const QString &text)
{
    QString out;
    for (const QChar c : text)
        if (!QStringLiteral("\\/:*?\"<>|").contains(c))
            out += c;
    return out;
}

// Peak memory and mappings of this process, where the system tells them (Linux).
QString processFigures()
{
    QFile status(QStringLiteral("/proc/self/status"));
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!status.open(QIODevice::ReadOnly) || !maps.open(QIODevice::ReadOnly))
        return QStringLiteral("not known here");
    QStringList out;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:") || line.startsWith("VmRSS:") || line.startsWith("Threads:"))
            out << QString::fromLatin1(line.simplified());
    out << QStringLiteral("maps: %1").arg(maps.readAll().count('\n'));
    return out.join(QStringLiteral(", "));
}

// ---- Kinds of lookup --------------------------------------------------------------------------------------

enum class LookupKind {
    Good,         // code 200 with hits
    GoodNot200,   // the same answer under status 503: the JSON alone decides, so it is a success
    ServiceError, // status 200, a failure code with the service's reason
    Error500,     // status 500 with a failure code and a reason
    Error500Html, // status 500 with a web page
    Truncated,    // the answer's JSON cut short (the transfer itself is complete)
    EmptyBody,    // status 200, no body
    NotObject,    // a JSON array
    NoCode,       // an object without "code"
    CodeAsText,   // "code": "200"
    DataNotArray, // code 200, "data" an object or missing
    BadElement,   // code 200, one element of "data" unreadable: the ones before it are kept
    Garbage,      // binary noise
    CutBody,      // the connection closes in the middle of the body
    CutChunked,   // a chunked body whose end chunk never comes
    ShortStall,   // the body pauses for less than the bound: a success
    LongStall,    // the body pauses beyond the client's bound
    Refused,      // nothing listens
    Untrusted,    // a certificate of an authority nobody trusts
    KindCount
};

struct KindRow
{
    const char *name;
    int weight;
};

// Weights of the random lookups; the long stalls are placed by count, not drawn.
const KindRow kLookupKinds[] = {
    {"good", 400},     {"good-under-503", 20}, {"service-error", 50},  {"500-json", 40},
    {"500-html", 25},  {"truncated-json", 30}, {"empty-body", 15},     {"json-array", 10},
    {"no-code", 10},   {"code-as-text", 15},   {"data-not-array", 15}, {"bad-element", 50},
    {"garbage", 15},   {"cut-body", 40},       {"cut-chunked", 15},    {"short-stall", 5},
    {"long-stall", 0}, {"refused", 40},        {"untrusted-cert", 35},
};
static_assert(std::size(kLookupKinds) == size_t(LookupKind::KindCount), "one row per kind");

// ---- Kinds of download ------------------------------------------------------------------------------------

// Where a record's song address points, fixed when the lookup answer is made.
enum class UrlKind { Server, Redirected, Null, Refused, Untrusted, LocalFile, UrlKindCount };
const KindRow kUrlKinds[] = {
    {"song-server", 150}, {"redirected", 12},     {"null-address", 10},
    {"refused", 10},      {"untrusted-cert", 10}, {"file-address", 4},
};
static_assert(std::size(kUrlKinds) == size_t(UrlKind::UrlKindCount), "one row per kind");

// What the song server does for an address, fixed when its row is first handed to a worker.
enum class SongKind {
    Good,
    Empty,
    Slow,
    ShortStall,
    Chunked, // sent in chunks, whole
    NotFound,
    Error500,
    Unavailable,
    Cut,
    CutChunked, // chunks without the end chunk
    LongStall,
    SongKindCount
};
const KindRow kSongKinds[] = {
    {"good", 100}, {"empty-song", 6}, {"slow", 8},      {"short-stall", 5},  {"chunked", 8},    {"404", 14},
    {"500", 14},   {"503", 6},        {"cut-body", 24}, {"cut-chunked", 10}, {"long-stall", 0},
};
static_assert(std::size(kSongKinds) == size_t(SongKind::SongKindCount), "one row per kind");

bool songSaved(SongKind kind)
{
    return kind == SongKind::Good || kind == SongKind::Empty || kind == SongKind::Slow ||
           kind == SongKind::ShortStall || kind == SongKind::Chunked;
}

struct SongPlan
{
    SongKind kind = SongKind::Good;
    quint32 seed = 0;
    int size = 0;
    int param = 0; // cut point, piece size or pause, by kind
    int pauseMs = 0;
};

// The plans of the song addresses, read by the servers' handler threads.
class SongPlans
{
public:
    void set(int id, const SongPlan &plan)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        plans_[id] = plan;
    }
    std::optional<SongPlan> get(int id) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = plans_.find(id);
        if (it == plans_.end())
            return std::nullopt;
        return it->second;
    }
    void answer(int id, httplib::Response &res, int stallBeyondSec)
    {
        const std::optional<SongPlan> plan = get(id);
        if (!plan) {
            ++unplanned;
            standin::reply(res, 500, "no plan for this song");
            return;
        }
        const QByteArray bytes = songBytes(plan->seed, plan->size);
        std::string body(bytes.constData(), size_t(bytes.size()));
        switch (plan->kind) {
        case SongKind::Good:
        case SongKind::Empty:
            standin::reply(res, 200, body, "audio/mpeg");
            break;
        case SongKind::Slow:
            standin::slowBody(res, body, size_t(plan->param), plan->pauseMs, 200, "audio/mpeg");
            break;
        case SongKind::ShortStall:
            // One pause in the middle of the body: two pieces with the pause between them.
            standin::slowBody(res, body, size_t(plan->size) / 2 + 1, plan->pauseMs, 200, "audio/mpeg");
            break;
        case SongKind::Chunked:
            standin::chunkedBody(res, body, body.size(), 200, "audio/mpeg");
            break;
        case SongKind::CutChunked:
            standin::chunkedBody(res, body, size_t(plan->param), 200, "audio/mpeg");
            break;
        case SongKind::NotFound:
            standin::reply(res, 404, "Not Found");
            break;
        case SongKind::Error500:
            standin::reply(res, 500, "Internal Server Error");
            break;
        case SongKind::Unavailable:
            standin::reply(res, 503, "Service Unavailable");
            break;
        case SongKind::Cut:
            standin::cutBody(res, body, size_t(plan->param), 200, "audio/mpeg");
            break;
        case SongKind::LongStall:
            standin::stalledBody(res, body, size_t(plan->param), stallBeyondSec, 200, "audio/mpeg");
            break;
        case SongKind::SongKindCount:
            break;
        }
    }
    std::atomic<int> unplanned{0};

private:
    mutable std::mutex mutex_;
    std::map<int, SongPlan> plans_;
};

// ---- Records ----------------------------------------------------------------------------------------------

struct Record
{
    QString title; // as stored: without double quotes
    QString author;
    QVariant lrc;
    QVariant url;
    QVariant pic;
    int id = 0;
    UrlKind urlKind = UrlKind::Server;
};

struct Name
{
    const char *title;
    const char *author;
};

// Few names, so that files of the same name are written again and again; some carry characters that must
// not reach the file name, two collide once cleaned ("a - b"), and double quotes never reach the records.
const Name kNames[] = {
    {"月光", "林小雨"},
    {"晴天", "周"},
    {"AC/DC: Live", "Band"},
    {"What?", "Who*"},
    {"Say \"hi\"", "Q<>|"},
    {"夜曲", "某人"},
    {"a", "b"},
    {"a", "b/"},
    {"小城故事", "邓"},
    {"Ünïcødé", "Ça"},
    {"  spaced  ", "x"},
    {"长标题测试", "多位歌手, 合唱"},
};

// Lyrics values: text with line feeds (written with CR LF), the empty text (an empty file), none.
Json lyricsValue(Dice &dice)
{
    switch (dice.below(6)) {
    case 0:
        return "[00:00.00]第一行\n[00:05.00]第二行";
    case 1:
        return "";
    case 2:
        return false;
    case 3:
        return nullptr;
    case 4:
        return "one line";
    default:
        return "a\nb\nc\n";
    }
}

Json pictureValue(Dice &dice)
{
    switch (dice.below(4)) {
    case 0:
        return "https://127.0.0.1:1/pic.jpg";
    case 1:
        return nullptr;
    case 2:
        return 7;
    default:
        return "";
    }
}

QVariant fromJson(const Json &v)
{
    if (v.is_string())
        return QString::fromStdString(v.get<std::string>());
    if (v.is_boolean())
        return v.get<bool>();
    if (v.is_number_integer())
        return qlonglong(v.get<std::int64_t>());
    return QVariant();
}

// ---- Worker reports ---------------------------------------------------------------------------------------

struct Event
{
    int batch;
    int index; // row index, or -1 for a progress value
    int value; // status, or the progress value
};

struct Planned
{
    MusicRow row;
    int id = 0;
    bool saved = false;
    QString label; // the download kind, for the figures
    quint32 seed = 0;
    int size = 0;
};

struct Batch
{
    QList<Planned> rows;
    int concurrent = 1; // songs in flight at once
    std::unique_ptr<Music_Download_Thread> worker;
    bool finished = false;
};

// What a worker with several songs in flight must report, given what it did report (`got`) and what it must
// report one song at a time (`oneAtATime`): rows end in any order, but each row's own statuses are those of
// oneAtATime, and after each saved row comes the share of the run's `rows` that have ended by then. Returns
// `got` when it is such a report, else oneAtATime (which then differs from it).
QStringList inOrderOfEnding(const QStringList &got, const QStringList &oneAtATime, int rows)
{
    QMap<QString, QStringList> wantOfRow;
    for (const QString &e : oneAtATime)
        if (!e.startsWith(QLatin1Char('P')))
            wantOfRow[e.section(QLatin1Char(':'), 0, 0)] << e;
    QMap<QString, QStringList> gotOfRow;
    int ended = 0;
    QString previous;
    for (const QString &e : got) {
        if (e.startsWith(QLatin1Char('P'))) {
            const QString due = QStringLiteral("P%1").arg(int(double(ended) / double(rows) * 100.0));
            if (e != due || !previous.endsWith(QLatin1String(":2")))
                return oneAtATime;
        } else {
            gotOfRow[e.section(QLatin1Char(':'), 0, 0)] << e;
            if (e.endsWith(QLatin1String(":2")) || e.endsWith(QLatin1String(":-1")))
                ++ended;
        }
        previous = e;
    }
    // A saved row is followed by its progress value.
    for (int i = 0; i < got.size(); ++i)
        if (got[i].endsWith(QLatin1String(":2")) && (i + 1 == got.size() || !got[i + 1].startsWith('P')))
            return oneAtATime;
    return gotOfRow == wantOfRow ? got : oneAtATime;
}

// Ends the run as a failure when nothing has progressed for `limitSec`: a lookup that never returns or a
// worker that never reports is a hang, and the test must not wait for it for ever.
class Watchdog
{
public:
    explicit Watchdog(int limitSec) : limit_(limitSec), thread_([this] { watch(); }) {}
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    void touch() { last_.store(now()); }
    void setState(const QString &state)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stateText_ = state;
    }

private:
    static qint64 now()
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    void watch()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stop_) {
            wake_.wait_for(lock, std::chrono::seconds(1));
            if (!stop_ && now() - last_.load() > qint64(limit_) * 1000) {
                report(QStringLiteral("FAIL: watchdog: nothing progressed for %1 s while %2; the run hangs")
                           .arg(limit_)
                           .arg(stateText_));
                std::abort();
            }
        }
    }

    const int limit_;
    std::atomic<qint64> last_{now()};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    QString stateText_ = QStringLiteral("starting");
    std::thread thread_;
};

} // namespace

class TestSoak : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        platform::log::configure();
        standin::trustTestCa();
    }

    void soak();
    // Qt Test's own time-out of a test function must not end a soak that still makes progress.
    void noBoundButTheWatchdog();

private:
    // Run state, all on the test's thread except where noted.
    QStringList failures;
    int failureCount = 0;
    void fail(const QString &what)
    {
        ++failureCount;
        if (failures.size() < 40)
            failures << what;
    }

    QList<Event> events; // worker reports as they arrived here (queued, as in the window)
    std::vector<std::unique_ptr<Batch>> batches;
    Watchdog *watchdog = nullptr;
};

void TestSoak::soak()
{
    const quint32 seed = qEnvironmentVariableIsSet("SOAK_SEED")
                             ? quint32(qEnvironmentVariable("SOAK_SEED").toULongLong())
                             : QRandomGenerator::system()->generate();
    const int lookupCount = envCount("SOAK_LOOKUPS", 2000);
    const int downloadCount = envCount("SOAK_DOWNLOADS", 150);
    const int longStalls = envCount("SOAK_LONG_STALLS", 1);
    const int concurrent = std::clamp(envCount("SOAK_CONCURRENT", 4), 1, 8);
    const int watchdogSec = std::max(60, envCount("SOAK_WATCHDOG_SEC", 120));
    const int maxLiveWorkers = 16;
    report(
        QStringLiteral("seed %1 (replay: SOAK_SEED=%1 SOAK_LOOKUPS=%2 SOAK_DOWNLOADS=%3 SOAK_LONG_STALLS=%4 "
                       "SOAK_CONCURRENT=%5)")
            .arg(seed)
            .arg(lookupCount)
            .arg(downloadCount)
            .arg(longStalls)
            .arg(concurrent));
    Dice dice(seed);
    QElapsedTimer clock;
    clock.start();

    // ---- Stand-ins -------------------------------------------------------------------------------------
    // What the servers' handlers use is made before them, so that it outlives every handler.
    MusicDownLoad client;
    const int stallBeyondSec =
        int(std::max(client.lookup_timeout_ms, client.song_least_rate.windowMs) / 1000) + 10;
    SongPlans plans;
    // The chaos lookup route answers with the action set just before each lookup (lookups are sequential).
    std::mutex chaosMutex;
    std::deque<std::function<void(httplib::Response &)>> chaosActions;
    std::atomic<int> chaosUnexpected{0};

    standin::Server songServer;
    standin::Server untrustedSongs(standin::Server::Transport::HttpsUntrusted);
    const QString refused = standin::refusedUrl();

    report(QStringLiteral("bounds: lookup %1 ms, song stall %2 s; long stalls pause %3 s")
               .arg(client.lookup_timeout_ms)
               .arg(client.song_least_rate.windowMs / 1000)
               .arg(stallBeyondSec));

    songServer.get(R"(/song/(\d+))", [&](const httplib::Request &req, httplib::Response &res) {
        plans.answer(std::stoi(req.matches[1].str()), res, stallBeyondSec);
    });
    songServer.get(R"(/redirect/(\d+))", [&](const httplib::Request &req, httplib::Response &res) {
        standin::redirect(res, 302, songServer.url("/song/" + req.matches[1].str()).toStdString());
    });
    untrustedSongs.get(R"(/song/(\d+))", [&](const httplib::Request &req, httplib::Response &res) {
        plans.answer(std::stoi(req.matches[1].str()), res, stallBeyondSec);
    });

    support::TempFolder folder;
    const QString downloadPath = QDir::toNativeSeparators(folder.path() + QLatin1Char('/'));
    support::TempFolder outside; // a local file that a "file:" address names; it must never be copied
    QVERIFY(outside.write(QStringLiteral("outside.bin"), "a local file that no download may copy"));
    const QString localFileUrl =
        QUrl::fromLocalFile(outside.filePath(QStringLiteral("outside.bin"))).toString();

    // ---- Figures ------------------------------------------------------------------------------------------
    int lookupsByKind[int(LookupKind::KindCount)] = {};
    int lookupsOk = 0;
    std::map<QString, int> downloadsByKind;
    int downloadsStarted = 0;
    int nextId = 1;

    // Long stalls: placed at random steps of the run, a fixed number of each.
    std::set<int> lookupLongStalls;
    while (int(lookupLongStalls.size()) < std::min(longStalls, lookupCount))
        lookupLongStalls.insert(dice.below(lookupCount));
    QStringList longStallSteps; // where they happened, for the figures
    // A song stalls beyond its bound in a worker started just before each long lookup stall, so that the two
    // waits overlap and the run stays short.
    int songLongStallsDue = 0;
    bool survivalPlanned = false; // a failure planned right after a saved song of the same name, same worker

    Watchdog dog(watchdogSec);
    watchdog = &dog;

    // ---- Expected lookup state ----------------------------------------------------------------------------
    QList<Record> model;
    int modelPage = 1;
    struct SentQuery
    {
        QString input, filter, type, page;
    };
    QList<SentQuery> sentToService, sentToChaos;

    // The lookup side's stand-ins: the service, a server whose transfers misbehave (cut, paused) and one
    // with an untrusted certificate. A stand-in keeps a finished thread for every connection until it is
    // destroyed, so they are made anew every `lookupsPerSide` lookups; each set is checked as it goes.
    struct LookupSide
    {
        standin::Server serviceServer;
        standin::LookupService service{serviceServer};
        standin::Server chaos;
        standin::Server untrusted{standin::Server::Transport::HttpsUntrusted};
    };
    const int lookupsPerSide = 1000;
    std::unique_ptr<LookupSide> side;
    int untrustedContacts = 0;
    auto checkSent = [&](const QString &who, const QList<SentQuery> &sent,
                         const QList<standin::LookupQuery> &got) {
        if (got.size() != sent.size()) {
            fail(QStringLiteral("%1 got %2 lookups, %3 were sent").arg(who).arg(got.size()).arg(sent.size()));
            return;
        }
        for (int i = 0; i < sent.size(); ++i) {
            const SentQuery &s = sent[i];
            const standin::LookupQuery &g = got[i];
            if (g.input != s.input || g.filter != s.filter || g.type != s.type || g.page != s.page) {
                fail(QStringLiteral("%1, lookup %2: received %3|%4|%5|%6, sent %7|%8|%9|%10")
                         .arg(who)
                         .arg(i)
                         .arg(g.input, g.filter, g.type, g.page, s.input, s.filter, s.type, s.page));
                return;
            }
        }
    };
    auto closeSide = [&]() {
        if (!side)
            return;
        checkSent(QStringLiteral("the lookup service"), sentToService, side->service.queries());
        QList<standin::LookupQuery> chaosGot;
        for (const standin::RecordedRequest &r : side->chaos.requests())
            chaosGot << standin::LookupQuery{r.formField(QStringLiteral("input")).value_or(QString()),
                                             r.formField(QStringLiteral("filter")).value_or(QString()),
                                             r.formField(QStringLiteral("type")).value_or(QString()),
                                             r.formField(QStringLiteral("page")).value_or(QString())};
        checkSent(QStringLiteral("the misbehaving server"), sentToChaos, chaosGot);
        untrustedContacts += side->untrusted.requestCount();
        sentToService.clear();
        sentToChaos.clear();
        side.reset();
    };
    auto openSide = [&]() {
        closeSide();
        side = std::make_unique<LookupSide>();
        // Answers with the action set just before each lookup (lookups are sequential).
        side->chaos.post("/", [&](const httplib::Request &, httplib::Response &res) {
            std::function<void(httplib::Response &)> action;
            {
                std::lock_guard<std::mutex> lock(chaosMutex);
                if (!chaosActions.empty()) {
                    action = std::move(chaosActions.front());
                    chaosActions.pop_front();
                }
            }
            if (action) {
                action(res);
            } else {
                ++chaosUnexpected;
                standin::reply(res, 500, "unexpected request");
            }
        });
        side->untrusted.post("/", [](const httplib::Request &, httplib::Response &res) {
            standin::reply(res, 200, standin::lookupSuccessBody(Json::array()), "application/json");
        });
    };

    const QStringList types{QStringLiteral("qq"), QStringLiteral("netease"), QStringLiteral("kugou"),
                            QStringLiteral("kuwo"), QStringLiteral("migu")};
    const QStringList inputs{
        QStringLiteral("月光"),       QStringLiteral("林小雨 晴天"),
        QStringLiteral("100001"),     QStringLiteral("https://music.example.com/song/100001"),
        QStringLiteral("a b&c=d+e%"), QString()};

    auto makeHits = [&](int count, QList<Record> &records) {
        Json hits = Json::array();
        for (int i = 0; i < count; ++i) {
            const Name &name = kNames[dice.below(int(std::size(kNames)))];
            Record r;
            r.id = nextId++;
            r.urlKind = UrlKind(dice.weighted(kUrlKinds));
            Json url;
            const std::string id = std::to_string(r.id);
            switch (r.urlKind) {
            case UrlKind::Server:
                url = songServer.url("/song/" + id).toStdString();
                break;
            case UrlKind::Redirected:
                url = songServer.url("/redirect/" + id).toStdString();
                break;
            case UrlKind::Null:
                url = nullptr;
                break;
            case UrlKind::Refused:
                url = (refused + QStringLiteral("song/") + QString::number(r.id)).toStdString();
                break;
            case UrlKind::Untrusted:
                url = untrustedSongs.url("/song/" + id).toStdString();
                break;
            case UrlKind::LocalFile:
                url = localFileUrl.toStdString();
                break;
            case UrlKind::UrlKindCount:
                break;
            }
            const Json lrc = lyricsValue(dice);
            const Json pic = pictureValue(dice);
            const QString title = QString::fromUtf8(name.title);
            const QString author = QString::fromUtf8(name.author);
            hits.push_back(standin::lookupHit(title, author, lrc, url, pic));
            r.title = QString(title).remove(QLatin1Char('"'));
            r.author = QString(author).remove(QLatin1Char('"'));
            r.lrc = fromJson(lrc);
            r.url = fromJson(url);
            r.pic = fromJson(pic);
            records << r;
        }
        return hits;
    };

    auto compareLists = [&](const QString &where) {
        const int n = client.music_title.size();
        if (client.music_author.size() != n || client.music_lrc.size() != n ||
            client.music_download_url.size() != n || client.music_pic_url.size() != n) {
            fail(QStringLiteral("%1: lists of unequal length %2 %3 %4 %5 %6")
                     .arg(where)
                     .arg(n)
                     .arg(client.music_author.size())
                     .arg(client.music_lrc.size())
                     .arg(client.music_download_url.size())
                     .arg(client.music_pic_url.size()));
            return false;
        }
        if (n != model.size()) {
            fail(QStringLiteral("%1: %2 records held, %3 expected").arg(where).arg(n).arg(model.size()));
            return false;
        }
        for (int i = 0; i < n; ++i) {
            const Record &r = model[i];
            const QString got =
                QStringList{client.music_title[i], client.music_author[i], valueText(client.music_lrc[i]),
                            valueText(client.music_download_url[i]), valueText(client.music_pic_url[i])}
                    .join(QLatin1Char('|'));
            const QString want =
                QStringList{r.title, r.author, valueText(r.lrc), valueText(r.url), valueText(r.pic)}.join(
                    QLatin1Char('|'));
            if (got != want) {
                fail(QStringLiteral("%1: record %2 is %3, expected %4").arg(where).arg(i).arg(got, want));
                return false;
            }
        }
        return true;
    };

    // ---- Downloads, as the window starts them -------------------------------------------------------------
    std::set<int> handedOut; // record ids already given to a worker
    auto startBatch = [&](int wanted) {
        QList<int> eligible;
        for (int i = 0; i < model.size(); ++i)
            if (!handedOut.count(model[i].id))
                eligible << i;
        if (eligible.isEmpty())
            return 0;
        // A random subset, in ascending row order, like the checked rows of the table.
        std::set<int> chosen;
        const int n = std::min(wanted, int(eligible.size()));
        // A song due to stall beyond its bound needs a row whose address is on the song server.
        if (songLongStallsDue > 0)
            for (const int i : eligible)
                if (model[i].urlKind == UrlKind::Server || model[i].urlKind == UrlKind::Redirected) {
                    chosen.insert(i);
                    break;
                }
        while (int(chosen.size()) < n)
            chosen.insert(eligible[dice.below(eligible.size())]);

        auto batch = std::make_unique<Batch>();
        QList<MusicRow> rows;
        std::set<QString> savedNamesInBatch;
        for (const int i : chosen) {
            const Record &r = model[i];
            handedOut.insert(r.id);
            Planned p;
            // The copy the window makes: from the client's lists, not from the test's model.
            p.row.index = i;
            p.row.title = client.music_title.value(i);
            p.row.author = client.music_author.value(i);
            p.row.download_url = client.music_download_url.value(i);
            p.row.lrc = client.music_lrc.value(i);
            p.id = r.id;
            const QString fileName = cleanName(r.title) + QStringLiteral(" - ") + cleanName(r.author);
            ++downloadsStarted;
            if (r.urlKind == UrlKind::Server || r.urlKind == UrlKind::Redirected) {
                SongPlan plan;
                if (songLongStallsDue > 0) {
                    plan.kind = SongKind::LongStall;
                    --songLongStallsDue;
                } else if (!survivalPlanned && savedNamesInBatch.count(fileName)) {
                    // Make sure the run sees a failed download after a saved file of that name.
                    plan.kind = SongKind::Cut;
                    survivalPlanned = true;
                } else {
                    plan.kind = SongKind(dice.weighted(kSongKinds));
                }
                plan.seed = dice.word();
                const int band = dice.below(20);
                plan.size = plan.kind == SongKind::Empty ? 0
                            : band < 14                  ? dice.between(1, 16 * 1024)
                            : band < 19                  ? dice.between(16 * 1024, 128 * 1024)
                                                         : dice.between(128 * 1024, 512 * 1024);
                switch (plan.kind) {
                case SongKind::Cut:
                case SongKind::CutChunked:
                case SongKind::LongStall:
                    plan.param = dice.below(plan.size);
                    break;
                case SongKind::Slow: // at most 48 pieces, a few milliseconds apart
                    plan.param = std::max(1024, plan.size / dice.between(4, 48));
                    plan.pauseMs = dice.between(1, 20);
                    break;
                case SongKind::ShortStall:
                    plan.pauseMs = dice.between(100, 1500);
                    break;
                default:
                    break;
                }
                plans.set(r.id, plan);
                p.saved = songSaved(plan.kind);
                p.seed = plan.seed;
                p.size = plan.size;
                p.label = QString::fromLatin1(kSongKinds[int(plan.kind)].name);
                if (r.urlKind == UrlKind::Redirected)
                    p.label = QStringLiteral("redirected+") + p.label;
            } else {
                p.saved = false;
                p.label = QString::fromLatin1(kUrlKinds[int(r.urlKind)].name);
            }
            if (p.saved)
                savedNamesInBatch.insert(fileName);
            ++downloadsByKind[p.label];
            rows << p.row;
            batch->rows << p;
        }
        const int number = int(batches.size());
        // Every other worker keeps several songs in flight.
        SongFileOptions options;
        options.concurrent_downloads = number % 2 ? concurrent : 1;
        batch->concurrent = options.concurrent_downloads;
        batch->worker = std::make_unique<Music_Download_Thread>(&client, downloadPath, rows, options);
        Music_Download_Thread *worker = batch->worker.get();
        connect(worker, &Music_Download_Thread::_signal2, this, [this, number](int index, int status) {
            events << Event{number, index, status};
            watchdog->touch();
        });
        connect(worker, &Music_Download_Thread::_signal, this, [this, number](int value) {
            events << Event{number, -1, value};
            watchdog->touch();
        });
        connect(worker, &QThread::finished, this, [this, number] {
            batches[size_t(number)]->finished = true;
            watchdog->touch();
        });
        batches.push_back(std::move(batch));
        worker->start();
        return n;
    };
    int finishedWorkers = 0;
    auto reap = [&]() {
        for (auto &b : batches)
            if (b->finished && b->worker) {
                b->worker->wait();
                b->worker.reset();
                ++finishedWorkers;
            }
        return int(batches.size()) - finishedWorkers;
    };

    // ---- One lookup ---------------------------------------------------------------------------------------
    auto lookup = [&](int step, std::optional<LookupKind> forced) {
        const bool newSearch = step == 0 || model.isEmpty() || model.size() > 60 || dice.chance(0.35);
        if (newSearch) {
            client.Clear();
            model.clear();
            modelPage = 1;
        } else {
            client.music_page += 1;
            ++modelPage;
        }
        const int mode = dice.below(3);
        const QString filter = mode == 0   ? QStringLiteral("name")
                               : mode == 1 ? QStringLiteral("id")
                                           : QStringLiteral("url");
        const QString type = mode == 2 ? QStringLiteral("_") : types[dice.below(types.size())];
        const QString &input = inputs[dice.below(inputs.size())];
        client.SetMusicUrl(filter, type, input);

        const LookupKind kind = forced                         ? *forced
                                : lookupLongStalls.count(step) ? LookupKind::LongStall
                                                               : LookupKind(dice.weighted(kLookupKinds));
        ++lookupsByKind[int(kind)];
        if (kind == LookupKind::LongStall)
            longStallSteps << QString::number(step);
        const QString where = QStringLiteral("lookup %1 (%2)").arg(step).arg(kLookupKinds[int(kind)].name);
        if (!side || step % lookupsPerSide == 0)
            openSide();
        standin::LookupService &service = side->service;

        QList<Record> fresh;
        const int hitCount = dice.chance(0.1) ? 0 : dice.between(1, 10);
        const Json hits = makeHits(hitCount, fresh);
        const std::string goodBody = standin::lookupSuccessBody(hits);

        // What must come of it.
        bool wantOk = false;
        QString wantMessage; // empty: any non-empty text will do on failure
        int keep = 0;        // records of `fresh` that must be appended
        enum class Target { Service, Chaos, Other } target = Target::Service;
        client.req_url = service.url();

        auto failureBody = [&](int code) {
            const QString reason = dice.chance(0.5) ? QStringLiteral("没有找到相关歌曲")
                                                    : QStringLiteral("service busy (%1)").arg(code);
            wantMessage = reason;
            return standin::lookupFailureBody(code, reason);
        };

        switch (kind) {
        case LookupKind::Good:
            service.queueAnswer(200, goodBody);
            wantOk = true;
            break;
        case LookupKind::GoodNot200:
            service.queueAnswer(503, goodBody);
            wantOk = true;
            break;
        case LookupKind::ServiceError:
            service.queueAnswer(200, failureBody(dice.chance(0.5) ? 404 : 400));
            break;
        case LookupKind::Error500:
            service.queueAnswer(500, failureBody(500));
            break;
        case LookupKind::Error500Html:
            service.queueAnswer({500, "<html><body><h1>500 Internal Server Error</h1></body></html>",
                                 "text/html; charset=utf-8"});
            break;
        case LookupKind::Truncated:
            service.queueAnswer(200, goodBody.substr(0, size_t(dice.below(int(goodBody.size())))));
            break;
        case LookupKind::EmptyBody:
            service.queueAnswer(200, std::string());
            break;
        case LookupKind::NotObject:
            service.queueAnswer(200, Json::array({hits}).dump());
            break;
        case LookupKind::NoCode:
            service.queueAnswer(200, Json{{"data", hits}, {"error", ""}}.dump());
            break;
        case LookupKind::CodeAsText:
            service.queueAnswer(200, Json{{"code", "200"}, {"data", hits}}.dump());
            break;
        case LookupKind::DataNotArray:
            service.queueAnswer(200, dice.chance(0.5) ? Json{{"code", 200}, {"data", Json::object()}}.dump()
                                                      : Json{{"code", 200}, {"error", ""}}.dump());
            wantMessage = QStringLiteral("anything wrong");
            break;
        case LookupKind::BadElement: {
            Json broken = hits;
            if (broken.empty()) {
                broken.push_back(
                    standin::lookupHit(QStringLiteral("t"), QStringLiteral("a"), nullptr, nullptr));
                fresh << Record();
            }
            const int at = dice.below(int(broken.size()));
            static const char *const members[] = {"title", "author", "lrc", "url", "pic"};
            switch (dice.below(4)) {
            case 0:
                broken[size_t(at)].erase(members[dice.below(5)]);
                break;
            case 1:
                broken[size_t(at)]["title"] = 42;
                break;
            case 2:
                broken[size_t(at)]["author"] = nullptr;
                break;
            default:
                broken[size_t(at)] = "not an object";
                break;
            }
            service.queueAnswer(200, standin::lookupSuccessBody(broken));
            keep = at;
            wantMessage = QStringLiteral("anything wrong");
            break;
        }
        case LookupKind::Garbage: {
            std::string noise(size_t(dice.between(1, 300)), '\0');
            for (char &c : noise)
                c = char(dice.below(256));
            service.queueAnswer({200, noise, "application/octet-stream"});
            break;
        }
        case LookupKind::CutBody:
        case LookupKind::CutChunked:
        case LookupKind::ShortStall:
        case LookupKind::LongStall: {
            target = Target::Chaos;
            client.req_url = side->chaos.url("/");
            const size_t cutAt = size_t(dice.below(int(goodBody.size())));
            const int pauseMs = dice.between(50, 600);
            std::function<void(httplib::Response &)> action;
            if (kind == LookupKind::CutBody) {
                action = [goodBody, cutAt](httplib::Response &res) {
                    standin::cutBody(res, goodBody, cutAt, 200, "application/json");
                };
            } else if (kind == LookupKind::CutChunked) {
                action = [goodBody, cutAt](httplib::Response &res) {
                    standin::chunkedBody(res, goodBody, cutAt, 200, "application/json");
                };
            } else if (kind == LookupKind::ShortStall) {
                wantOk = true;
                // Two pieces with one pause between them.
                action = [goodBody, pauseMs](httplib::Response &res) {
                    standin::slowBody(res, goodBody, goodBody.size() / 2 + 1, pauseMs, 200,
                                      "application/json");
                };
            } else {
                action = [goodBody, cutAt, stallBeyondSec](httplib::Response &res) {
                    standin::stalledBody(res, goodBody, cutAt, stallBeyondSec, 200, "application/json");
                };
            }
            std::lock_guard<std::mutex> lock(chaosMutex);
            chaosActions.push_back(std::move(action));
            break;
        }
        case LookupKind::Refused:
            target = Target::Other;
            client.req_url = refused;
            break;
        case LookupKind::Untrusted:
            target = Target::Other;
            client.req_url = side->untrusted.url("/");
            break;
        case LookupKind::KindCount:
            break;
        }
        if (wantOk)
            keep = fresh.size();
        const SentQuery sent{input, filter, type, QString::number(modelPage)};
        if (target == Target::Service)
            sentToService << sent;
        else if (target == Target::Chaos)
            sentToChaos << sent;

        dog.setState(QStringLiteral("waiting for %1; %2 workers started, %3 ended")
                         .arg(where)
                         .arg(batches.size())
                         .arg(finishedWorkers));
        const QPair<int, QString> result = client.RequestMusicParse(filter, type);
        dog.touch();

        const bool gotOk = result.first == 1;
        if (result.first != 0 && result.first != 1)
            fail(QStringLiteral("%1: flag %2").arg(where).arg(result.first));
        if (gotOk != wantOk)
            fail(QStringLiteral("%1: flag %2, expected %3 (message: %4)")
                     .arg(where)
                     .arg(result.first)
                     .arg(wantOk ? 1 : 0)
                     .arg(result.second));
        else if (gotOk && !result.second.isEmpty())
            fail(QStringLiteral("%1: success with the message %2").arg(where, result.second));
        else if (!gotOk && result.second.isEmpty())
            fail(QStringLiteral("%1: failure without a message").arg(where));
        else if (!gotOk && !wantMessage.isEmpty() && result.second != wantMessage)
            fail(QStringLiteral("%1: message %2, expected %3").arg(where, result.second, wantMessage));
        if (gotOk)
            ++lookupsOk;
        model << fresh.mid(0, keep);
        compareLists(where);
        if (client.music_page != modelPage)
            fail(QStringLiteral("%1: music_page %2, expected %3")
                     .arg(where)
                     .arg(client.music_page)
                     .arg(modelPage));
        if (service.pendingAnswers() != 0) {
            fail(QStringLiteral("%1: the service's answer was not asked for").arg(where));
            // Drop it, so that the next lookup is judged on its own answer.
            for (int tries = 0; tries < 3 && service.pendingAnswers() > 0; ++tries) {
                client.req_url = service.url();
                client.RequestMusicParse(filter, type);
            }
        }
        {
            std::lock_guard<std::mutex> lock(chaosMutex);
            if (!chaosActions.empty()) {
                fail(QStringLiteral("%1: the misbehaving server was not asked").arg(where));
                chaosActions.clear();
            }
        }
    };

    // ---- The run ------------------------------------------------------------------------------------------
    // At most maxLiveWorkers at a time: the run waits for room rather than skipping a batch, so that what is
    // chosen never depends on how fast the workers happen to be, and a seed replays the same choices.
    auto waitForRoom = [&]() {
        while (reap() >= maxLiveWorkers) {
            dog.setState(QStringLiteral("waiting for room among %1 live workers").arg(maxLiveWorkers));
            QTest::qWait(10);
        }
    };
    // A worker starts once enough downloads are owed for the next batch (1 to 8 rows, like a user's clicks).
    int nextBatch = dice.between(1, 8);
    auto maybeDownload = [&](double share) {
        const int target = std::min(downloadCount, int(std::ceil(downloadCount * share)));
        const int owed = target - downloadsStarted;
        if (owed <= 0 || (owed < nextBatch && target < downloadCount))
            return;
        waitForRoom();
        if (startBatch(std::min(owed, nextBatch)) > 0)
            nextBatch = dice.between(1, 8);
    };
    int songStallsOwed = downloadCount > 0 ? int(lookupLongStalls.size()) : 0;
    for (int step = 0; step < lookupCount; ++step) {
        if (lookupLongStalls.count(step) && songStallsOwed > 0) {
            songLongStallsDue = 1;
            if (downloadsStarted < downloadCount) {
                waitForRoom();
                startBatch(std::min(downloadCount - downloadsStarted, nextBatch));
            }
            if (songLongStallsDue == 0) {
                --songStallsOwed;
            } else if (step + 1 < lookupCount) {
                // No row on the song server to stall with yet: both wait for a later lookup.
                songLongStallsDue = 0;
                lookupLongStalls.erase(step);
                int later = step + 1;
                while (later + 1 < lookupCount && lookupLongStalls.count(later))
                    ++later;
                lookupLongStalls.insert(later);
            }
        }
        lookup(step, std::nullopt);
        QCoreApplication::processEvents();
        maybeDownload(double(step + 1) / lookupCount);
    }
    songLongStallsDue = songStallsOwed; // placed in the last workers
    // Downloads still owed (the worker limit or an empty table held them back): more good lookups to take
    // rows from, as a user would search again.
    const double lookupPhase = clock.elapsed() / 1000.0;
    int extraLookups = 0;
    while (downloadsStarted < downloadCount) {
        dog.setState(QStringLiteral("starting the last downloads; %1 workers started, %2 ended")
                         .arg(batches.size())
                         .arg(finishedWorkers));
        waitForRoom();
        if (startBatch(std::min(downloadCount - downloadsStarted, dice.between(1, 8))) == 0) {
            lookup(lookupCount + extraLookups, LookupKind::Good);
            ++extraLookups;
        }
        QCoreApplication::processEvents();
    }
    const double startPhase = clock.elapsed() / 1000.0;
    while (reap() > 0) {
        dog.setState(QStringLiteral("waiting for the last %1 of %2 workers")
                         .arg(int(batches.size()) - finishedWorkers)
                         .arg(batches.size()));
        QTest::qWait(20);
    }
    QCoreApplication::processEvents(); // the last queued reports
    const double elapsed = clock.elapsed() / 1000.0;

    // ---- Worker reports -----------------------------------------------------------------------------------
    QVector<QStringList> got(int(batches.size()));
    QList<int> runOrder;
    {
        std::set<int> closed;
        int current = -1;
        for (const Event &e : events) {
            if (e.batch != current) {
                if (closed.count(e.batch))
                    fail(QStringLiteral("worker %1 reported again after worker %2 had begun")
                             .arg(e.batch)
                             .arg(current));
                if (current >= 0)
                    closed.insert(current);
                current = e.batch;
                runOrder << e.batch;
            }
            got[e.batch] << (e.index < 0 ? QStringLiteral("P%1").arg(e.value)
                                         : QStringLiteral("%1:%2").arg(e.index).arg(e.value));
        }
    }
    int rowsSaved = 0;
    int rowsFailed = 0;
    for (int b = 0; b < int(batches.size()); ++b) {
        const QList<Planned> &rows = batches[size_t(b)]->rows;
        QStringList want;
        for (int k = 0; k < rows.size(); ++k) {
            const int index = rows[k].row.index;
            want << QStringLiteral("%1:0").arg(index);
            if (rows[k].saved) {
                want << QStringLiteral("%1:1").arg(index) << QStringLiteral("%1:2").arg(index)
                     << QStringLiteral("P%1").arg(int(double(k + 1) / double(rows.size()) * 100.0));
                ++rowsSaved;
            } else {
                want << QStringLiteral("%1:-1").arg(index);
                ++rowsFailed;
            }
        }
        if (batches[size_t(b)]->concurrent > 1)
            want = inOrderOfEnding(got[b], want, rows.size());
        if (got[b] != want) {
            QStringList kinds;
            for (const Planned &p : rows)
                kinds << p.label;
            fail(QStringLiteral("worker %1 (%2) reported [%3], expected [%4]")
                     .arg(b)
                     .arg(kinds.join(QLatin1Char(',')), got[b].join(QLatin1Char(' ')),
                          want.join(QLatin1Char(' '))));
        }
    }
    if (runOrder.size() != int(batches.size()))
        fail(QStringLiteral("%1 of %2 workers reported").arg(runOrder.size()).arg(batches.size()));

    // ---- The folder ---------------------------------------------------------------------------------------
    // Files as the workers' order of running leaves them: the last saved row of each name wins; a failed
    // row changes nothing, so an earlier file of its name must still be there as it was.
    std::map<QString, QByteArray> wantFiles;
    std::set<QString> keptAfterFailure; // names whose file outlived at least one later failed download
    int failedAfterSaved = 0;
    for (const int b : runOrder) {
        for (const Planned &p : batches[size_t(b)]->rows) {
            const QString stem = cleanName(p.row.title) + QStringLiteral(" - ") + cleanName(p.row.author);
            if (p.saved) {
                wantFiles[stem + QStringLiteral(".mp3")] = songBytes(p.seed, p.size);
                if (p.row.lrc.userType() == QMetaType::QString)
                    wantFiles[stem + QStringLiteral(".lrc")] =
                        p.row.lrc.toString().toUtf8().replace("\n", "\r\n");
                keptAfterFailure.erase(stem);
            } else if (wantFiles.count(stem + QStringLiteral(".mp3"))) {
                ++failedAfterSaved;
                keptAfterFailure.insert(stem);
            }
        }
    }
    const QStringList present =
        QDir(folder.path())
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString &name : present) {
        const auto it = wantFiles.find(name);
        if (it == wantFiles.end()) {
            fail(QStringLiteral("unexpected entry in the folder: %1 (%2 bytes)")
                     .arg(name)
                     .arg(QFileInfo(folder.filePath(name)).size()));
            continue;
        }
        QFile file(folder.filePath(name));
        if (!file.open(QIODevice::ReadOnly)) {
            fail(QStringLiteral("cannot read %1").arg(name));
            continue;
        }
        const QByteArray bytes = file.readAll();
        if (bytes != it->second)
            fail(QStringLiteral("%1 holds %2 bytes that differ from the %3 bytes served%4")
                     .arg(name)
                     .arg(bytes.size())
                     .arg(it->second.size())
                     .arg(keptAfterFailure.count(name.left(name.size() - 4))
                              ? QStringLiteral(" (a later download failed)")
                              : QString()));
    }
    for (const auto &entry : wantFiles)
        if (!present.contains(entry.first))
            fail(QStringLiteral("missing file %1").arg(entry.first));
    if (survivalPlanned && failedAfterSaved == 0)
        fail(QStringLiteral("no failed download came after a saved file of its name"));

    // ---- The rest -----------------------------------------------------------------------------------------
    if (!support::lockIsFree())
        fail(QStringLiteral("qmut_1 is still held after every worker ended"));
    closeSide();
    if (untrustedContacts != 0 || untrustedSongs.requestCount() != 0)
        fail(QStringLiteral("a server with an untrusted certificate got %1 requests")
                 .arg(untrustedContacts + untrustedSongs.requestCount()));
    if (plans.unplanned.load() != 0 || chaosUnexpected.load() != 0)
        fail(QStringLiteral("%1 requests nobody planned")
                 .arg(plans.unplanned.load() + chaosUnexpected.load()));

    // ---- Figures ------------------------------------------------------------------------------------------
    QStringList lookupFigures;
    for (int k = 0; k < int(LookupKind::KindCount); ++k)
        if (lookupsByKind[k])
            lookupFigures << QStringLiteral("%1 %2").arg(kLookupKinds[k].name).arg(lookupsByKind[k]);
    QStringList downloadFigures;
    for (const auto &entry : downloadsByKind)
        downloadFigures << QStringLiteral("%1 %2").arg(entry.first).arg(entry.second);
    const int totalLookups = lookupCount + extraLookups;
    report(QStringLiteral("lookups %1 (%2 succeeded, %3 failed): %4")
               .arg(totalLookups)
               .arg(lookupsOk)
               .arg(totalLookups - lookupsOk)
               .arg(lookupFigures.join(QStringLiteral(", "))));
    report(QStringLiteral("downloads %1 in %2 workers (%3 saved, %4 failed): %5")
               .arg(downloadsStarted)
               .arg(batches.size())
               .arg(rowsSaved)
               .arg(rowsFailed)
               .arg(downloadFigures.join(QStringLiteral(", "))));
    report(QStringLiteral("lookups stalled beyond the bound: %1")
               .arg(longStallSteps.isEmpty() ? QStringLiteral("none")
                                             : longStallSteps.join(QStringLiteral(", "))));
    report(QStringLiteral("folder: %1 files; %2 failed downloads came after a saved file of their name, %3 "
                          "files outlived one")
               .arg(present.size())
               .arg(failedAfterSaved)
               .arg(keptAfterFailure.size()));
    report(QStringLiteral("process: %1").arg(processFigures()));
    report(QStringLiteral("failures detected: %1").arg(failureCount));
    report(QStringLiteral("elapsed: %1 s (lookups done at %2 s, every worker started at %3 s)")
               .arg(elapsed, 0, 'f', 1)
               .arg(lookupPhase, 0, 'f', 1)
               .arg(startPhase, 0, 'f', 1));
    watchdog = nullptr;
    QVERIFY2(failureCount == 0,
             qPrintable(QStringLiteral("seed %1: %2 failures, first:\n  ").arg(seed).arg(failureCount) +
                        failures.join(QStringLiteral("\n  "))));
}

// A small soak, run as a child of this test, under a Qt Test time-out of 1 ms per test function: it must
// still run to its end and give its figures.
void TestSoak::noBoundButTheWatchdog()
{
    const support::ProcessResult run =
        support::runProcess(QCoreApplication::applicationFilePath(), {QStringLiteral("soak")}, QString(),
                            {{QStringLiteral("QTEST_FUNCTION_TIMEOUT"), QStringLiteral("1")},
                             {QStringLiteral("SOAK_LOOKUPS"), QStringLiteral("60")},
                             {QStringLiteral("SOAK_DOWNLOADS"), QStringLiteral("8")},
                             {QStringLiteral("SOAK_LONG_STALLS"), QStringLiteral("0")}},
                            300000);
    QVERIFY2(run.started && !run.timedOut && !run.crashed && run.exitCode == 0,
             (run.err.right(1000) + run.out.right(1000)).constData());
    QVERIFY2(run.err.contains("soak: failures detected: 0\n"), run.err.right(2000).constData());
}

// The soak's own watchdog is its only bound, whatever its size: Qt Test would otherwise end any test function
// after 5 minutes (or QTEST_FUNCTION_TIMEOUT milliseconds), progress or not.
int main(int argc, char *argv[])
{
    qputenv("QTEST_FUNCTION_TIMEOUT", QByteArray::number(std::numeric_limits<int>::max()));
    QCoreApplication app(argc, argv);
    TestSoak test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_soak.moc"
