#include "downloader/MusicDownLoad.h"

#include "downloader/FileNamePattern.h"
#include "downloader/LyricsText.h"
#include "downloader/MusicRow.h"
#include "downloader/SongFailure.h"
#include "platform/files.h"
#include "platform/form.h"
#include "platform/http.h"
#include "platform/interruption.h"
#include "platform/json.h"
#include "platform/log.h"
#include "platform/process.h"
#include "platform/replacing_file.h"
#include "platform/settings.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QTextCodec>
#include <QUrl>

#include <algorithm>
#include <mutex>
#include <vector>

using platform::json::Json;

namespace {

// Messages shown to the user when a lookup fails for a reason the service did not name.
// Says where the address is set: the settings page's field (config.ini's lookup_url).
const char *const kNoService =
    "未配置歌曲查询服务地址，无法查询。请在“设置”页的“歌曲查询服务设置”中填写歌曲查询服务地址";
const char *const kUnreachable = "无法连接歌曲查询服务，请检查网络";
const char *const kTimedOut = "歌曲查询服务响应超时，请稍后再试";
const char *const kNotJson = "歌曲查询服务的应答无法识别";
const char *const kTooDeep = "歌曲查询服务的应答嵌套超过 64 层，无法识别";
const char *const kNoCode = "歌曲查询服务的应答缺少状态码";
const char *const kNoReason = "查询失败，服务未说明原因";
const char *const kStopped = "查询已取消";
const char *const kAnythingWrong = "anything wrong";

// The most the answer to one lookup of RequestMusicParseEach may hold. Such a lookup asks for one song by id:
// its record is a title, an artist, two addresses and the lyrics, a few kilobytes, and even the lyrics of a
// long song with its translation, every character escaped as \uXXXX, stay far below this. With up to eight in
// flight, the answers being collected hold 16 MiB at most, where the general cap of an answer (64 MiB, which
// a search's page of thousands of rows may need) would let them hold 512 MiB.
constexpr qint64 kMaxIdAnswerBytes = qint64(2) << 20;

// The song and lyrics file names share their stem; both extensions are this long.
constexpr int kExtensionUnits = 4;

// Recurses as deep as the value nests, which the JSON reader bounds.
QVariant toVariant(const Json &v)
{
    switch (v.type()) {
    case Json::value_t::string:
        return platform::json::toQString(v);
    case Json::value_t::boolean:
        return v.get<bool>();
    case Json::value_t::number_integer:
        return qlonglong(v.get<std::int64_t>());
    case Json::value_t::number_unsigned:
        return qulonglong(v.get<std::uint64_t>());
    case Json::value_t::number_float:
        return v.get<double>();
    case Json::value_t::array: {
        QVariantList list;
        for (const auto &e : v)
            list.append(toVariant(e));
        return list;
    }
    case Json::value_t::object: {
        QVariantMap map;
        for (auto it = v.begin(); it != v.end(); ++it)
            map.insert(QString::fromStdString(it.key()), toVariant(it.value()));
        return map;
    }
    default:
        return QVariant();
    }
}

// Lyrics are text, or false or null when there are none; anything else counts as none.
QVariant lyricsValue(const Json &v)
{
    if (v.is_string())
        return platform::json::toQString(v);
    if (v.is_boolean() && !v.get<bool>())
        return false;
    return QVariant();
}

// A song address is text or null.
QVariant addressValue(const Json &v)
{
    if (v.is_string())
        return platform::json::toQString(v);
    return QVariant();
}

// The body as UTF-8 for the JSON reader: converted from the declared character set when there is one that
// is not UTF-8; taken as UTF-8 when none is declared.
QByteArray bodyAsUtf8(const platform::HttpResponse &resp)
{
    const QByteArray type = resp.header("content-type").value_or(QByteArray()).toLower();
    const int at = type.indexOf("charset=");
    if (at < 0)
        return resp.body;
    QByteArray charset = type.mid(at + 8);
    const int end = charset.indexOf(';');
    if (end >= 0)
        charset.truncate(end);
    charset = charset.trimmed();
    if (charset.startsWith('"') && charset.endsWith('"') && charset.size() >= 2)
        charset = charset.mid(1, charset.size() - 2);
    if (charset.isEmpty() || charset == "utf-8" || charset == "utf8")
        return resp.body;
    QTextCodec *codec = QTextCodec::codecForName(charset);
    if (!codec)
        return resp.body;
    return codec->toUnicode(resp.body).toUtf8();
}

bool isString(const QVariant &v)
{
    return v.userType() == QMetaType::QString;
}

// The lookup's POST: the query as a form, with the headers a browser's page would send.
platform::HttpRequest lookup_request(const MusicDownLoad &client, const QString &input, const QString &filter,
                                     const QString &type)
{
    platform::HttpRequest request;
    request.method = "POST";
    request.url = client.req_url;
    request.body = platform::form::encode({{QStringLiteral("input"), input},
                                           {QStringLiteral("filter"), filter},
                                           {QStringLiteral("type"), type},
                                           {QStringLiteral("page"), QString::number(client.music_page)}});
    request.headers = {
        {"Content-Type", "application/x-www-form-urlencoded; charset=UTF-8"},
        {"X-Requested-With", "XMLHttpRequest"},
        {"User-Agent", "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
                       "Chrome/94.0.4606.71 Safari/537.36 Edg/94.0.992.38"},
    };
    // Content-Length, the length of the body, is sent by the HTTP client itself: a header set here would
    // also go out with the GET that follows a 301 or 302, promising a body that never comes.
    request.followRedirects = true;
    request.connectTimeoutMs = client.lookup_connect_timeout_ms;
    request.totalTimeoutMs = client.lookup_timeout_ms;
    // A lookup on a worker thread (playlist import) stops at once when the thread is asked to.
    request.keepGoing = [] { return !platform::interrupted(); };
    return request;
}

// Appends the records of an answer's "data" to the client's lists, in order. False at the first item that is
// not a whole record; the records before it stay appended.
bool append_records(const Json &data, MusicDownLoad &client)
{
    for (const Json &item : data) {
        if (!item.is_object())
            return false;
        const auto title = item.find("title");
        const auto author = item.find("author");
        if (title == item.end() || author == item.end() || !title->is_string() || !author->is_string())
            return false;
        const QString t = platform::json::toQString(*title).remove(QLatin1Char('"'));
        const QString a = platform::json::toQString(*author).remove(QLatin1Char('"'));
        // This record and how many are held with it: a line of its own size, so that a page costs its rows.
        platform::log::debugLine(QStringLiteral("     ") + QString::number(client.music_title.size() + 1) +
                                 QStringLiteral(": '") + t + QStringLiteral("'-'") + a +
                                 QStringLiteral("'     "));
        const auto lrc = item.find("lrc");
        const auto url = item.find("url");
        const auto pic = item.find("pic");
        if (lrc == item.end() || url == item.end() || pic == item.end())
            return false;
        client.music_title.append(t);
        client.music_author.append(a);
        client.music_lrc.append(lyricsValue(*lrc));
        client.music_download_url.append(addressValue(*url));
        client.music_pic_url.append(toVariant(*pic));
    }
    return true;
}

// A song's GET: only a server that stalls or trickles ends it, never its length.
platform::HttpRequest song_request(const QString &address, long head_timeout_ms,
                                   platform::HttpRate least_rate)
{
    platform::HttpRequest request;
    request.url = address;
    request.followRedirects = true;
    request.headTimeoutMs = head_timeout_ms;
    request.leastRate = least_rate;
    request.totalTimeoutMs = 0; // songs may be large; only a server that stalls or trickles ends the transfer
    // Asked at least every 100 ms, also while connecting or while the server sends nothing.
    request.keepGoing = [] { return !platform::interrupted(); };
    return request;
}

} // namespace

