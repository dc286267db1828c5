#include "downloader/MiGu_DownLoader.h"

#include "platform/http.h"
#include "platform/settings.h"

#include <QRegularExpression>

namespace {

// "(*LF)": only a line feed ends a line for ".", whatever the engine was built with. The greedy ".*" makes a
// line with several page links give one match, its last one-digit link.
const QRegularExpression &pageCount()
{
    static const QRegularExpression pattern(
        QStringLiteral("(*LF)<a href=\"/v3/music/playlist/.*\">([0-9])</a>"));
    return pattern;
}

const QRegularExpression &songEntry()
{
    static const QRegularExpression pattern(
        QStringLiteral("(*LF)<a class=\"song-name-txt\" href=\"/v3/music/song/(.*?)\" title=\"(.*?)\" "
                       "target=\"_blank\">(.*?)</a>"));
    return pattern;
}

} // namespace

PlaylistResult MiGu_DownLoader::GetSpecial_SongsList(const QString &playlist_id) const
{
    const QString base = playlist_reader::siteRoot(platform::settings::miguUrl()) +
                         QStringLiteral("/v3/music/playlist/") + playlist_reader::pathSegment(playlist_id) +
                         QStringLiteral("?page=");
    platform::HttpClient client; // one per reading: the pages share its connection
    PlaylistResult result;
    int c = 2;
    for (int p = 1; p <= c; ++p) {
        const QString url = base + QString::number(p);
        playlist_reader::Page page;
        if (auto error = playlist_reader::fetch(client, url, page))
            return {{}, std::move(error)};
        if (page.status != 200)
            continue;
        playlist_reader::debugLine(QStringLiteral("数据状态正常!"));
        if (p == 1) {
            const QStringList links = playlist_reader::captures(pageCount(), page.text, 1);
            c = links.isEmpty() ? 1 : links.last().toInt();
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
