#pragma once
// Reads the song ids of a MiGu playlist from all its pages on the MiGu web site (setting SONVIRE_MIGU_URL):
// root + "/v3/music/playlist/" + id + "?page=" + page number, from 1.
//
// How many pages: page 1's pager decides. The count is the largest page number its page links show, whatever
// the number of digits and wherever it stands ("1 2 3 … 12" gives 12; a lone "0" ends the reading after page
// 1); no page link means one page. A page 1 that does not answer 200, or a pager that names more than 10,000
// pages, is an error of the reading: the ids of the later pages cannot be known.
#include "downloader/PlaylistReader.h"

#include <QString>

class MiGu_DownLoader
{
public:
    MiGu_DownLoader() = default;

    // The ids of all pages in page order, page 1 first; a later page that answers another status than 200
    // adds none. On the first page that cannot be read the error comes back instead (see PlaylistReader.h).
    // Runs on the caller's thread; writes "数据状态正常!" for each page answered 200 and, after page 1, the
    // page count to standard output.
    PlaylistResult GetSpecial_SongsList(const QString &playlist_id) const;
    PlaylistResult GetSpecial_SongsList(qint64 playlist_id) const; // the id in decimal
};
