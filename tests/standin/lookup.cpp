// The song lookup service and the song file server on a stand-in Server.
#include "standin.h"

#include <QHash>
#include <QQueue>
#include <QUrl>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <thread>

namespace standin {

// ---- Song files ------------------------------------------------------------------------------------------

std::string literalPattern(const std::string &path)
{
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(path, special, R"(\$&)");
}

QString serveBytes(Server &server, const std::string &path, const QByteArray &body, int status,
                   const std::string &contentType)
{
    const std::string data = body.toStdString();
    server.get(literalPattern(path),
               [data, status, contentType](const httplib::Request &, httplib::Response &res) {
                   reply(res, status, data, contentType);
               });
    return server.url(path);
}

QString serveNotFound(Server &server, const std::string &path)
{
    return serveBytes(server, path, "Not Found", 404, "text/plain; charset=utf-8");
}

QString serveRedirectChain(Server &server, const std::string &path, int hops, const QString &finalUrl,
                           int status)
{
    for (int i = 0; i < hops; ++i) {
        const std::string from = i == 0 ? path : path + "/" + std::to_string(i);
        const std::string to = i == hops - 1 ? finalUrl.toStdString()
                                             : server.url(path + "/" + std::to_string(i + 1)).toStdString();
        server.get(literalPattern(from), [to, status](const httplib::Request &, httplib::Response &res) {
            redirect(res, status, to);
        });
    }
    return server.url(path);
}

QString serveCutBody(Server &server, const std::string &path, const QByteArray &body, size_t sentBytes)
{
    const std::string data = body.toStdString();
    server.get(literalPattern(path), [data, sentBytes](const httplib::Request &, httplib::Response &res) {
        cutBody(res, data, sentBytes, 200, "audio/mpeg");
    });
    return server.url(path);
}

QString serveStalledBody(Server &server, const std::string &path, const QByteArray &body, size_t sentBytes,
                         int stallSec)
{
    const std::string data = body.toStdString();
    server.get(literalPattern(path),
               [data, sentBytes, stallSec](const httplib::Request &, httplib::Response &res) {
                   stalledBody(res, data, sentBytes, stallSec, 200, "audio/mpeg");
               });
    return server.url(path);
}

namespace {

void appendSyncSafe(QByteArray &out, quint32 value)
{
    out.append(char((value >> 21) & 0x7f));
    out.append(char((value >> 14) & 0x7f));
    out.append(char((value >> 7) & 0x7f));
    out.append(char(value & 0x7f));
}

void appendTextFrame(QByteArray &tag, const char *id, const QString &text)
{
    if (text.isEmpty())
        return;
    QByteArray data(1, '\x03'); // UTF-8
    data.append(text.toUtf8());
    tag.append(id);
    appendSyncSafe(tag, quint32(data.size()));
    tag.append(2, '\0'); // no flags
    tag.append(data);
}

} // namespace

QByteArray silentMp3(int frames, const QString &title, const QString &artist)
{
    QByteArray out;
    QByteArray tagFrames;
    appendTextFrame(tagFrames, "TIT2", title);
    appendTextFrame(tagFrames, "TPE1", artist);
    if (!tagFrames.isEmpty()) {
        out.append("ID3\x04\x00\x00", 6);
        appendSyncSafe(out, quint32(tagFrames.size()));
        out.append(tagFrames);
    }
    // MPEG-1 Layer III, no CRC, 128 kbit/s, 44100 Hz, no padding, mono: 144 * 128000 / 44100 = 417 bytes.
    // An all-zero side information block and main data decode as silence.
    QByteArray frame(417, '\0');
    frame[0] = char(0xff);
    frame[1] = char(0xfb);
    frame[2] = char(0x90);
    frame[3] = char(0xc0);
    for (int i = 0; i < frames; ++i)
        out.append(frame);
    return out;
}

// ---- Lookup answers --------------------------------------------------------------------------------------

std::string lookupSuccessBody(const Json &hits)
{
    Json answer = Json::object();
    answer["code"] = 200;
    answer["data"] = hits.is_array() ? hits : Json::array();
    answer["error"] = "";
    return answer.dump();
}

std::string lookupFailureBody(int code, const QString &error)
{
    Json answer = Json::object();
    answer["code"] = code;
    answer["data"] = Json::array();
    answer["error"] = error.toStdString();
    return answer.dump();
}

Json lookupHit(const QString &title, const QString &author, const Json &lrc, const Json &url, const Json &pic)
{
    Json hit = Json::object();
    hit["title"] = title.toStdString();
    hit["author"] = author.toStdString();
    hit["lrc"] = lrc;
    hit["url"] = url;
    hit["pic"] = pic;
    return hit;
}

namespace {

LookupAnswer failure(int code, const QString &error)
{
    return {200, lookupFailureBody(code, error)};
}

Json absolute(const Json &value, const QString &baseUrl)
{
    if (value.is_string()) {
        const std::string text = value.get<std::string>();
        if (!text.empty() && text[0] == '/')
            return baseUrl.toStdString() + text;
    }
    return value;
}

} // namespace

LookupAnswer Catalogue::answer(const LookupQuery &query, const QString &baseUrl) const
{
    const QString input = query.input.trimmed();
    const auto hit = [&](const CatalogueSong &song) {
        return lookupHit(song.title, song.author, song.lrc, absolute(song.url, baseUrl),
                         absolute(song.pic, baseUrl));
    };
    if (input.isEmpty())
        return failure(400, QStringLiteral("请输入要查询的内容"));

    if (query.filter == "name") {
        bool ok = false;
        const int page = query.page.toInt(&ok);
        if (!ok || page < 1)
            return failure(400, QStringLiteral("页码不正确"));
        QList<const CatalogueSong *> found;
        for (const CatalogueSong &song : songs)
            if (song.title.contains(input, Qt::CaseInsensitive) ||
                song.author.contains(input, Qt::CaseInsensitive))
                found.append(&song);
        if (found.isEmpty())
            return failure(404, QStringLiteral("没有找到与“%1”相关的歌曲").arg(input));
        Json hits = Json::array();
        for (int i = (page - 1) * pageSize; i < found.size() && i < page * pageSize; ++i)
            hits.push_back(hit(*found[i]));
        return {200, lookupSuccessBody(hits)};
    }
    if (query.filter == "id" || query.filter == "url") {
        if (query.filter == "url" && query.type != "_")
            return failure(400, QStringLiteral("按链接查询时平台类型应为“_”"));
        for (const CatalogueSong &song : songs)
            if ((query.filter == "id" ? song.id : song.pageUrl) == input)
                return {200, lookupSuccessBody(Json::array({hit(song)}))};
        return failure(404, query.filter == "id" ? QStringLiteral("没有找到 ID 为“%1”的歌曲").arg(input)
                                                 : QStringLiteral("无法解析链接“%1”").arg(input));
    }
    return failure(400, QStringLiteral("不支持的查询方式“%1”").arg(query.filter));
}

// ---- Lookup service --------------------------------------------------------------------------------------

struct LookupService::Impl
{
    Server *server = nullptr;
    std::string path;
    // A std::mutex, which ThreadSanitizer sees: tests read the queries while the server threads record them.
    mutable std::mutex mutex;
    QQueue<LookupAnswer> scripted;
    QHash<QString, LookupAnswer> byInput;
    Catalogue catalogue;
    QList<LookupQuery> queries;
    int stallAt = 0; // number of the query in `queries` (from 1) that stalls; 0: none
    int stallSec = 0;
    bool stallLater = false; // the queries after stallAt stall too
    int holdUntil = 0;       // the queries up to this number wait until it has arrived
    std::condition_variable held;
    int latencyMs = 0;
    int inFlight = 0;
    int peakInFlight = 0;
};

LookupService::LookupService(Server &server, const std::string &path) : d(std::make_shared<Impl>())
{
    d->server = &server;
    d->path = path;
    const QString baseUrl = server.baseUrl();
    // The route holds the state, not the service object, so a late request never sees a dead service.
    std::weak_ptr<Impl> weak = d;
    server.post(literalPattern(path), [weak, baseUrl](const httplib::Request &req, httplib::Response &res) {
        const std::shared_ptr<Impl> d = weak.lock();
        if (!d) {
            res.status = 503;
            return;
        }
        RecordedRequest form;
        form.body = QByteArray::fromStdString(req.body);
        LookupQuery query{
            form.formField("input").value_or(QString()), form.formField("filter").value_or(QString()),
            form.formField("type").value_or(QString()), form.formField("page").value_or(QString())};
        LookupAnswer answer;
        int stallSec = 0;
        int latencyMs = 0;
        {
            std::unique_lock<std::mutex> lock(d->mutex);
            d->queries.append(query);
            const int number = d->queries.size();
            d->peakInFlight = std::max(d->peakInFlight, ++d->inFlight);
            answer = !d->scripted.isEmpty()             ? d->scripted.dequeue()
                     : d->byInput.contains(query.input) ? d->byInput.value(query.input)
                                                        : d->catalogue.answer(query, baseUrl);
            if (number == d->stallAt || (d->stallLater && d->stallAt > 0 && number > d->stallAt))
                stallSec = d->stallSec;
            latencyMs = d->latencyMs;
            if (number <= d->holdUntil) {
                d->held.notify_all();
                d->held.wait_for(lock, std::chrono::seconds(20),
                                 [&] { return d->queries.size() >= d->holdUntil; });
            }
        }
        if (latencyMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(latencyMs));
        {
            const std::lock_guard<std::mutex> lock(d->mutex);
            --d->inFlight;
        }
        if (stallSec > 0)
            stalledBody(res, answer.body, 0, stallSec, answer.status, answer.contentType);
        else
            reply(res, answer.status, answer.body, answer.contentType);
    });
}

LookupService::~LookupService() = default;

QString LookupService::url() const
{
    return d->server->url(d->path);
}

Server &LookupService::server() const
{
    return *d->server;
}

void LookupService::queueAnswer(int status, std::string body)
{
    queueAnswer(LookupAnswer{status, std::move(body)});
}

void LookupService::queueAnswer(const LookupAnswer &answer)
{
    const std::lock_guard<std::mutex> lock(d->mutex);
    d->scripted.enqueue(answer);
}

void LookupService::answerInput(const QString &input, int status, std::string body)
{
    const std::lock_guard<std::mutex> lock(d->mutex);
    d->byInput.insert(input, LookupAnswer{status, std::move(body)});
}

void LookupService::setCatalogue(Catalogue catalogue)
{
    const std::lock_guard<std::mutex> lock(d->mutex);
    d->catalogue = std::move(catalogue);
}

void LookupService::stallQuery(int query, int seconds)
{
    const std::lock_guard<std::mutex> lock(d->mutex);
    d->stallAt = d->queries.size() + query;
    d->stallSec = seconds;
    d->stallLater = false;
}

void LookupService::stallQueries(int query, int seconds)
{
    stallQuery(query, seconds);
    const std::lock_guard<std::mutex> lock(d->mutex);
    d->stallLater = true;
}

void LookupService::holdNext(int count)
{
    const std::lock_guard<std::mutex> lock(d->mutex);
    d->holdUntil = d->queries.size() + count;
}

void LookupService::setLatency(int ms)
{
    const std::lock_guard<std::mutex> lock(d->mutex);
    d->latencyMs = ms;
}

int LookupService::peakInFlight() const
{
    const std::lock_guard<std::mutex> lock(d->mutex);
    return d->peakInFlight;
}

QList<LookupQuery> LookupService::queries() const
{
    // A list of its own: a shared copy would be released outside the lock while a handler appends.
    const std::lock_guard<std::mutex> lock(d->mutex);
    QList<LookupQuery> out;
    out.reserve(d->queries.size());
    for (const LookupQuery &query : d->queries)
        out.append(query);
    return out;
}

int LookupService::pendingAnswers() const
{
    const std::lock_guard<std::mutex> lock(d->mutex);
    return d->scripted.size();
}

} // namespace standin
