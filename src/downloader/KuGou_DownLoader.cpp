#include "downloader/KuGou_DownLoader.h"

#include "downloader/PlaylistSites.h"
#include "platform/http.h"

#include <QRegularExpression>

namespace {

// "(*LF)": only a line feed ends a line for ".", whatever the engine was built with.
const QRegularExpression &songEntry()
{
    static const QRegularExpression pattern(
        QStringLiteral("(*LF)<li><a title=\"(.*?)\" hidefocus=\"true\" href=\"(.*?)\" data=\"(.*?)\"><input "
                       "type=\"checkbox\"  "
                       "class=\"cb checkItem\" checked=\"true\" id=\"chk_(.*?)\">"));
    return pattern;
}

} // namespace

PlaylistResult KuGou_DownLoader::GetSpecial_SongsList(const QString &special_id) const
{
    const QString url = playlist_sites::pageAddress(playlist_sites::site(PlaylistSite::KuGou), special_id);
    platform::HttpClient client(platform::HttpClient::Cookies::None);
    playlist_reader::Page page;
    if (auto error = playlist_reader::fetch(client, url, page))
        return {{}, std::move(error)};
    PlaylistResult result;
    if (page.status == 200)
        result.ids = playlist_reader::captures(songEntry(), page.text, 4);
    return result;
}

PlaylistResult KuGou_DownLoader::GetSpecial_SongsList(qint64 special_id) const
{
    return GetSpecial_SongsList(QString::number(special_id));
}
