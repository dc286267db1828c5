#include "search_lookup.h"

SearchLookup::SearchLookup(const MusicDownLoad &window_client, bool further_page, int page,
                           const QString &filter, const QString &type, const QString &input)
    : client_(window_client.LookupClient()), further_page_(further_page), filter_(filter), type_(type)
{
    setObjectName(QStringLiteral("search lookup"));
    if (further_page) {
        // Shared until the answer appends to them.
        client_.music_title = window_client.music_title;
        client_.music_author = window_client.music_author;
        client_.music_lrc = window_client.music_lrc;
        client_.music_download_url = window_client.music_download_url;
        client_.music_pic_url = window_client.music_pic_url;
    }
    records_before_ = client_.music_title.size();
    client_.music_page = page;
    client_.SetMusicUrl(filter, type, input);
}

void SearchLookup::run()
{
    result_ = client_.RequestMusicParse(filter_, type_);
}

void SearchLookup::take_into(MusicDownLoad &window_client)
{
    window_client.music_title = client_.music_title;
    window_client.music_author = client_.music_author;
    window_client.music_lrc = client_.music_lrc;
    window_client.music_download_url = client_.music_download_url;
    window_client.music_pic_url = client_.music_pic_url;
    window_client.music_page = client_.music_page;
    window_client.music_url = client_.music_url;
}
