// The playlist readers (KuGou_DownLoader, MiGu_DownLoader) against a loopback site that answers with pages
// from the input. Properties: the ids are the matches of the fixed patterns over the whole page, left to
// right; a page not answered 200 gives none; MiGu reads exactly the pages its page-1 pager names (the largest
// page number of any length, "0" stops after page 1) in order, and nothing else, and a page 1 not answered
// 200 or a pager number beyond an int is an error after that one request; the id goes out as one path
// segment. (Inputs whose pager names more than 64 pages are not run: every page is a request.)
#include "downloader/KuGou_DownLoader.h"
#include "downloader/MiGu_DownLoader.h"
#include "fuzz_support.h"
#include "loopback.h"

#include <QRegularExpression>
#include <QUrl>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

// The page as text: all of it, a NUL byte included.
QString pageText(const QByteArray &body)
{
    return QString::fromUtf8(body.constData(), body.size());
}

QStringList matches(const QString &pattern, const QString &text, int group)
{
    QStringList out;
    auto it = QRegularExpression(pattern).globalMatch(text);
    while (it.hasNext())
        out << it.next().captured(group);
    return out;
}

const QString kKuGou = QStringLiteral(
    "(*LF)<li><a title=\"(.*?)\" hidefocus=\"true\" href=\"(.*?)\" data=\"(.*?)\"><input type=\"checkbox\"  "
    "class=\"cb checkItem\" checked=\"true\" id=\"chk_(.*?)\">");
const QString kMiGuPages = QStringLiteral("(*LF)<a href=\"/v3/music/playlist/[^>\n]*\">([0-9]+)</a>");
constexpr int kMaxPagesRun = 64;

// The page count that page 1's pager gives: the largest number; 1 without any; -1 when a number is beyond
// 10,000, more pages than any playlist has.
qint64 pageCount(const QString &text)
{
    qint64 count = 1;
    bool any = false;
    for (QString digits : matches(kMiGuPages, text, 1)) {
        while (digits.size() > 1 && digits.startsWith(QLatin1Char('0')))
            digits.remove(0, 1);
        if (digits.size() > 10 || digits.toLongLong() > 10000)
            return -1;
        count = any ? std::max(count, digits.toLongLong()) : digits.toLongLong();
        any = true;
    }
    return count;
}
const QString kMiGuSongs = QStringLiteral("(*LF)<a class=\"song-name-txt\" href=\"/v3/music/song/(.*?)\" "
                                          "title=\"(.*?)\" target=\"_blank\">(.*?)</a>");

QString requestPath(const fuzz::Received &r)
{
    const int end = r.head.indexOf(' ', 4);
    return QString::fromLatin1(r.head.mid(4, end - 4));
}

bool hasUserAgent(const fuzz::Received &r)
{
    return r.head.toLower().contains("\r\nuser-agent: mozilla/5.0");
}

int status(uint8_t b)
{
    static const int statuses[] = {200, 200, 200, 404, 500, 302};
    return statuses[b % 6];
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::silenceLogging();
    if (!std::freopen("/dev/null", "w", stdout)) // the readers' debug lines
        std::abort();
    const QByteArray root = fuzz::Loopback::instance().url().toUtf8();
    setenv("SONVIRE_KUGOU_URL", (root + "/").constData(), 1); // a trailing "/" must not double
    setenv("SONVIRE_MIGU_URL", root.constData(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Input in(data, size);
    const uint8_t control = in.byte();
    const QString id = QString::fromUtf8(in.piece(12));
    const QString segment = QString::fromLatin1(QUrl::toPercentEncoding(id, QByteArray(), "."));

    if (control % 2 == 0) {
        fuzz::Reply page{status(control >> 1), {}, in.rest()};
        if (page.status == 302) // a redirect within the site, to the same page text
            page.headers.append(qMakePair(QByteArray("Location"), QByteArray("/moved")));
        QList<fuzz::Reply> replies{page};
        if (page.status == 302)
            replies.append(fuzz::Reply{200, {}, page.body});
        fuzz::Loopback::instance().serve(replies);
        const PlaylistResult result = KuGou_DownLoader().GetSpecial_SongsList(id);
        FUZZ_CHECK(result.ok());
        const QList<fuzz::Received> requests = fuzz::Loopback::instance().received();
        FUZZ_CHECK(!requests.isEmpty() && hasUserAgent(requests[0]));
        FUZZ_CHECK(requestPath(requests[0]) ==
                   QStringLiteral("/yy/special/single/") + segment + QStringLiteral(".html"));
        const bool answered = page.status == 200 || page.status == 302;
        FUZZ_CHECK(result.ids == (answered ? matches(kKuGou, pageText(page.body), 4) : QStringList()));
        return 0;
    }

    // MiGu: up to ten pages, one more than the reader may ever read.
    QList<fuzz::Reply> pages;
    const QByteArray rest = in.rest();
    const QList<QByteArray> parts = rest.split('\x01'); // the page separator of the input
    for (int i = 0; i < 10; ++i) {
        const QByteArray part = parts.value(i);
        pages.append(fuzz::Reply{part.isEmpty() ? 200 : status(uchar(part[0])), {}, part.mid(1)});
        if (pages.last().status == 302)
            pages.last().status = 200;
    }
    const bool firstRead = pages[0].status == 200;
    const qint64 count = firstRead ? pageCount(pageText(pages[0].body)) : -1;
    if (count > kMaxPagesRun)
        return 0;
    fuzz::Loopback::instance().serve(pages);
    const PlaylistResult result = MiGu_DownLoader().GetSpecial_SongsList(id);
    const QList<fuzz::Received> requests = fuzz::Loopback::instance().received();
    if (count < 0) { // page 1 unusable: an error after that one request
        FUZZ_CHECK(!result.ok() && result.ids.isEmpty());
        FUZZ_CHECK(requests.size() == 1);
        FUZZ_CHECK(result.error->url.endsWith(QStringLiteral("?page=1")));
        return 0;
    }
    FUZZ_CHECK(result.ok());

    QStringList ids;
    int read = 0;
    for (int p = 1; p == 1 || p <= count; ++p) {
        ++read;
        const fuzz::Reply page = p <= pages.size() ? pages[p - 1] : fuzz::Reply{404, {}, {}};
        if (page.status == 200)
            ids += matches(kMiGuSongs, pageText(page.body), 1);
    }
    FUZZ_CHECK(requests.size() == read);
    for (int p = 1; p <= read; ++p) {
        FUZZ_CHECK(hasUserAgent(requests[p - 1]));
        FUZZ_CHECK(requestPath(requests[p - 1]) == QStringLiteral("/v3/music/playlist/") + segment +
                                                       QStringLiteral("?page=") + QString::number(p));
    }
    FUZZ_CHECK(result.ids == ids);
    return 0;
}
