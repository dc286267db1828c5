#include "downloader/MusicDownLoad.h"

#include "downloader/LyricsText.h"
#include "downloader/MusicRow.h"
#include "downloader/SongFailure.h"
#include "platform/files.h"
#include "platform/form.h"
#include "platform/http.h"
#include "platform/interruption.h"
#include "platform/json.h"
#include "platform/log.h"
#include "platform/replacing_file.h"
#include "platform/settings.h"

#include <QDebug>
#include <QTextCodec>
#include <QUrl>

using platform::json::Json;

namespace {

// Messages shown to the user when a lookup fails for a reason the service did not name.
const char *const kNoService = "未配置歌曲查询服务地址，无法查询";
const char *const kUnreachable = "无法连接歌曲查询服务，请检查网络";
const char *const kTimedOut = "歌曲查询服务响应超时，请稍后再试";
const char *const kNotJson = "歌曲查询服务的应答无法识别";
const char *const kNoCode = "歌曲查询服务的应答缺少状态码";
const char *const kNoReason = "查询失败，服务未说明原因";
const char *const kStopped = "查询已取消";
const char *const kAnythingWrong = "anything wrong";

// The song and lyrics file names share their stem; both extensions are this long.
constexpr int kExtensionUnits = 4;

QString pyList(const QStringList &items)
{
    QString out = QStringLiteral("[");
    for (int i = 0; i < items.size(); ++i) {
        if (i)
            out += QStringLiteral(", ");
        out += QLatin1Char('\'') + items[i] + QLatin1Char('\'');
    }
    return out + QLatin1Char(']');
}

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

// The longest start of `text` that takes at most `room` units of a file name; never splits a character.
QString fitStart(const QString &text, int room)
{
    int used = 0;
    int cut = 0;
    for (int i = 0; i < text.size();) {
        const int len =
            (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ? 2 : 1;
        const int units = platform::files::fileNameUnits(text.mid(i, len));
        if (used + units > room)
            break;
        used += units;
        i += len;
        cut = i;
    }
    return text.left(cut);
}

// "<title> - <artist>", cleaned of the characters Windows forbids. A stem too long for the file system with
// its extension is cut in the title, so that " - <artist>" stays whole and two artists' songs of one long
// title keep names of their own; only when " - <artist>" leaves no room for any of the title is the stem cut
// at its end.
QString songStem(const MusicRow &row)
{
    const QString title = platform::files::removeForbiddenChars(row.title);
    const QString artist = QStringLiteral(" - ") + platform::files::removeForbiddenChars(row.author);
    const int room = platform::files::kMaxFileNameUnits - kExtensionUnits;
    if (platform::files::fileNameUnits(title + artist) <= room)
        return title + artist;
    const QString cutTitle = fitStart(title, room - platform::files::fileNameUnits(artist));
    if (!cutTitle.isEmpty())
        return cutTitle + artist;
    return fitStart(title + artist, room);
}

// The lookup's POST: the query as a form, with the headers a browser's page would send.
platform::HttpRequest lookup_request(const MusicDownLoad &client, const QString &filter, const QString &type)
{
    platform::HttpRequest request;
    request.method = "POST";
    request.url = client.req_url;
    request.body = platform::form::encode({{QStringLiteral("input"), client.music_url},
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
        platform::log::debugLine(QStringLiteral("     ") + pyList(client.music_title) + QLatin1Char('-') +
                                 pyList(client.music_author) + QStringLiteral("     "));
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

MusicDownLoad::MusicDownLoad() : req_url(platform::settings::lookupUrl()) {}

MusicDownLoad MusicDownLoad::LookupClient() const
{
    MusicDownLoad client;
    client.req_url = req_url;
    client.lookup_connect_timeout_ms = lookup_connect_timeout_ms;
    client.lookup_timeout_ms = lookup_timeout_ms;
    return client;
}

void MusicDownLoad::SetMusicUrl(const QString &_filter, const QString &_platform, const QString &music_id)
{
    Q_UNUSED(_filter)
    Q_UNUSED(_platform)
    music_url = music_id;
}

QPair<int, QString> MusicDownLoad::RequestMusicParse(const QString &_filter, const QString &_type)
{
    auto fail = [](const char *message, const QString &detail) {
        const QString text = QString::fromUtf8(message);
        qWarning().noquote() << (detail.isEmpty() ? text
                                                  : text + QStringLiteral(" (") + detail + QLatin1Char(')'));
        return qMakePair(0, text);
    };

    if (req_url.isEmpty())
        return fail(kNoService, QString());

    const platform::HttpResponse resp = platform::httpOnce(lookup_request(*this, _filter, _type));
    if (resp.aborted)
        return fail(kStopped, resp.error);
    if (!resp.transportOk)
        return fail(resp.timedOut ? kTimedOut : resp.tooLarge ? kNotJson : kUnreachable, resp.error);

    const std::optional<Json> answer = platform::json::parse(bodyAsUtf8(resp));
    if (!answer || !answer->is_object())
        return fail(kNotJson, QStringLiteral("HTTP %1").arg(resp.status));
    const auto code = answer->find("code");
    if (code == answer->end())
        return fail(kNoCode, QString());

    if (!(code->is_number() && *code == 200)) {
        // An empty reason tells the user as little as none.
        const auto error = answer->find("error");
        const QString reason = error == answer->end() ? QString() : platform::json::toQString(*error);
        if (reason.isEmpty())
            return fail(kNoReason, QString());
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
    return platform::files::joinPath(Download_path, songStem(row) + extension);
}

int MusicDownLoad::DownLoadMusic(const MusicRow &row, SongFailure *failure)
{
    const QString name = row.title + QStringLiteral(" - ") + row.author;
    auto fail = [&](SongFailure::Kind kind, const QString &detail, long status = 0) {
        if (failure)
            *failure = SongFailure{kind, status, name, detail};
        return -1;
    };
    if (!isString(row.download_url))
        return fail(SongFailure::NoAddress, QStringLiteral("the record has no song address"));
    const QString address = row.download_url.toString();
    const QString scheme = QUrl(address).scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        platform::log::debugLine(QString::fromLatin1(kAnythingWrong));
        return fail(SongFailure::BadAddress, QStringLiteral("not an http or https address: ") + address);
    }

    // Written beside the target and renamed over it at the end: a failed or stopped download keeps any
    // earlier song of that name whole and leaves no partial file.
    platform::files::ReplacingFile file(SongFilePath(row, QStringLiteral(".mp3")));
    bool started = false; // status 200 seen and the file opened
    bool fileFailed = false;
    SongFailure::Kind fileKind = SongFailure::FileNotWritable; // what a failed file step means
    bool refused = false; // the server answered with a status other than 200
    auto begin = [&]() {
        platform::log::debugLine(QStringLiteral("Start download ") + name);
        started = true;
        if (!file.open()) {
            fileFailed = true;
            fileKind = SongFailure::FolderNotWritable;
        }
        return !fileFailed;
    };

    const platform::HttpResponse resp = platform::HttpClient().stream(
        song_request(address, song_head_timeout_ms, song_least_rate),
        [&](const platform::HttpResponse &head) {
            if (head.status != 200) {
                refused = true;
                return false;
            }
            return begin();
        },
        [&](const char *data, qsizetype size) {
            if (!file.write(data, size)) {
                fileFailed = true;
                return false;
            }
            return true;
        });

    if (resp.transportOk && !resp.aborted && resp.status != 200)
        refused = true;
    if (resp.transportOk && !resp.aborted && resp.status == 200 && !started)
        begin(); // an empty body: no piece came
    const bool transferred = resp.transportOk && !resp.aborted && resp.status == 200 && !fileFailed;
    if (transferred && file.commit()) {
        platform::log::debugLine(QStringLiteral("End download ") + name);
        return 0;
    }
    const bool commitFailed = transferred; // the body came whole, but flushing or renaming failed
    // A plain refusal by the server is no fault of the transfer and writes no debug line.
    if (!refused)
        platform::log::debugLine(QString::fromLatin1(kAnythingWrong));
    if (refused)
        return fail(SongFailure::Refused, QStringLiteral("status %1 from %2").arg(resp.status).arg(address),
                    resp.status);
    if (fileFailed || commitFailed) {
        file.cancel();
        return fail(SongFailure::ofFile(file.error(), fileKind),
                    file.errorString() + QStringLiteral(": ") + file.target());
    }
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
