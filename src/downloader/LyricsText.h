#pragma once
// The bytes of a ".lrc" file: the lyrics with every line feed written as CR LF, in the chosen encoding.
#include "downloader/SongFileOptions.h"

#include <QByteArray>
#include <QString>

struct LyricsBytes
{
    QByteArray bytes;
    // GBK was asked for but cannot spell every character of the lyrics: they are UTF-8 with a byte-order
    // mark instead, so that a reader still knows how to read them.
    bool fell_back = false;
};

LyricsBytes EncodeLyrics(const QString &lyrics, LrcEncoding encoding);
