#pragma once
// A row as the window hands it to a download worker, for the worker tests.
#include "downloader/MusicRow.h"

#include <QString>
#include <QVariant>

namespace support {

inline MusicRow row(int index, const QString &title, const QString &author, const QVariant &url,
                    const QVariant &lrc = {}, const QVariant &pic = {})
{
    MusicRow r;
    r.index = index;
    r.title = title;
    r.author = author;
    r.download_url = url;
    r.lrc = lrc;
    r.pic = pic;
    return r;
}

} // namespace support
