// The lookup client's answer handling (MusicDownLoad::RequestMusicParse), fed by a loopback server that
// answers with the input: any status, any declared character set, any body. Properties: the five lists
// keep equal lengths; records held before stay as they were; a failure has a message and adds only the
// records read in full before the failing element; what is added is what the answer holds, quotes removed.
#include "downloader/MusicDownLoad.h"
#include "fuzz_support.h"
#include "loopback.h"
#include "platform/json.h"

#include <QVariant>
#include <cstdio>

using platform::json::Json;

namespace {

struct Record
{
    QString title, author;
    QVariant lrc, url;
};

QString text(const Json &v)
{
    const auto &s = v.get_ref<const std::string &>();
    return QString::fromUtf8(s.data(), int(s.size()));
}

// What the answer should add, read from the answer by the rules of the exchange; nullopt flag when the
// rules leave the outcome to the client (no JSON object, no code): then only the invariants are checked.
struct Expected
{
    bool known = false;
    int flag = 0;
    QString message; // when known and the service gave a reason
    bool messageKnown = false;
    QList<Record> added;
};

Expected expectedFrom(const QByteArray &body)
{
    Expected e;
    const std::optional<Json> answer = platform::json::parse(body);
    if (!answer || !answer->is_object() || !answer->contains("code"))
        return e;
    e.known = true;
    const Json &code = (*answer)["code"];
    if (!(code.is_number() && code == 200)) {
        e.flag = 0;
        // The service's reason, when it gave one; an empty one counts as none.
        if (answer->contains("error") && (*answer)["error"].is_string() &&
            !text((*answer)["error"]).isEmpty()) {
            e.message = text((*answer)["error"]);
            e.messageKnown = true;
        }
        return e;
    }
    const auto data = answer->find("data");
    if (data == answer->end() || !data->is_array())
        return e; // flag 0, nothing added
    for (const Json &item : *data) {
        if (!item.is_object())
            return e;
        for (const char *member : {"title", "author", "lrc", "url", "pic"})
            if (!item.contains(member))
                return e;
        if (!item["title"].is_string() || !item["author"].is_string())
            return e;
        Record r;
        r.title = text(item["title"]).remove(QLatin1Char('"'));
        r.author = text(item["author"]).remove(QLatin1Char('"'));
        const Json &lrc = item["lrc"];
        r.lrc = lrc.is_string()                          ? QVariant(text(lrc))
                : (lrc.is_boolean() && !lrc.get<bool>()) ? QVariant(false)
                                                         : QVariant();
        const Json &url = item["url"];
        r.url = url.is_string() ? QVariant(text(url)) : QVariant();
        e.added.append(r);
    }
    e.flag = 1;
    return e;
}

// Text must come back as the same text, false as false; null (or a value of a kind the exchange does not
// name) as anything that is not text, so that no row shows lyrics or an address it does not have.
bool sameValue(const QVariant &got, const QVariant &want)
{
    if (want.userType() == QMetaType::QString)
        return got.userType() == QMetaType::QString && got.toString() == want.toString();
    if (want.userType() == QMetaType::Bool)
        return got.userType() == QMetaType::Bool && !got.toBool();
    return got.userType() != QMetaType::QString;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::silenceLogging();
    // The client's debug lines list every title held; they are not what is under test.
    if (!std::freopen("/dev/null", "w", stdout))
        std::abort();
    fuzz::Loopback::instance();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const int statuses[] = {200, 200, 200, 404, 500, 301, 204};
    fuzz::Input in(data, size);
    const uint8_t control = in.byte();
    fuzz::Reply reply;
    reply.status = statuses[control % 7];
    if (reply.status == 301) // a redirect to nowhere in particular would leave loopback: keep it local
        reply.headers.append(qMakePair(QByteArray("Location"), QByteArray("/again")));
    QByteArray charset;
    if (control & 0x80) {
        charset = in.piece(24);
        charset.replace('\r', ' ').replace('\n', ' ');
        reply.headers.append(qMakePair(QByteArray("Content-Type"), "application/json; charset=" + charset));
    }
    reply.body = in.rest();
    QList<fuzz::Reply> replies{reply};
    if (reply.status == 301)
        replies.append(fuzz::Reply{200, {}, reply.body});
    fuzz::Loopback::instance().serve(replies);

    MusicDownLoad client;
    client.req_url = fuzz::Loopback::instance().url() + QLatin1Char('/');
    // Records of an earlier page, which no later answer may change.
    const int prior = (control >> 3) % 3;
    for (int i = 0; i < prior; ++i) {
        client.music_title.append(QStringLiteral("t%1").arg(i));
        client.music_author.append(QStringLiteral("a%1").arg(i));
        client.music_lrc.append(i == 0 ? QVariant(false) : QVariant(QStringLiteral("[00:00]x")));
        client.music_download_url.append(i == 1 ? QVariant()
                                                : QVariant(QStringLiteral("https://x/%1.mp3").arg(i)));
        client.music_pic_url.append(QVariant());
    }
    client.SetMusicUrl(QStringLiteral("name"), QStringLiteral("qq"), QStringLiteral("晴天 周杰伦"));

    fuzz::resetLog();
    const QPair<int, QString> result = client.RequestMusicParse(QStringLiteral("name"), QStringLiteral("qq"));
    const int n = client.music_title.size();

    // Every request that went out was a whole HTTP message (a redirect made of the POST a GET that still
    // announces the POST's body, a server waits for it until the lookup times out).
    for (const fuzz::Received &r : fuzz::Loopback::instance().received())
        FUZZ_CHECK(!r.incomplete);

    FUZZ_CHECK(client.music_author.size() == n && client.music_lrc.size() == n &&
               client.music_download_url.size() == n && client.music_pic_url.size() == n);
    FUZZ_CHECK(n >= prior);
    for (int i = 0; i < prior; ++i) {
        FUZZ_CHECK(client.music_title[i] == QStringLiteral("t%1").arg(i));
        FUZZ_CHECK(client.music_author[i] == QStringLiteral("a%1").arg(i));
    }
    FUZZ_CHECK(result.first == 0 || result.first == 1);
    // Success has no message; a failure always has one to show.
    FUZZ_CHECK((result.first == 1) == result.second.isEmpty());
    for (int i = prior; i < n; ++i) {
        FUZZ_CHECK(!client.music_title[i].contains(QLatin1Char('"')));
        FUZZ_CHECK(!client.music_author[i].contains(QLatin1Char('"')));
    }
    if (result.first == 0)
        FUZZ_CHECK(fuzz::logCounts().warning + fuzz::logCounts().critical > 0);
    else
        FUZZ_CHECK(fuzz::logCounts().info > 0 && fuzz::logCounts().last == QString::number(n));

    // The body is UTF-8 when no other character set is declared: then the outcome is fully determined.
    const QByteArray cs = charset.trimmed().toLower();
    if (!charset.isEmpty() && cs != "utf-8" && cs != "utf8")
        return 0;
    // A 204 answer has no body, whatever the server wrote after its head.
    const Expected e = expectedFrom(reply.status == 204 ? QByteArray() : reply.body);
    if (!e.known) {
        FUZZ_CHECK(result.first == 0 && n == prior);
        return 0;
    }
    FUZZ_CHECK(result.first == e.flag);
    // The service's reason is the message, unchanged.
    if (e.messageKnown)
        FUZZ_CHECK(result.second == e.message);
    FUZZ_CHECK(n == prior + e.added.size());
    for (int i = 0; i < e.added.size(); ++i) {
        const Record &r = e.added[i];
        FUZZ_CHECK(client.music_title[prior + i] == r.title);
        FUZZ_CHECK(client.music_author[prior + i] == r.author);
        FUZZ_CHECK(sameValue(client.music_lrc[prior + i], r.lrc));
        FUZZ_CHECK(sameValue(client.music_download_url[prior + i], r.url));
    }
    return 0;
}