// The HTTP clients of finished lookups, each holding its connection to the service for the next lookup. A
// lookup takes one (or a new one) and gives it back; two lookups at once on two threads each have their own.
struct MusicDownLoad::Connections
{
    static constexpr std::size_t kKept = 2;

    std::unique_ptr<platform::HttpClient> take()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            if (!idle.empty()) {
                std::unique_ptr<platform::HttpClient> client = std::move(idle.back());
                idle.pop_back();
                return client;
            }
        }
        // No cookie goes from one lookup to the next.
        return std::make_unique<platform::HttpClient>(platform::HttpClient::Cookies::None);
    }

    void give(std::unique_ptr<platform::HttpClient> client)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (idle.size() < kKept)
            idle.push_back(std::move(client));
    }

    std::mutex mutex;
    std::vector<std::unique_ptr<platform::HttpClient>> idle;
};

MusicDownLoad::MusicDownLoad()
    : req_url(platform::settings::lookupUrl()), connections_(std::make_shared<Connections>())
{
}

MusicDownLoad MusicDownLoad::LookupClient() const
{
    MusicDownLoad client;
    client.req_url = req_url;
    client.lookup_connect_timeout_ms = lookup_connect_timeout_ms;
    client.lookup_timeout_ms = lookup_timeout_ms;
    client.concurrent_lookups = concurrent_lookups;
    client.connections_ = connections_;
    return client;
}

