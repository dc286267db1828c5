#pragma once
// The bytes of a ".lrc" file: the lyrics with every line feed written as CR LF, in the chosen encoding, and
// the lyrics text that a song's tag gets.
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

// `lyrics` (made clean) in `encoding`.
LyricsBytes EncodeLyrics(const QString &lyrics, LrcEncoding encoding);

// The lyrics without NUL characters, which neither a text file nor an ID3 lyrics frame can hold: readers of
// either stop at the first one, and the rest of the lyrics would be lost.
QString CleanLyrics(const QString &lyrics);
