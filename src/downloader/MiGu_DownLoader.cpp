#include "downloader/MiGu_DownLoader.h"

#include "downloader/PlaylistSites.h"
#include "platform/http.h"

#include <QRegularExpression>

#include <algorithm>
#include <optional>

namespace {

// "(*LF)": only a line feed ends a line for ".", whatever the engine was built with.
//
// A page link of the pager, its text the page number (any number of digits). The address part stops at the
// end of its tag, so each link of a line is a match of its own, other attributes after the address included.
const QRegularExpression &pageLink()
{
    static const QRegularExpression pattern(
        QStringLiteral("(*LF)<a href=\"/v3/music/playlist/[^>\n]*\">([0-9]+)</a>"));
    return pattern;
}

const QRegularExpression &songEntry()
{
    static const QRegularExpression pattern(
        QStringLiteral("(*LF)<a class=\"song-name-txt\" href=\"/v3/music/song/(.*?)\" title=\"(.*?)\" "
                       "target=\"_blank\">(.*?)</a>"));
    return pattern;
}

// More pages than any playlist has (a page holds dozens of songs): a pager that names more is not believed,
// since every page is a request.
constexpr qulonglong kMaxPages = 10000;

// The largest page number that the pager links show; 1 when there is none. Nullopt when a number is too large
// to be a page count.
std::optional<int> pageCount(const QString &page)
{
    int count = -1;
    for (const QString &link : playlist_reader::captures(pageLink(), page, 1)) {
        bool ok = false;
        const qulonglong n = link.toULongLong(&ok);
        if (!ok || n > kMaxPages)
            return std::nullopt;
        count = std::max(count, int(n));
    }
    return count < 0 ? 1 : count;
}

} // namespace

PlaylistResult MiGu_DownLoader::GetSpecial_SongsList(const QString &playlist_id) const
{
    const QString base = playlist_sites::pageAddress(playlist_sites::site(PlaylistSite::MiGu), playlist_id) +
                         QStringLiteral("?page=");
    // One per reading: the pages share its connection, but no cookies.
    platform::HttpClient client(platform::HttpClient::Cookies::None);
    PlaylistResult result;
    int c = 2;
    for (int p = 1; p <= c; ++p) {
        const QString url = base + QString::number(p);
        playlist_reader::Page page;
        if (auto error = playlist_reader::fetch(client, url, page))
            return {{}, std::move(error)};
        // Without page 1 the number of pages is unknown: reading on would report success with ids missing.
        if (page.status != 200 && p == 1)
            return {{},
                    PlaylistReadError{url, QStringLiteral("the first page answered with status %1, so the "
                                                          "number of pages is unknown")
                                               .arg(page.status)}};
        if (page.status != 200)
            continue;
        if (p == 1) {
            const std::optional<int> count = pageCount(page.text);
            if (!count)
                return {{},
                        PlaylistReadError{url, QStringLiteral("the pager names a page number too large "
                                                              "to read")}};
            c = *count;
            playlist_reader::debugLine(QString::number(c));
        }
        result.ids += playlist_reader::captures(songEntry(), page.text, 1);
    }
    return result;
}

PlaylistResult MiGu_DownLoader::GetSpecial_SongsList(qint64 playlist_id) const
{
    return GetSpecial_SongsList(QString::number(playlist_id));
}