MusicDownLoad MusicDownLoad::DownloadClient() const
{
    MusicDownLoad client(*this);
    client.music_title.clear();
    client.music_author.clear();
    client.music_lrc.clear();
    client.music_download_url.clear();
    client.music_pic_url.clear();
    client.Download_path = QString();
    client.connections_ = std::make_shared<Connections>();
    return client;
}

void MusicDownLoad::SetMusicUrl(const QString &_filter, const QString &_platform, const QString &music_id)
{
    Q_UNUSED(_filter)
    Q_UNUSED(_platform)
    music_url = music_id;
}

namespace {

QPair<int, QString> failed(const char *message, const QString &detail)
{
    const QString text = QString::fromUtf8(message);
    qWarning().noquote() << (detail.isEmpty() ? text
                                              : text + QStringLiteral(" (") + detail + QLatin1Char(')'));
    return qMakePair(0, text);
}

} // namespace

QPair<int, QString> MusicDownLoad::RequestMusicParse(const QString &_filter, const QString &_type)
{
    if (req_url.isEmpty())
        return failed(kNoService, QString());
    std::unique_ptr<platform::HttpClient> http = connections_->take();
    const platform::HttpResponse resp = http->send(lookup_request(*this, music_url, _filter, _type));
    // A connection that broke or was stopped half-way is closed by the client itself.
    connections_->give(std::move(http));
    return TakeAnswer(resp);
}

void MusicDownLoad::RequestMusicParseEach(const QString &_filter, const QString &_type,
                                          const QStringList &inputs, const EachAnswer &each)
{
    if (req_url.isEmpty()) {
        for (int i = 0; i < inputs.size() && !platform::interrupted(); ++i) {
            Clear();
            each(i, failed(kNoService, QString()));
        }
        return;
    }
    // One host: as many connections as lookups in flight, kept among them.
    const int most = qBound(1, concurrent_lookups, 8);
    platform::HttpTransfers transfers(most, platform::HttpClient::Cookies::None);
    int next = 0;
    std::function<void()> startNext = [&] {
        const int index = next++;
        platform::HttpRequest request = lookup_request(*this, inputs[index], _filter, _type);
        request.maxBodyBytes = kMaxIdAnswerBytes;
        transfers.send(request, [&, index](const platform::HttpResponse &resp) {
            // Asked to stop: what ends now, complete or not, is no answer to give.
            if (platform::interrupted())
                return;
            const int page = music_page;
            Clear();
            music_page = page;
            each(index, TakeAnswer(resp));
            if (next < inputs.size() && !platform::interrupted())
                startNext();
        });
    };
    while (next < inputs.size() && next < most)
        startNext();
    transfers.run();
}

QPair<int, QString> MusicDownLoad::TakeAnswer(const platform::HttpResponse &resp)
{
    if (resp.aborted)
        return failed(kStopped, resp.error);
    if (!resp.transportOk && resp.failure == platform::HttpFailure::Certificate) {
        const QString text = platform::certificateMessage(QStringLiteral("歌曲查询服务"), resp);
        qWarning().noquote() << text + QStringLiteral(" (") + resp.error + QLatin1Char(')');
        return qMakePair(0, text);
    }
    if (!resp.transportOk)
        return failed(resp.timedOut ? kTimedOut : resp.tooLarge ? kNotJson : kUnreachable, resp.error);

    platform::json::Failure failure = platform::json::Failure::NotJson;
    const std::optional<Json> answer = platform::json::parse(bodyAsUtf8(resp), &failure);
    if (!answer && failure == platform::json::Failure::TooDeep)
        return failed(kTooDeep, QString());
    if (!answer || !answer->is_object())
        return failed(kNotJson, QStringLiteral("HTTP %1").arg(resp.status));
    const auto code = answer->find("code");
    if (code == answer->end())
        return failed(kNoCode, QString());

    if (!(code->is_number() && *code == 200)) {
        // An empty reason tells the user as little as none.
        const auto error = answer->find("error");
        const QString reason = error == answer->end() ? QString() : platform::json::toQString(*error);
        if (reason.isEmpty())
            return failed(kNoReason, QString());
        qWarning().noquote() << reason;
        return qMakePair(0, reason);
    }

    const auto data = answer->find("data");
    if (data == answer->end() || !data->is_array() || !append_records(*data, *this)) {
        qCritical().noquote() << kAnythingWrong;
        return qMakePair(0, QString::fromLatin1(kAnythingWrong));
    }
    qInfo().noquote() << QString::number(music_title.size());
    return qMakePair(1, QString());
}

