#pragma once
// Reads the song ids of a KuGou special (a collection of songs) from its page on the KuGou web site
// (setting SONVIRE_KUGOU_URL): root + "/yy/special/single/" + id + ".html".
#include "downloader/PlaylistReader.h"

#include <QString>

class KuGou_DownLoader
{
public:
    KuGou_DownLoader() = default;

    // The ids in page order when the page answers 200 (empty when nothing matches), the empty list for any
    // other status, and the error when the page cannot be read (see PlaylistReader.h). Runs on the caller's
    // thread; writes "数据状态正常!" to standard output when the page answers 200.
    PlaylistResult GetSpecial_SongsList(const QString &special_id) const;
    PlaylistResult GetSpecial_SongsList(qint64 special_id) const; // the id in decimal
};
