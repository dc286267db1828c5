#pragma once
// The copy of one checked result row that the GUI thread hands to a download worker, so that the worker
// never reads widgets or the lookup client's live record lists.
#include <QString>
#include <QVariant>

struct MusicRow
{
    int index = 0;
    QString title;
    QString author;
    QVariant download_url; // QString, or null
    QVariant lrc;          // QString, false, or null
    QVariant pic;          // the cover's address as the lookup gave it (used only when tags are written)
    // The song's file name without extension, relative to the download folder, "/" between folders; set by
    // the worker from the file name pattern. Empty: "<title> - <artist>".
    QString file_stem;
    // The row's place for the file name pattern's {index}, from 0; -1: `index`. A run continued after a
    // restart shows its rows in other places than its first run did, and names them as that run would have.
    int place = -1;
    // A song cut in the middle by an earlier process: its temporary file (an absolute path) and the ETag or
    // Last-Modified value of the answer it came from, so that the next attempt asks for the rest only
    // (SongTransfer). Empty: none.
    QString partial_file;
    QByteArray partial_validator;

    int pattern_place() const { return place >= 0 ? place : index; }
};