void MusicDownLoad::Clear()
{
    music_title.clear();
    music_author.clear();
    music_lrc.clear();
    music_download_url.clear();
    music_pic_url.clear();
    music_page = 1;
}

void MusicDownLoad::SetDownLoadPath(const QString &path)
{
    Download_path = path;
}

QString MusicDownLoad::SongFilePath(const MusicRow &row, const QString &extension) const
{
    Q_ASSERT(platform::files::fileNameUnits(extension) <= kExtensionUnits);
    const QString stem =
        row.file_stem.isEmpty()
            ? file_name_pattern::stem(QString::fromLatin1(file_name_pattern::kDefault), row, 1, 1)
            : row.file_stem;
    return platform::files::joinPath(Download_path, platform::files::toNative(stem) + extension);
}

int MusicDownLoad::DownLoadMusic(const MusicRow &row, SongFailure *failure, const PartialStarted &partial)
{
    MusicRow attempt = row;
    for (;;) {
        SongTransfer song(*this, attempt, partial);
        if (!song.request())
            return song.finish(nullptr, failure);
        const platform::HttpResponse resp = platform::HttpClient().stream(
            *song.request(), [&](const platform::HttpResponse &head) { return song.onHead(head); },
            [&](const char *data, qsizetype size) { return song.onPiece(data, size); });
        const int result = song.finish(&resp, failure);
        if (!song.restart())
            return result;
        attempt.partial_validator.clear(); // once more, whole; the partial file goes when it starts
    }
}

namespace {

// The validator that "If-Range" may carry for an answer: its ETag when strong, else its Last-Modified; empty
// when it has neither.
QByteArray validator_of(const platform::HttpResponse &head)
{
    QByteArray etag = head.header("etag").value_or(QByteArray()).trimmed(); // not const: the return moves it
    if (!etag.isEmpty() && !etag.startsWith("W/"))
        return etag;
    return head.header("last-modified").value_or(QByteArray()).trimmed();
}

// The song's whole length when "Content-Range" says the answer holds the bytes from `from` to its end;
// nullopt for any other range, and for one of an unknown length ("*"), which cannot tell whether it reaches
// the end.
std::optional<qint64> rest_length(const QByteArray &content_range, qint64 from)
{
    // "bytes <first>-<last>/<length>"
    const QByteArray value = content_range.trimmed();
    if (!value.startsWith("bytes "))
        return std::nullopt;
    const QByteArray bounds = value.mid(6).trimmed();
    const int dash = bounds.indexOf('-');
    const int slash = bounds.indexOf('/');
    if (dash <= 0 || slash <= dash)
        return std::nullopt;
    const auto number = [](const QByteArray &digits) -> std::optional<qint64> {
        bool ok = false;
        const qint64 n = digits.toLongLong(&ok);
        const bool plain = !digits.isEmpty() && std::all_of(digits.begin(), digits.end(),
                                                            [](char c) { return c >= '0' && c <= '9'; });
        return ok && plain ? std::optional<qint64>(n) : std::nullopt;
    };
    const std::optional<qint64> first = number(bounds.left(dash));
    const std::optional<qint64> last = number(bounds.mid(dash + 1, slash - dash - 1));
    const std::optional<qint64> length = number(bounds.mid(slash + 1));
    if (!first || !last || !length || *first != from || *last < *first || *length - 1 != *last)
        return std::nullopt;
    return length;
}

} // namespace

SongTransfer::SongTransfer(const MusicDownLoad &client, const MusicRow &row,
                           MusicDownLoad::PartialStarted partial)
    : client_(client), name_(row.title + QStringLiteral(" - ") + row.author),
      file_(client.SongFilePath(row, QStringLiteral(".mp3"))), partial_(std::move(partial))
{
    if (!isString(row.download_url)) {
        early_kind_ = SongFailure::NoAddress;
        early_detail_ = QStringLiteral("the record has no song address");
        return;
    }
    const QString address = row.download_url.toString();
    const QString scheme = QUrl(address).scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        platform::log::debugLine(QString::fromLatin1(kAnythingWrong));
        early_kind_ = SongFailure::BadAddress;
        early_detail_ = QStringLiteral("not an http or https address: ") + address;
        return;
    }
    request_ = song_request(address, client.song_head_timeout_ms, client.song_least_rate);
    // Only a file of ours beside the target is taken up or removed.
    const QFileInfo part(row.partial_file);
    if (row.partial_file.isEmpty() || !platform::files::isTemporaryFileName(part.fileName()) ||
        part.absolutePath() != QFileInfo(file_.target()).absolutePath())
        return;
    old_partial_ = part.absoluteFilePath();
    // A file last written before the system started may end in what never reached the disk (a power loss):
    // only one written since is taken up.
    const QDateTime started = platform::process::systemStarted();
    const bool sinceStart = !started.isValid() || part.lastModified().toUTC() >= started;
    if (!row.partial_validator.isEmpty() && part.isFile() && part.size() > 0 &&
        part.size() <= client.max_song_bytes && sinceStart) {
        resume_at_ = part.size();
        validator_ = row.partial_validator;
        request_->headers.append({"Range", "bytes=" + QByteArray::number(resume_at_) + '-'});
        request_->headers.append({"If-Range", validator_});
    }
}

bool SongTransfer::begin()
{
    platform::log::debugLine(QStringLiteral("Start download ") + name_);
    started_ = true;
    // A name with folders gets them below the download folder, which itself is never made.
    const QString folder = QFileInfo(file_.target()).absolutePath();
    if (!QFileInfo(folder).isDir() && QFileInfo(client_.Download_path).isDir())
        QDir().mkpath(folder);
    // Written beside the target and renamed over it at the end: a failed or stopped download keeps any
    // earlier song of that name whole and leaves no partial file.
    if (!file_.open()) {
        file_failed_ = true;
        folder_failed_ = true;
        return false;
    }
    if (!old_partial_.isEmpty())
        QFile::remove(old_partial_); // the song starts anew
    if (partial_ && !validator_.isEmpty())
        partial_(file_.temporaryPath(), validator_);
    return true;
}

bool SongTransfer::resume(const platform::HttpResponse &head)
{
    const QByteArray answered = validator_of(head);
    const std::optional<qint64> length =
        rest_length(head.header("content-range").value_or(QByteArray()), resume_at_);
    if (!length || (!answered.isEmpty() && answered != validator_) ||
        !file_.resume(old_partial_, resume_at_)) {
        restart_ = true;
        return false;
    }
    platform::log::debugLine(QStringLiteral("Resume download %1 at byte %2").arg(name_).arg(resume_at_));
    started_ = true;
    written_ = resume_at_;
    song_length_ = *length;
    if (partial_)
        partial_(file_.temporaryPath(), validator_);
    return true;
}

bool SongTransfer::onHead(const platform::HttpResponse &head)
{
    if (resume_at_ >= 0 && (head.status == 206 || head.status == 416)) {
        if (head.status == 416) {
            restart_ = true;
            return false;
        }
        // What the head announces is the rest only; the bound is on the whole song.
        bool announced = false;
        const qint64 length =
            head.header("content-length").value_or(QByteArray()).trimmed().toLongLong(&announced);
        if (announced && length > client_.max_song_bytes - resume_at_) {
            too_large_ = true;
            return false;
        }
        return resume(head);
    }
    if (head.status != 200) {
        refused_ = true;
        return false;
    }
    // A length announced beyond the bound fails before any file is made.
    bool announced = false;
    const qint64 length =
        head.header("content-length").value_or(QByteArray()).trimmed().toLongLong(&announced);
    if (announced && length > client_.max_song_bytes) {
        too_large_ = true;
        return false;
    }
    validator_ = validator_of(head); // the partial file's no longer holds: this is the song from its start
    return begin();
}

bool SongTransfer::onPiece(const char *data, qsizetype size)
{
    written_ += size;
    if (written_ > client_.max_song_bytes) {
        too_large_ = true;
        return false;
    }
    if (!file_.write(data, size)) {
        file_failed_ = true;
        return false;
    }
    return true;
}

int SongTransfer::finish(const platform::HttpResponse *response, SongFailure *failure)
{
    auto fail = [&](int kind, const QString &detail, long status = 0) {
        if (failure)
            *failure = SongFailure{SongFailure::Kind(kind), status, name_, detail, client_.max_song_bytes};
        return -1;
    };
    if (!response)
        return fail(early_kind_, early_detail_);
    const platform::HttpResponse &resp = *response;
    const QString address = request_->url;
    if (restart_)
        return fail(SongFailure::BadAnswer,
                    QStringLiteral("status %1 to a request for the rest from byte %2 of %3")
                        .arg(resp.status)
                        .arg(resume_at_)
                        .arg(address),
                    resp.status);
    // A 200, or the 206 of the rest that resume() took up.
    if (resp.transportOk && !resp.aborted && resp.status != 200 && !(resp.status == 206 && started_))
        refused_ = true;
    if (resp.transportOk && !resp.aborted && resp.status == 200 && !started_)
        begin(); // an empty body: no piece came
    const bool transferred = resp.transportOk && !resp.aborted && started_ && !file_failed_;
    // The rest came, but not as long as its Content-Range said: what is on disk is not the song.
    if (transferred && song_length_ >= 0 && written_ != song_length_) {
        file_.cancel();
        restart_ = true;
        return fail(SongFailure::BadAnswer,
                    QStringLiteral("the rest from byte %1 of %2 ended at byte %3 of %4")
                        .arg(resume_at_)
                        .arg(address)
                        .arg(written_)
                        .arg(song_length_),
                    resp.status);
    }
    if (transferred && file_.commit()) {
        platform::log::debugLine(QStringLiteral("End download ") + name_);
        return 0;
    }
    const bool commitFailed = transferred; // the body came whole, but flushing or renaming failed
    // Failed for a reason other than the stop: the partial file it was to continue goes too, since no later
    // attempt names it.
    if (!platform::interrupted() && !old_partial_.isEmpty())
        QFile::remove(old_partial_);
    // A plain refusal by the server is no fault of the transfer and writes no debug line.
    if (!refused_)
        platform::log::debugLine(QString::fromLatin1(kAnythingWrong));
    if (refused_)
        return fail(SongFailure::Refused, QStringLiteral("status %1 from %2").arg(resp.status).arg(address),
                    resp.status);
    if (too_large_) {
        file_.cancel();
        return fail(SongFailure::TooLarge,
                    QStringLiteral("more than %1 bytes from %2").arg(client_.max_song_bytes).arg(address));
    }
    if (file_failed_ || commitFailed) {
        file_.cancel();
        const SongFailure::Kind otherwise =
            folder_failed_ ? SongFailure::FolderNotWritable : SongFailure::FileNotWritable;
        return fail(SongFailure::ofFile(file_.error(), otherwise),
                    file_.errorString() + QStringLiteral(": ") + file_.target());
    }
    // Stopped by the thread's interruption (the window closes): a song that can be continued keeps what it
    // has for the next attempt.
    if (platform::interrupted() && partial_ && !validator_.isEmpty() && started_)
        file_.keep();
    return fail(SongFailure::ofTransfer(resp.failure), resp.error + QStringLiteral(": ") + address);
}

bool MusicDownLoad::DownLoadLrc(const MusicRow &row, SongFailure *failure)
{
    return DownLoadLrc(row, LrcEncoding::Utf8, failure);
}

bool MusicDownLoad::DownLoadLrc(const MusicRow &row, LrcEncoding encoding, SongFailure *failure)
{
    if (!isString(row.lrc))
        return true;
    platform::log::debugLine(QStringLiteral("Start download lrc~~~"));
    const LyricsBytes lyrics = EncodeLyrics(row.lrc.toString(), encoding);
    if (lyrics.fell_back)
        qWarning().noquote() << QStringLiteral("GBK cannot spell the lyrics of %1 - %2; they are written in "
                                               "UTF-8 with a byte-order mark")
                                    .arg(row.title, row.author);
    const QByteArray &out = lyrics.bytes;
    // Through a temporary file of its own short name, as the song: a name that fits the file system exactly
    // leaves no room for a suffix.
    platform::files::ReplacingFile file(SongFilePath(row, QStringLiteral(".lrc")));
    if (!file.open() || !file.write(out.constData(), out.size()) || !file.commit()) {
        if (failure)
            *failure =
                SongFailure{SongFailure::LyricsNotWritten, 0, row.title + QStringLiteral(" - ") + row.author,
                            file.errorString() + QStringLiteral(": ") + file.target()};
        file.cancel();
        platform::log::debugLine(QString::fromLatin1(kAnythingWrong));
        return false;
    }
    platform::log::debugLine(QStringLiteral("End download lrc~~~"));
    return true;
}
